// The input-method table's machinery: one server, a session bus and IBus serving XIM, and one
// of each application recording what is typed into it (xterm through XIM and without, a GTK
// program through IBus's module, through XIM and without), then a list of layouts, each with
// its text, typed into every application.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "test_support/wait.h"
#include "x11_fixture.h"
#include "test_support/utf8.h"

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

// Where the application's window `name` (its class name) is, once it is mapped.
struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<Place> shown(Display* display, const std::string& name) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Place> place;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !place; ++i) {
            XClassHint hint{};
            XWindowAttributes attributes{};
            if (XGetClassHint(display, children[i], &hint) != 0) {
                // GTK's leader window has the class too, but is never mapped.
                if (std::string(hint.res_name) == name &&
                    XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable && attributes.width > 50) {
                    place = Place{attributes.x, attributes.y, attributes.width, attributes.height};
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
    }
    if (children != nullptr) XFree(children);
    return place;
}

std::string cjk(char32_t first, int count) {
    std::string out;
    for (char32_t c = first; c < first + static_cast<char32_t>(count); ++c) out += test::utf8_of(c);
    return out;
}

enum class App { Xterm, Gtk };

// One application of the table, running for all of it: it records everything typed into it.
struct Recording {
    const char* name;
    App app;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
    std::unique_ptr<Program> program;
    std::string what() const {
        std::string text = std::string(app == App::Xterm ? "xterm" : "gtk");
        for (const auto& [variable, value] : env) text += " " + variable + "=" + value;
        return text;
    }
};

// Nothing tells when an application has the focus and has set up its input context, so a
// probe is typed until the application records something; then a marker, and once the marker
// is there, every probe before it is too. Returns how much the application has recorded by
// then, or nothing when it records nothing in time.
std::optional<std::size_t> takes_keys(InputBackend& backend, const std::string& out) {
    constexpr char MARKER = '_';
    const std::size_t before = read_file(out).size();
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        if (backend.inject_text(".") != InjectStatus::Ok) return std::nullopt;
        if (test::eventually([&] { return read_file(out).size() > before; }, 250ms)) break;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    }
    if (backend.inject_text(std::string(1, MARKER)) != InjectStatus::Ok) return std::nullopt;
    std::string got;
    if (!test::eventually(
            [&] {
                got = read_file(out);
                return !got.empty() && got.back() == MARKER;
            },
            10s)) {
        return std::nullopt;
    }
    return got.size();
}

// A layout (setxkbmap -layout, -variant), the group made active, and the text typed with it.
struct LayoutCase {
    std::string layouts;
    std::string variant;
    int group = 0;
    std::string text;
};

