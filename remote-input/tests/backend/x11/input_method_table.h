// The input-method table's machinery: one server, a session bus, the input-method servers the
// table needs (IBus, fcitx5, each serving XIM and its own GTK and Qt modules), and one of each
// application recording what is typed into it (xterm, urxvt, a GTK 3 and a GTK 4 program, a
// Qt 5 program), then a list of cases, each a layout and a text typed into one application.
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

#include "test_support/program.h"
#include "test_support/utf8.h"
#include "test_support/wait.h"
#include "x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

extern char** environ;

namespace zv::x11test {
namespace {

using test::Program;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the input method `name` (ibus, fcitx) is registered on the root window with its
// selection owned.
bool xim_serves(Display* display, const std::string& name) {
    const Atom servers = XInternAtom(display, "XIM_SERVERS", False);
    const Atom wanted = XInternAtom(display, ("@server=" + name).c_str(), False);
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
        for (unsigned long i = 0; i < count; ++i) listed = listed || atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return listed && XGetSelectionOwner(display, wanted) != None;
}

// The mapped top-level window whose class name is `name`.
Window shown(Display* display, const std::string& name) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == None; ++i) {
            XClassHint hint{};
            XWindowAttributes attributes{};
            if (XGetClassHint(display, children[i], &hint) != 0) {
                // GTK's leader window has the class too, but is never mapped.
                if (std::string(hint.res_name) == name &&
                    XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable && attributes.width > 50) {
                    found = children[i];
                }
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::string cjk(char32_t first, int count) {
    std::string out;
    for (char32_t c = first; c < first + static_cast<char32_t>(count); ++c) out += test::utf8_of(c);
    return out;
}

// Lines of mixed text as a user pastes it (ASCII, accents, Cyrillic, CJK), `characters` long.
std::string paste(std::size_t characters) {
    const std::string line = "naïve café, Привет мир! 世界 résumé " + cjk(0x4E00, 8) + "\n";
    std::string out;
    std::size_t count = 0;
    while (count < characters) {
        for (std::size_t i = 0; i < line.size() && count < characters;) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            out += line.substr(i, length);
            i += length;
            ++count;
        }
    }
    return out;
}

enum class App { Xterm, Urxvt, Gtk3, Gtk4, Qt5 };
// The input-method server the application talks to, and how: through XIM or the toolkit's own
// module (GTK's and Qt's, over D-Bus).
enum class Method { Direct, Ibus, Fcitx };
enum class Via { Xim, Module };

struct Client {
    App app;
    Method method = Method::Direct;
    Via via = Via::Xim;

    std::string name() const {
        static const char* const APPS[] = {"xterm", "urxvt", "gtk3", "gtk4", "qt5"};
        std::string out = std::string("zv-") + APPS[static_cast<int>(app)];
        if (method == Method::Direct) return out + "-plain";
        out += method == Method::Ibus ? "-ibus" : "-fcitx";
        return out + (via == Via::Xim ? "-xim" : "-module");
    }
    std::vector<std::pair<std::string, std::string>> env() const {
        const std::string server = method == Method::Ibus ? "ibus" : "fcitx";
        const bool xim = method != Method::Direct && via == Via::Xim;
        const std::string module = method == Method::Direct ? "" : server;
        std::vector<std::pair<std::string, std::string>> out = {
            {"XMODIFIERS", xim ? "@im=" + server : "@im=none"}};
        if (app == App::Gtk3 || app == App::Gtk4) {
            out.emplace_back("GTK_IM_MODULE", method == Method::Direct ? "gtk-im-context-simple"
                                              : xim                    ? "xim"
                                                                       : module);
        }
        if (app == App::Qt5) {
            out.emplace_back("QT_IM_MODULE", method == Method::Direct ? "compose" : module);
            out.emplace_back("QT_QPA_PLATFORM", "xcb");
        }
        return out;
    }
};

// Every way each application meets each input-method server: the terminals and GTK 3 through
// XIM, the toolkits through their own modules (GTK 4 and Qt 5 have no XIM).
std::vector<Client> clients_of(Method method) {
    if (method == Method::Direct) {
        return {{App::Xterm}, {App::Urxvt}, {App::Gtk3}, {App::Gtk4}, {App::Qt5}};
    }
    return {{App::Xterm, method, Via::Xim},   {App::Urxvt, method, Via::Xim},
            {App::Gtk3, method, Via::Module}, {App::Gtk3, method, Via::Xim},
            {App::Gtk4, method, Via::Module}, {App::Qt5, method, Via::Module}};
}

// A layout (setxkbmap -layout, -variant) and the group made active.
struct Layout {
    std::string layouts;
    std::string variant;
    int group = 0;
    std::string own;  // a text of the layout's own characters
    std::string what() const {
        return layouts + (variant.empty() ? "" : "(" + variant + ")") + " group " +
               std::to_string(group);
    }
};

// The table's layouts, each with a text of its own characters.
inline const std::vector<Layout>& table_layouts() {
    static const std::vector<Layout> LAYOUTS = {
        {"us", "", 0, "Hello, World! ~`|\\ !@#$%^&*"},
        {"ru", "", 0, "Привет мир! Съешь же ещё этих м"},
        {"il", "", 0, "שלום עולם !@#$%^&*"},
        {"us", "intl", 0, "Hello !@#$%^&* é ü"},
        {"de", "neo", 0, "Hello, World! Grüße"},
        {"us,ru", "", 1, "Привет мир! Съешь же ещё этих м"},
    };
    return LAYOUTS;
}

// The table's texts: one that fits the slots (one mapping for the whole text), one with 300+
// distinct characters (several rounds, the mapping changing between them) and a paste.
enum class Text { Fits, Wide, Paste };
inline std::string text_of(Text text, const Layout& layout) {
    switch (text) {
        case Text::Fits:
            return layout.own + " " + cjk(0x4E00, 30);
        case Text::Wide:
            return layout.own + " " + cjk(0x4F00, 320);
        case Text::Paste:
            return paste(5000);
    }
    return {};
}
inline const char* name_of(Text text) {
    return text == Text::Fits ? "fits" : text == Text::Wide ? "300+ distinct" : "5,000 paste";
}

struct Case {
    std::size_t client;  // index into the table's clients
    Layout layout;
    std::string text;
    std::string what;  // for messages
};

// Each client of `method` once, each layout once, and the three texts, the paste once: the
// covering rows of the default suite. `shift` rotates which client meets which layout.
inline std::vector<Case> covering_cases(const std::vector<Client>& clients, std::size_t shift) {
    const auto& layouts = table_layouts();
    std::vector<Case> cases;
    const std::size_t rows = std::max(clients.size(), layouts.size());
    for (std::size_t row = 0; row < rows; ++row) {
        // The many rounds into GTK 3.
        const Text text = row == 2 ? Text::Wide : Text::Fits;
        const Layout& layout = layouts[(row + shift) % layouts.size()];
        cases.push_back({row % clients.size(), layout, text_of(text, layout), name_of(text)});
    }
    // The paste last, into the terminal every table starts with: after a paste, the next text
    // that needs other slots waits for a reader as slow as the pace allows for to read the whole
    // paste (5,000 presses at 60 ms under an input method).
    const Layout& layout = layouts[(rows + shift) % layouts.size()];
    cases.push_back({0, layout, text_of(Text::Paste, layout), name_of(Text::Paste)});
    return cases;
}

// Every client × every layout × every text.
inline std::vector<Case> cross_product(const std::vector<Client>& clients) {
    std::vector<Case> cases;
    for (const Layout& layout : table_layouts()) {
        for (std::size_t client = 0; client < clients.size(); ++client) {
            for (const Text text : {Text::Fits, Text::Wide, Text::Paste}) {
                cases.push_back({client, layout, text_of(text, layout), name_of(text)});
            }
        }
    }
    return cases;
}

// One application of the table, running for all of it: it records everything typed into it.
struct Recording {
    Client client;
    std::string out;
    std::unique_ptr<Program> program;
    Window window = None;
    std::string what() const {
        std::string text = client.name();
        for (const auto& [variable, value] : client.env()) text += " " + variable + "=" + value;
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

// Waits for `size` bytes in `path` while they keep coming: it gives up once nothing more has
// arrived for 15 s (an application reading through an input method takes in a long paste at
// a pace of its own, but never stops halfway and resumes).
std::string recorded(const std::string& path, std::size_t size) {
    std::string got = read_file(path);
    auto last_growth = std::chrono::steady_clock::now();
    while (got.size() < size && std::chrono::steady_clock::now() - last_growth < 15s) {
        std::this_thread::sleep_for(50ms);
        const std::string now = read_file(path);
        if (now.size() != got.size()) last_growth = std::chrono::steady_clock::now();
        got = now;
    }
    return got;
}

// The input-method servers for a table, on a session bus of their own.
class Desk {
public:
    // Starts the server, the bus, the input methods `clients` need and every client, each
    // placed in a grid and recording into a file under a directory of its own.
    void start(const std::vector<Client>& clients) {
        std::string error;
        server_ = Xvfb::start({}, &error);
        ASSERT_TRUE(server_) << error;
        probe_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(probe_, nullptr);
        survive_server_loss(probe_);
        dir_ = ::testing::TempDir() + "/zv_x11in_ime_" + std::to_string(::getpid()) + "_" +
               server_->display().substr(1);
        ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_ +
                               "/home/.config/fcitx5 && mkdir -m 700 " + dir_ + "/run")
                                  .c_str()),
                  0);

        const std::string bus_file = dir_ + "/bus";
        bus_ = std::make_unique<Program>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            std::vector<std::pair<std::string, std::string>>{}, bus_file);
        ASSERT_TRUE(bus_->ok());
        ASSERT_TRUE(test::eventually(
            [&] {
                address_ = read_file(bus_file);
                return address_.find('\n') != std::string::npos;
            },
            10s));
        address_.resize(address_.find('\n'));

        const auto uses = [&](Method method) {
            return std::any_of(clients.begin(), clients.end(),
                               [&](const Client& c) { return c.method == method; });
        };
        if (uses(Method::Ibus)) {
            ibus_ = std::make_unique<Program>(
                std::vector<std::string>{"ibus-daemon", "--xim", "--replace", "--panel=disable"},
                env());
            ASSERT_TRUE(ibus_->ok());
        }
        if (uses(Method::Fcitx)) {
            // One group with the US keyboard (keys pass through) and Hangul (it composes, once
            // a test picks it).
            std::ofstream(dir_ + "/home/.config/fcitx5/profile")
                << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=keyboard-us\n\n"
                   "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                   "[Groups/0/Items/1]\nName=hangul\nLayout=\n\n[GroupOrder]\n0=Default\n";
            fcitx_ = std::make_unique<Program>(
                std::vector<std::string>{"fcitx5", "--disable",
                                         "wayland,notificationitem,classicui,ibusfrontend"},
                env(), "/dev/null", dir_ + "/fcitx5.log");
            ASSERT_TRUE(fcitx_->ok());
        }
        if (uses(Method::Ibus)) {
            ASSERT_TRUE(test::eventually([&] { return xim_serves(probe_, "ibus"); }, 20s));
        }
        if (uses(Method::Fcitx)) {
            ASSERT_TRUE(test::eventually([&] { return xim_serves(probe_, "fcitx"); }, 20s));
        }

        // Each runs once for the whole table, side by side on the screen.
        int n = 0;
        for (const Client& client : clients) {
            Recording app{client, dir_ + "/" + client.name(), nullptr, None};
            auto variables = env();
            const auto own = client.env();
            variables.insert(variables.end(), own.begin(), own.end());
            const int x = (n % 4) * 480;
            const int y = (n / 4) * 216;
            ++n;
            const std::string xs = std::to_string(x);
            const std::string ys = std::to_string(y);
            const std::string errors = dir_ + "/" + client.name() + ".log";
            std::vector<std::string> args;
            switch (client.app) {
                case App::Xterm:
                case App::Urxvt:
                    args = {client.app == App::Xterm ? "xterm" : "urxvt",
                            "-name",
                            client.name(),
                            "-geometry",
                            "60x10+" + xs + "+" + ys,
                            "-e",
                            "sh",
                            "-c",
                            "stty raw -echo; exec cat > " + app.out};
                    break;
                // Debian's own Python: the toolkits' bindings are its packages.
                case App::Gtk3:
                case App::Gtk4:
                    args = {"/usr/bin/python3",
                            ZV_X11_GTK_RECORDER_PATH,
                            client.app == App::Gtk3 ? "3" : "4",
                            app.out,
                            client.name(),
                            xs,
                            ys};
                    break;
                case App::Qt5:
                    args = {"/usr/bin/python3",
                            ZV_X11_QT_RECORDER_PATH,
                            app.out,
                            client.name(),
                            xs,
                            ys};
                    break;
            }
            app.program = std::make_unique<Program>(args, variables, "/dev/null", errors);
            ASSERT_TRUE(app.program->ok()) << app.what();
            apps_.push_back(std::move(app));
        }
        n = 0;
        for (Recording& app : apps_) {
            ASSERT_TRUE(test::eventually(
                [&] { return (app.window = shown(probe_, app.client.name())) != None; }, 30s))
                << app.what();
            // There is no window manager: a program that cannot place its window (GTK 4) is
            // placed here.
            XMoveWindow(probe_, app.window, (n % 4) * 480, (n / 4) * 216);
            ++n;
            // A terminal's shell has set up the terminal once the file exists.
            if (app.client.app == App::Xterm || app.client.app == App::Urxvt) {
                ASSERT_TRUE(
                    test::eventually([&] { return ::access(app.out.c_str(), F_OK) == 0; }, 10s));
            }
        }
        XSync(probe_, False);
        // The helper runs in the desktop's session: it finds the input methods as their own
        // clients do.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ + "/home/.config").c_str(), 1);
        backend_ = make_x11_backend_for(server_->display());
        const auto displays = backend_->list_displays();
        ASSERT_EQ(displays.size(), 1u);
        screen_ = displays[0];
    }

