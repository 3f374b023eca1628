// Text through an input method in between, as on a desktop with IBus: xterm reading through
// XIM, and a GTK dialog through IBus's GTK module and through XIM, on a US layout and on us,ru
// with Russian active, beside the same applications with no input method. One server and one
// IBus (about 3 s to start) serve the whole table.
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
#include <X11/Xutil.h>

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

// The entry dialog's window is mapped.
bool dialog_shown(Display* display) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !shown; ++i) {
            XClassHint hint{};
            XWindowAttributes attributes{};
            if (XGetClassHint(display, children[i], &hint) != 0) {
                shown = std::string(hint.res_name) == "zenity" &&
                        XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                        attributes.map_state == IsViewable && attributes.width > 50;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
    }
    if (children != nullptr) XFree(children);
    return shown;
}

TEST(InputMethod, TextThroughInputMethodsIsExactOnEveryGroup) {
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
    enum class App { Xterm, Gtk };
    const struct {
        App app;
        const char* layouts;
        int group;
        std::vector<std::pair<std::string, std::string>> env;
    } cases[] = {
        {App::Xterm, "us", 0, {{"XMODIFIERS", "@im=ibus"}}},
        {App::Xterm, "us,ru", 1, {{"XMODIFIERS", "@im=ibus"}}},
        {App::Xterm, "us", 0, {{"XMODIFIERS", "@im=none"}}},
        {App::Xterm, "us,ru", 1, {{"XMODIFIERS", "@im=none"}}},
        // GTK through IBus's own module, through XIM (as Java, Tk, Emacs and Wine always
        // are), and with no input method.
        {App::Gtk, "us", 0, {{"GTK_IM_MODULE", "ibus"}}},
        {App::Gtk, "us,ru", 1, {{"GTK_IM_MODULE", "ibus"}}},
        {App::Gtk, "us,ru", 1, {{"GTK_IM_MODULE", "xim"}, {"XMODIFIERS", "@im=ibus"}}},
        {App::Gtk, "us,ru", 1, {{"GTK_IM_MODULE", "none"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string what = std::string(c.app == App::Xterm ? "xterm" : "gtk") + " " + c.layouts +
                           " group " + std::to_string(c.group);
        for (const auto& [name, value] : c.env) what += " " + name + "=" + value;
        SCOPED_TRACE(what);
        const std::string command =
            "setxkbmap -display " + server->display() + " -layout " + c.layouts;
        ASSERT_EQ(std::system(command.c_str()), 0);
        XkbLockGroup(probe, XkbUseCoreKbd, static_cast<unsigned>(c.group));
        XSync(probe, False);
        const std::string out = dir + "/typed" + std::to_string(n++);
        std::vector<std::pair<std::string, std::string>> env = {
            {"DISPLAY", server->display()},
            {"LC_ALL", "C.UTF-8"},
            {"NO_AT_BRIDGE", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", address}};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::unique_ptr<Program> app;
        std::string expected = text;
        if (c.app == App::Xterm) {
            app = std::make_unique<Program>(
                std::vector<std::string>{"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                                         "stty raw -echo; exec cat > " + out},
                env);
            ASSERT_TRUE(app->ok());
            // Its shell has set up the terminal once the file exists.
            ASSERT_TRUE(wait_until([&] { return ::access(out.c_str(), F_OK) == 0; }, 10s));
            ASSERT_EQ(backend->inject_mouse_move(displays[0], 0.02, 0.02, 0), InjectStatus::Ok);
        } else {
            // The entry dialog prints its text when Enter is pressed; without a window
            // manager it sits in the middle of the screen and takes the focus from the pointer.
            app = std::make_unique<Program>(
                std::vector<std::string>{"zenity", "--entry", "--text", "type"}, env, out);
            ASSERT_TRUE(app->ok());
            ASSERT_TRUE(wait_until([&] { return dialog_shown(probe); }, 10s));
            ASSERT_EQ(backend->inject_mouse_move(displays[0], 0.5, 0.5, 0), InjectStatus::Ok);
            expected += "\n";
        }
        // No event tells when the application has taken the focus and set its input context.
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
        if (c.app == App::Gtk) {
            ASSERT_EQ(backend->inject_key(Key::Enter, true, 0), InjectStatus::Ok);
            ASSERT_EQ(backend->inject_key(Key::Enter, false, 0), InjectStatus::Ok);
        }
        std::string got;
        (void)wait_until(
            [&] {
                got = read_file(out);
                return got.size() >= expected.size();
            },
            20s);
        EXPECT_EQ(got, expected);
        XkbStateRec state{};
        XkbGetState(probe, XkbUseCoreKbd, &state);
        EXPECT_EQ(state.group, c.group);
    }
    backend.reset();
    XCloseDisplay(probe);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
}  // namespace zv::x11test
