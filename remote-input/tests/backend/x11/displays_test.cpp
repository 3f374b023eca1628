// Displays from RandR monitors and Xft.dpi, layout changes announced by the watchdog's check,
// and a server that goes away mid-session and comes back.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include "backend/x11/x11_backend.h"
#include "service/app.h"
#include "service/outbound_channel.h"
#include "service/watchdog.h"

#include "child_process.h"

extern char** environ;

namespace zv::x11test {
namespace {

void set_resources(Display* display, const std::string& text) {
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(display, False);
}

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(X11Scale, ComesFromXftDpi) {
    struct Case {
        const char* resources;
        double scale;
    };
    const Case cases[] = {
        {"", 1.0},
        {"Xft.dpi:\t192\n", 2.0},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
        {"  Xft.dpi :  120", 1.25},
        {"Xft.dpi:\t0\n", 1.0},
        {"Xft.dpi:\t-96\n", 1.0},
        {"Xft.dpi:\tlots\n", 1.0},
        {"Xft.dpix:\t192\n*dpi:\t192\n", 1.0},
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(x11::scale_from_resources(c.resources), c.scale) << c.resources;
    }
}

TEST_F(X11Test, TheScreenIsOneDisplayNamedByItsMonitor) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(probe, DefaultRootWindow(probe), True, &count);
    ASSERT_EQ(count, 1);
    const Atom name = monitors[0].name;
    XRRFreeMonitors(monitors);
    EXPECT_EQ(screen.id, name);
    EXPECT_EQ(screen.bounds, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(screen.scale, 1.0);
}

TEST_F(X11Test, WithNoMonitorActiveTheScreenIsDisplayZero) {
    const Window root = DefaultRootWindow(probe);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(probe, root);
    ASSERT_NE(resources, nullptr);
    std::vector<XRRCrtcInfo*> before;
    for (int i = 0; i < resources->ncrtc; ++i) {
        before.push_back(XRRGetCrtcInfo(probe, resources, resources->crtcs[i]));
        XRRSetCrtcConfig(probe, resources, resources->crtcs[i], CurrentTime, 0, 0, None,
                         RR_Rotate_0, nullptr, 0);
    }
    int count = -1;
    XRRFreeMonitors(XRRGetMonitors(probe, root, True, &count));
    EXPECT_EQ(count, 0);
    const auto displays = backend->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].id, 0u);  // as the capture library lists the screen
    EXPECT_EQ(displays[0].bounds, (Rect{0, 0, 1920, 1080}));
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRSetCrtcConfig(probe, resources, resources->crtcs[i], CurrentTime, before[i]->x,
                         before[i]->y, before[i]->mode, before[i]->rotation, before[i]->outputs,
                         before[i]->noutput);
        XRRFreeCrtcInfo(before[i]);
    }
    XRRFreeScreenResources(resources);
    XSync(probe, False);
}

TEST_F(X11Test, HighDpiDisplaysAreInPointsAndTheirPointerInPixels) {
    set_resources(probe, "Xft.dpi:\t192\n");
    const auto displays = backend->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].bounds, (Rect{0, 0, 960, 540}));
    EXPECT_EQ(displays[0].scale, 2.0);
    ASSERT_EQ(backend->inject_mouse_move(displays[0], 0.25, 0.5, 0), InjectStatus::Ok);
    ASSERT_TRUE(wait_count(Event::Kind::Move, 1));
    const Event e = only(recorder->events(), {Event::Kind::Move}).back();
    EXPECT_EQ(e.x, 480);
    EXPECT_EQ(e.y, 540);
}

TEST_F(X11Test, MonitorAddedWithXrandrIsAnnouncedAsANewLayout) {
    auto channel =
        make_outbound_channel();  // not a structured binding: clang 14 cannot capture one
    OutboundReceiver& receiver = channel.second;
    const std::vector<DisplayInfo> initial = backend->list_displays();
    std::shared_ptr<App> app = make_app(std::move(channel.first), std::move(backend), initial);
    const Instant now = SteadyClock::now();
    const auto next_layout = [&receiver]() -> std::optional<DisplayLayout> {
        Outbound out;
        while (receiver.try_recv(out)) {
            if (auto* layout = std::get_if<outbound::DisplayLayout>(&out)) return layout->layout;
        }
        return std::nullopt;
    };

    // The first check after start-up always announces.
    watchdog_cycle(*app, LAYOUT_CHECK_EVERY, now);
    const auto first = next_layout();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 1u);
    EXPECT_EQ(first->displays, initial);
    watchdog_cycle(*app, 2 * LAYOUT_CHECK_EVERY, now);
    EXPECT_FALSE(next_layout());

    const std::string d = server->display();
    ASSERT_EQ(
        run({"xrandr", "-display", d, "--setmonitor", "zv-left", "960/254x1080/286+0+0", "none"}),
        0);
    watchdog_cycle(*app, 3 * LAYOUT_CHECK_EVERY, now);
    const auto second = next_layout();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->generation, 2u);
    ASSERT_EQ(second->displays.size(), 2u);
    const Atom added = XInternAtom(probe, "zv-left", False);
    const auto found = std::find_if(second->displays.begin(), second->displays.end(),
                                    [&](const DisplayInfo& info) { return info.id == added; });
    ASSERT_NE(found, second->displays.end());
    EXPECT_EQ(found->bounds, (Rect{0, 0, 960, 1080}));

    ASSERT_EQ(run({"xrandr", "-display", d, "--delmonitor", "zv-left"}), 0);
    watchdog_cycle(*app, 4 * LAYOUT_CHECK_EVERY, now);
    const auto third = next_layout();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->generation, 3u);
    EXPECT_EQ(third->displays, initial);
    // What the fixture would do with the backend, done by the App that owns it now.
    app->backend.release_everything();
    app.reset();
}