    ~Desk() {
        backend_.reset();
        apps_.clear();
        fcitx_.reset();
        ibus_.reset();
        bus_.reset();
        if (probe_ != nullptr) XCloseDisplay(probe_);
        if (!dir_.empty() && !::testing::Test::HasFailure()) {
            if (std::system(("rm -rf " + dir_).c_str()) != 0) std::perror("rm");
        }
    }

    // Types each case; returns the cases that were not exact, each with what went wrong.
    std::vector<std::string> type(const std::vector<Case>& cases) {
        std::vector<std::string> failed;
        for (const Case& c : cases) {
            const Recording& app = apps_[c.client];
            const std::string what = app.what() + " on " + c.layout.what() + ", " + c.what;
            const std::string result = type_one(app, c);
            if (!result.empty()) failed.push_back(what + ": " + result);
        }
        return failed;
    }

    InputBackend& backend() { return *backend_; }
    Display* probe() { return probe_; }

    // Runs a command line tool of an input method in the desk's session; what it printed, or
    // nothing when it failed.
    std::optional<std::string> run(const std::vector<std::string>& args) {
        const std::string out = dir_ + "/run.out";
        Program program(args, env(), out);
        if (!program.ok() || program.finish(10s) != 0) return std::nullopt;
        std::string text = read_file(out);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // Types `text` into client `client` on `layout`; empty when it arrived exactly, else what
    // went wrong.
    std::string type_into(std::size_t client, const Layout& layout, const std::string& text) {
        return type_one(apps_[client], {client, layout, text, "text"});
    }

private:
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"DISPLAY", server_->display()},
                {"LC_ALL", "C.UTF-8"},
                {"NO_AT_BRIDGE", "1"},
                {"DBUS_SESSION_BUS_ADDRESS", address_},
                {"HOME", dir_ + "/home"},
                {"XDG_CONFIG_HOME", dir_ + "/home/.config"},
                {"XDG_RUNTIME_DIR", dir_ + "/run"}};
    }

    // Empty when the application recorded exactly the text.
    std::string type_one(const Recording& app, const Case& c) {
        const Layout& layout = c.layout;
        std::string command = "setxkbmap -display " + server_->display() + " -layout " +
                              layout.layouts + " -variant '" + layout.variant + "'";
        if (std::system(command.c_str()) != 0) return "setxkbmap failed";
        XkbLockGroup(probe_, XkbUseCoreKbd, static_cast<unsigned>(layout.group));
        XWindowAttributes at{};
        XGetWindowAttributes(probe_, app.window, &at);
        XSetInputFocus(probe_, app.window, RevertToPointerRoot, CurrentTime);
        XSync(probe_, False);
        if (backend_->inject_mouse_move(screen_, (at.x + at.width / 2) / 1920.0,
                                        (at.y + at.height / 2) / 1080.0, 0) != InjectStatus::Ok) {
            return "pointer move failed";
        }
        const std::optional<std::size_t> from = takes_keys(*backend_, app.out);
        if (!from) return "took no keys: " + read_file(app.out);
        const auto start = std::chrono::steady_clock::now();
        if (backend_->inject_text(c.text) != InjectStatus::Ok) return "inject_text not ok";
        // Return reaches a terminal's raw input as a carriage return.
        std::string want = c.text;
        if (app.client.app == App::Xterm || app.client.app == App::Urxvt) {
            std::replace(want.begin(), want.end(), '\n', '\r');
        }
        std::string got = recorded(app.out, *from + want.size());
        // How fast the application took the text in, for the pace the helper allows for.
        std::printf(
            "[case] %s on %s, %s: %.1f s\n", app.client.name().c_str(), layout.what().c_str(),
            c.what.c_str(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::fflush(stdout);
        got = got.substr(std::min(*from, got.size()));
        XkbStateRec state{};
        XkbGetState(probe_, XkbUseCoreKbd, &state);
        if (got == want) {
            if (state.group != layout.group) return "group " + std::to_string(state.group);
            return {};
        }
        std::size_t first = 0;
        while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
        return "first difference at byte " + std::to_string(first) + " of " +
               std::to_string(want.size()) + " (got " + std::to_string(got.size()) + "): \"" +
               got.substr(first > 20 ? first - 20 : 0, 60) + "\"";
    }

    std::unique_ptr<Xvfb> server_;
    Display* probe_ = nullptr;
    std::string dir_;
    std::string address_;
    std::unique_ptr<Program> bus_;
    std::unique_ptr<Program> ibus_;
    std::unique_ptr<Program> fcitx_;
    std::vector<Recording> apps_;
    std::unique_ptr<InputBackend> backend_;
    DisplayInfo screen_;
};

// Starts the desk for `clients`, types every case and expects each exact; prints how many were.
inline void type_table(const std::vector<Client>& clients, const std::vector<Case>& cases) {
    Desk desk;
    desk.start(clients);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> failed = desk.type(cases);
    std::printf("[table] %zu of %zu cases exact\n", cases.size() - failed.size(), cases.size());
    std::fflush(stdout);
    for (const std::string& f : failed) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace zv::x11test
