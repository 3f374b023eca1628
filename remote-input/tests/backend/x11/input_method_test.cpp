// Text through an input method in between, as on a desktop with IBus: xterm reading through
// XIM, on a US layout and on us,ru with Russian active, beside the same xterm with no input
// method. One server and one IBus (about 3 s to start) serve the whole table.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

extern char** environ;

namespace zv::x11test {
namespace {

// A program in a process group of its own (so its children end with it), with more variables.
class Program {
public:
    Program(const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& output = "/dev/null") {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The input method IBus registered on the root window, with its selection owned.
bool ibus_serves(Display* display) {
    const Atom servers = XInternAtom(display, "XIM_SERVERS", False);
    const Atom ibus = XInternAtom(display, "@server=ibus", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool listed = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), servers, 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) listed = listed || atoms[i] == ibus;
    }
    if (data != nullptr) XFree(data);
    return listed && XGetSelectionOwner(display, ibus) != None;
}

TEST(InputMethod, TextThroughXimIsExactOnEveryGroup) {
    std::string error;
    const auto server = Xvfb::start({}, &error);
    ASSERT_TRUE(server) << error;
    Display* probe = XOpenDisplay(server->display().c_str());
    ASSERT_NE(probe, nullptr);
    survive_server_loss(probe);
    const std::string dir = ::testing::TempDir() + "/zv_x11in_ime_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);

    // A session bus of its own, then IBus with its XIM server on this display.
    const std::string bus_file = dir + "/bus";
    const Program bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, bus_file);
    ASSERT_TRUE(bus.ok());
    std::string address;
    ASSERT_TRUE(wait_until(
        [&] {
            address = read_file(bus_file);
            return address.find('\n') != std::string::npos;
        },
        10s));
    address.resize(address.find('\n'));
    const Program ibus({"ibus-daemon", "--xim", "--replace", "--panel=disable"},
                       {{"DISPLAY", server->display()}, {"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_TRUE(ibus.ok());
    ASSERT_TRUE(wait_until([&] { return ibus_serves(probe); }, 20s));

    auto backend = make_x11_backend_for(server->display());
    const auto displays = backend->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    std::string text = "Hello, W\xC3\xB6rld! \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";
    for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
    const struct {
        const char* layouts;
        int group;
        const char* modifiers;  // XMODIFIERS
    } cases[] = {
        {"us", 0, "@im=ibus"},
        {"us,ru", 1, "@im=ibus"},
        {"us", 0, "@im=none"},
        {"us,ru", 1, "@im=none"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group) + " " +
                     c.modifiers);
        const std::string command =
            "setxkbmap -display " + server->display() + " -layout " + c.layouts;
        ASSERT_EQ(std::system(command.c_str()), 0);
        XkbLockGroup(probe, XkbUseCoreKbd, static_cast<unsigned>(c.group));
        XSync(probe, False);
        const std::string out = dir + "/typed" + std::to_string(n++);
        const Program xterm({"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                             "stty raw -echo; exec cat > " + out},
                            {{"DISPLAY", server->display()},
                             {"XMODIFIERS", c.modifiers},
                             {"LC_ALL", "C.UTF-8"},
                             {"DBUS_SESSION_BUS_ADDRESS", address}});
        ASSERT_TRUE(xterm.ok());
        // Its shell has set up the terminal once the file exists; the pointer gives it focus.
        ASSERT_TRUE(wait_until([&] { return ::access(out.c_str(), F_OK) == 0; }, 10s));
        ASSERT_EQ(backend->inject_mouse_move(displays[0], 0.05, 0.05, 0), InjectStatus::Ok);
        // No event tells when xterm has taken the focus and set its input context.
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
        std::string got;
        (void)wait_until(
            [&] {
                got = read_file(out);
                return got.size() >= text.size();
            },
            20s);
        EXPECT_EQ(got, text);
        XkbStateRec state{};
        XkbGetState(probe, XkbUseCoreKbd, &state);
        EXPECT_EQ(state.group, c.group);
    }
    backend.reset();
    XCloseDisplay(probe);
    (void)std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace zv::x11test