// Types each case's text into every application; each must record exactly the text, and the
// active group must be as it was.
inline void type_through_input_methods(const std::vector<LayoutCase>& layouts) {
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
    ASSERT_TRUE(test::eventually(
        [&] {
            address = read_file(bus_file);
            return address.find('\n') != std::string::npos;
        },
        10s));
    address.resize(address.find('\n'));
    const Program ibus({"ibus-daemon", "--xim", "--replace", "--panel=disable"},
                       {{"DISPLAY", server->display()}, {"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_TRUE(ibus.ok());
    ASSERT_TRUE(test::eventually([&] { return ibus_serves(probe); }, 20s));

    // xterm through XIM and without an input method; GTK through IBus's own module, through
    // XIM (as Java, Tk, Emacs and Wine always are) and with none. Each runs once for the whole
    // table, side by side on the screen; with no window manager the window under the pointer
    // has the focus.
    Recording apps[] = {
        {"zv-xterm-xim", App::Xterm, {{"XMODIFIERS", "@im=ibus"}}, {}, {}},
        {"zv-xterm-plain", App::Xterm, {{"XMODIFIERS", "@im=none"}}, {}, {}},
        {"zv-gtk-ibus", App::Gtk, {{"GTK_IM_MODULE", "ibus"}}, {}, {}},
        {"zv-gtk-xim", App::Gtk, {{"GTK_IM_MODULE", "xim"}, {"XMODIFIERS", "@im=ibus"}}, {}, {}},
        {"zv-gtk-plain", App::Gtk, {{"GTK_IM_MODULE", "gtk-im-context-simple"}}, {}, {}},
    };
    int n = 0;
    for (Recording& app : apps) {
        app.out = dir + "/" + app.name;
        std::vector<std::pair<std::string, std::string>> env = {
            {"DISPLAY", server->display()},
            {"LC_ALL", "C.UTF-8"},
            {"NO_AT_BRIDGE", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", address}};
        env.insert(env.end(), app.env.begin(), app.env.end());
        const std::string x = std::to_string(n < 2 ? 0 : 800);
        const std::string y = std::to_string((n < 2 ? n : n - 2) * 330);
        ++n;
        if (app.app == App::Xterm) {
            app.program = std::make_unique<Program>(
                std::vector<std::string>{"xterm", "-name", app.name, "-geometry",
                                         "60x10+" + x + "+" + y, "-e", "sh", "-c",
                                         "stty raw -echo; exec cat > " + app.out},
                env);
        } else {
            app.program = std::make_unique<Program>(
                // Debian's own Python: the GTK bindings are its packages.
                std::vector<std::string>{"/usr/bin/python3", ZV_X11_GTK_RECORDER_PATH, app.out,
                                         app.name, x, y},
                env);
        }
        ASSERT_TRUE(app.program->ok()) << app.what();
    }
    std::vector<Place> places;
    for (Recording& app : apps) {
        std::optional<Place> place;
        ASSERT_TRUE(
            test::eventually([&] { return (place = shown(probe, app.name)).has_value(); }, 20s))
            << app.what();
        places.push_back(*place);
        // xterm's shell has set up the terminal once the file exists.
        if (app.app == App::Xterm) {
            ASSERT_TRUE(
                test::eventually([&] { return ::access(app.out.c_str(), F_OK) == 0; }, 10s));
        }
    }

    auto backend = make_x11_backend_for(server->display());
    const auto displays = backend->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    for (const auto& layout : layouts) {
        std::string command =
            "setxkbmap -display " + server->display() + " -layout " + layout.layouts;
        if (!layout.variant.empty()) command += " -variant " + layout.variant;
        ASSERT_EQ(std::system(command.c_str()), 0);
        XkbLockGroup(probe, XkbUseCoreKbd, static_cast<unsigned>(layout.group));
        XSync(probe, False);
        for (std::size_t i = 0; i < std::size(apps); ++i) {
            const Recording& app = apps[i];
            SCOPED_TRACE(app.what() + " on " + layout.layouts + "(" + layout.variant + ") group " +
                         std::to_string(layout.group) + ", " + std::to_string(layout.text.size()) +
                         " bytes");
            const Place& place = places[i];
            ASSERT_EQ(backend->inject_mouse_move(displays[0], (place.x + place.width / 2) / 1920.0,
                                                 (place.y + place.height / 2) / 1080.0, 0),
                      InjectStatus::Ok);
            const std::optional<std::size_t> from = takes_keys(*backend, app.out);
            ASSERT_TRUE(from) << read_file(app.out);
            ASSERT_EQ(backend->inject_text(layout.text), InjectStatus::Ok);
            // Return reaches xterm's raw terminal as a carriage return.
            std::string want = layout.text;
            if (app.app == App::Xterm) std::replace(want.begin(), want.end(), '\n', '\r');
            std::string got;
            (void)test::eventually(
                [&] {
                    got = read_file(app.out);
                    return got.size() >= *from + want.size();
                },
                60s);
            got = got.substr(std::min(*from, got.size()));
            std::size_t first = 0;
            while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
            EXPECT_TRUE(got == want) << "first difference at byte " << first << " of "
                                     << want.size() << " (got " << got.size() << ")";
            XkbStateRec state{};
            XkbGetState(probe, XkbUseCoreKbd, &state);
            EXPECT_EQ(state.group, layout.group);
        }
    }
    backend.reset();
    XCloseDisplay(probe);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
}  // namespace zv::x11test