// Starts Xvfb on a given display, as a server restarted by the system would come back. It does
// not listen on the abstract address, which OwnDisplay holds; clients, refused there, come in
// through the socket file.
pid_t start_xvfb_on(const std::string& display, const std::string& screen = "1920x1080x24") {
    std::vector<std::string> args = {"Xvfb",     display,     "-screen", "0",         screen,
                                     "-noreset", "-nolisten", "tcp",     "-nolisten", "local"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A display number only this test uses while it lives: its abstract socket address is held, so
// servers started with -displayfd pass over it, and the servers the test starts there listen on
// the socket file only. Killing one then frees nothing another test's server could take.
class OwnDisplay {
public:
    OwnDisplay() {
        for (int n = 400; n < 1400 && fd_ < 0; ++n) {
            if (::access(lock_file(n).c_str(), F_OK) == 0) continue;
            if (::access(socket_file(n).c_str(), F_OK) == 0) continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = socket_file(n);
            std::memcpy(address.sun_path + 1, path.data(), path.size());  // leading NUL
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                fd_ = fd;
                number_ = n;
            } else {
                ::close(fd);
            }
        }
    }
    ~OwnDisplay() {
        if (fd_ < 0) return;
        ::unlink(socket_file(number_).c_str());
        ::unlink(lock_file(number_).c_str());
        ::close(fd_);
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }
    // A killed server leaves its socket file behind; clients would be refused there anyway.
    void forget_socket_file() const { ::unlink(socket_file(number_).c_str()); }

private:
    static std::string socket_file(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
    static std::string lock_file(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

    int fd_ = -1;
    int number_ = 0;
};

// Waits until `backend` can use the server `pid` serves; false if the server exited first or
// the deadline passed.
bool comes_up(InputBackend& backend, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (backend.permission_ok()) return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

TEST_F(X11Test, TheFarEdgeOfAMonitorIsItsLastPixelNotTheNextMonitorsFirst) {
    const std::string d = server->display();
    ASSERT_EQ(
        run({"xrandr", "-display", d, "--setmonitor", "zv-left", "960/254x1080/286+0+0", "none"}),
        0);
    ASSERT_EQ(
        run({"xrandr", "-display", d, "--setmonitor", "zv-right", "960/254x540/143+960+0", "none"}),
        0);
    const auto monitor = [&](const char* name) {
        const Atom id = XInternAtom(probe, name, False);
        for (const DisplayInfo& info : backend->list_displays()) {
            if (info.id == id) return info;
        }
        ADD_FAILURE() << name << " not listed";
        return DisplayInfo{};
    };
    const DisplayInfo left = monitor("zv-left");
    const DisplayInfo right = monitor("zv-right");
    ASSERT_EQ(left.bounds, (Rect{0, 0, 960, 1080}));
    ASSERT_EQ(right.bounds, (Rect{960, 0, 960, 540}));
    struct Case {
        const DisplayInfo& display;
        double x, y;
        int px, py;
    };
    const Case cases[] = {
        {left, 1.0, 1.0, 959, 1079},  {left, 2.0, 0.5, 959, 540},  // clamped to the edge
        {left, 0.9999, 0.0, 959, 0},                               // rounded onto the edge
        {right, 1.0, 1.0, 1919, 539},  // the bottom edge is the screen's middle
        {right, 0.0, 0.0, 960, 0},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(backend->inject_mouse_move(c.display, c.x, c.y, 0), InjectStatus::Ok);
        ASSERT_TRUE(wait_count(Event::Kind::Move, ++expected)) << c.x << ", " << c.y;
        const Event last = only(recorder->events(), {Event::Kind::Move}).back();
        EXPECT_EQ(last.x, c.px) << c.display.id << " " << c.x;
        EXPECT_EQ(last.y, c.py) << c.display.id << " " << c.y;
    }
}

TEST_F(X11Test, ServerGoneMeansNoPermissionAndItsReturnIsNoticed) {
    const OwnDisplay own;
    ASSERT_TRUE(own.ok());
    const pid_t first = start_xvfb_on(own.name());
    ASSERT_GT(first, 0);
    std::unique_ptr<InputBackend> gone = make_x11_backend_for(own.name());
    ASSERT_TRUE(comes_up(*gone, first)) << "Xvfb on " << own.name() << " did not start";
    const std::vector<DisplayInfo> displays = gone->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    const DisplayInfo screen = displays[0];

    ASSERT_EQ(gone->inject_mouse_button(screen, MouseButton::Left, true, 0.5, 0.5, MOD_CTRL),
              InjectStatus::Ok);
    ASSERT_EQ(gone->inject_key(Key::A, true, 0), InjectStatus::Ok);
    gone->set_lock(true);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    own.forget_socket_file();

    EXPECT_FALSE(gone->permission_ok());
    EXPECT_EQ(gone->inject_mouse_move(screen, 0.5, 0.5, 0), InjectStatus::NoPermission);
    EXPECT_EQ(gone->inject_mouse_button(screen, MouseButton::Left, false, 0.5, 0.5, 0),
              InjectStatus::NoPermission);
    EXPECT_EQ(gone->inject_wheel(screen, WheelDirection::Up, 1, 0.5, 0.5, 0),
              InjectStatus::NoPermission);
    EXPECT_EQ(gone->inject_key(Key::A, false, 0), InjectStatus::NoPermission);
    EXPECT_EQ(gone->inject_text("gone"), InjectStatus::NoPermission);
    EXPECT_EQ(gone->sync_state({}, 0), InjectStatus::NoPermission);
    EXPECT_TRUE(gone->list_displays().empty());
    EXPECT_TRUE(gone->selftest_mouse_move().has_value());
    gone->set_lock(false);
    gone->set_lock(true);
    gone->set_lock(false);
    EXPECT_EQ(gone->release_stuck_buttons(std::chrono::seconds(0)), 0u);
    gone->reset_input_state();

    // The next call after the server is back connects again, holding nothing.
    const pid_t second = start_xvfb_on(own.name());
    ASSERT_GT(second, 0);
    EXPECT_TRUE(comes_up(*gone, second)) << "Xvfb on " << own.name() << " did not start again";
    EXPECT_EQ(gone->list_displays().size(), 1u);
    EXPECT_EQ(gone->inject_mouse_move(screen, 0.5, 0.5, 0), InjectStatus::Ok);
    gone->set_lock(false);
    gone.reset();
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
}

TEST_F(X11Test, TheLockIsEngagedAgainOnAServerThatCameBack) {
    const OwnDisplay own;
    ASSERT_TRUE(own.ok());
    const pid_t first = start_xvfb_on(own.name());
    ASSERT_GT(first, 0);
    std::unique_ptr<InputBackend> locked = make_x11_backend_for(own.name());
    ASSERT_TRUE(comes_up(*locked, first));
    locked->set_lock(true);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    own.forget_socket_file();
    EXPECT_FALSE(locked->permission_ok());

    const pid_t second = start_xvfb_on(own.name());
    ASSERT_GT(second, 0);
    ASSERT_TRUE(comes_up(*locked, second));
    Display* fresh = XOpenDisplay(own.name().c_str());
    ASSERT_NE(fresh, nullptr);
    survive_server_loss(fresh);
    // The physical keyboard and mouse of the new server: every slave but the XTEST ones.
    std::vector<int> physical;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(fresh, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const bool slave = devices[i].use == XISlaveKeyboard || devices[i].use == XISlavePointer ||
                           devices[i].use == XIFloatingSlave;
        if (slave && std::string(devices[i].name).find("XTEST") == std::string::npos) {
            physical.push_back(devices[i].deviceid);
        }
    }
    XIFreeDeviceInfo(devices);
    ASSERT_FALSE(physical.empty());
    const auto all_grabbed = [&] {
        return std::all_of(physical.begin(), physical.end(),
                           [&](int id) { return grabbed(fresh, id); });
    };
    // Within a watchdog cycle or two.
    EXPECT_TRUE(eventually(
        [&] {
            (void)locked->release_stuck_buttons(5s);
            return all_grabbed();
        },
        EVENT_WAIT));
    locked->set_lock(false);
    EXPECT_TRUE(eventually([&] { return !all_grabbed(); }, EVENT_WAIT));
    XCloseDisplay(fresh);
    locked.reset();
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
}

// Where the server has its pointer, asked on a connection of its own.
std::pair<int, int> pointer_on(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return {-1, -1};
    Window r = None;
    Window c = None;
    int x = -1;
    int y = -1;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(d);
    return {x, y};
}

TEST_F(X11Test, AServerBackWithAnotherSizeGetsThePointerWhereItsSizeSays) {
    const OwnDisplay own;
    ASSERT_TRUE(own.ok());
    const pid_t first = start_xvfb_on(own.name(), "1280x800x24");
    ASSERT_GT(first, 0);
    std::unique_ptr<InputBackend> restarted = make_x11_backend_for(own.name());
    ASSERT_TRUE(comes_up(*restarted, first));
    const std::vector<DisplayInfo> before = restarted->list_displays();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(restarted->take_reconnected());
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    own.forget_socket_file();
    EXPECT_FALSE(restarted->permission_ok());

    const pid_t second = start_xvfb_on(own.name(), "1024x768x24");
    ASSERT_GT(second, 0);
    ASSERT_TRUE(comes_up(*restarted, second));
    // The host still has the old list: the request is placed on the new server's display.
    EXPECT_EQ(restarted->inject_mouse_move(before[0], 0.5, 0.5, 0), InjectStatus::Ok);
    EXPECT_TRUE(restarted->take_reconnected());
    EXPECT_FALSE(restarted->take_reconnected());
    (void)restarted->list_displays();  // a round trip: the move has been handled
    EXPECT_EQ(pointer_on(own.name()), std::make_pair(512, 384));
    const std::vector<DisplayInfo> after = restarted->list_displays();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].bounds, (Rect{0, 0, 1024, 768}));
    restarted.reset();
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
}

// The helper itself: after the server came back, the next request finds the new layout
// announced and stored.
TEST_F(X11Test, TheHelperAnnouncesTheLayoutOfAServerThatCameBack) {
    const OwnDisplay own;
    ASSERT_TRUE(own.ok());
    const pid_t first = start_xvfb_on(own.name(), "1280x800x24");
    ASSERT_GT(first, 0);
    {
        std::unique_ptr<InputBackend> waiter = make_x11_backend_for(own.name());
        ASSERT_TRUE(comes_up(*waiter, first));
    }
    e2e::SpawnOptions options;
    options.env = {
        {"ZV_PLATFORM", "x11"}, {"DISPLAY", own.name()}, {"ZV_REMOTE_INPUT_LOG", std::nullopt}};
    std::string error;
    auto helper = e2e::Child::spawn(ZV_REMOTE_INPUT_PATH, options, &error);
    ASSERT_TRUE(helper) << error;
    const auto ask = [&](const std::string& body) {
        EXPECT_TRUE(helper->write_all(e2e::frame(body)));
        return e2e::read_frame(*helper, 10s).value_or("<no reply>");
    };
    Display* d = XOpenDisplay(own.name().c_str());
    ASSERT_NE(d, nullptr);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    ASSERT_GT(count, 0);
    const std::string id = std::to_string(monitors[0].name);
    XRRFreeMonitors(monitors);
    XCloseDisplay(d);
    ASSERT_NE(ask(R"({"type":"session_start","seq":1,"session_id":"s","token":"t","display_id":)" +
                  id + R"(,"lock_input":false})")
                  .find("session_started"),
              std::string::npos);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    own.forget_socket_file();
    const pid_t second = start_xvfb_on(own.name(), "1024x768x24");
    ASSERT_GT(second, 0);
    // The first move that the new server takes lands in its middle.
    std::string reply;
    int seq = 2;
    for (; seq < 200 && reply.find(R"("status":"ok")") == std::string::npos; ++seq) {
        reply = ask(R"({"type":"mouse_move","seq":)" + std::to_string(seq) +
                    R"(,"x":0.5,"y":0.5,"mods":0})");
        if (reply.find(R"("status":"ok")") == std::string::npos) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(reply.find(R"("status":"ok")"), std::string::npos) << reply;
    EXPECT_EQ(pointer_on(own.name()), std::make_pair(512, 384));
    // Before the next request's reply: the new layout.
    const std::string notice =
        ask(R"({"type":"mouse_move","seq":)" + std::to_string(seq) + R"(,"x":1,"y":1,"mods":0})");
    EXPECT_NE(notice.find(R"("type":"display_layout")"), std::string::npos) << notice;
    EXPECT_NE(notice.find(R"("width":1024.0,"height":768.0)"), std::string::npos) << notice;
    helper->close_stdin();
    EXPECT_EQ(helper->wait(10s), 0);
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
}

}  // namespace
}  // namespace zv::x11test
