// Long texts into real applications on a private headless sway: a terminal (foot) and a GTK 3
// program, each once with 50,000 characters. Paced one slice at a time, the compositor keeps
// its client and the application gets every character in order.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support/program.h"
#include "test_support/utf8.h"
#include "test_support/wait.h"
#include "wlroots_fixture.h"

namespace zv::wltest {
namespace {

using test::eventually;
using test::Program;
using test::utf8_of;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// 50,000 characters: lines of 60, words of Latin, Greek, Cyrillic and CJK, as a pasted text.
std::string long_text() {
    std::string out;
    for (std::size_t i = 0; i < 50'000; ++i) {
        char32_t c = U'a' + i % 26;
        if (i % 6 == 0) c = U' ';
        if (i % 13 == 1) c = static_cast<char32_t>(0x03B1 + i % 24);
        if (i % 17 == 2) c = static_cast<char32_t>(0x0430 + i % 32);
        if (i % 19 == 3) c = static_cast<char32_t>(0x4E00 + i % 500);
        if (i % 60 == 59) c = U'\n';
        out += utf8_of(c);
    }
    return out;
}

enum class App { Foot, Gtk3 };

class WlrootsApps : public ::testing::TestWithParam<App> {};

TEST_P(WlrootsApps, FiftyThousandCharactersArriveExactlyAndTheClientStays) {
    std::string error;
    const auto sway = Sway::start({}, &error);
    ASSERT_TRUE(sway) << error;
    const std::string out = sway->runtime_dir() + "/typed";
    const std::string log = sway->runtime_dir() + "/app.log";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"WAYLAND_DISPLAY", sway->display()},
        {"XDG_RUNTIME_DIR", sway->runtime_dir()},
        {"LC_ALL", "C.UTF-8"},
        {"GDK_BACKEND", "wayland"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_IM_MODULE", "gtk-im-context-simple"}};
    std::unique_ptr<Program> app;
    if (GetParam() == App::Foot) {
        app = std::make_unique<Program>(
            std::vector<std::string>{"foot", "sh", "-c", "stty raw -echo; exec cat > " + out}, env,
            "/dev/null", log);
    } else {
        app = std::make_unique<Program>(
            std::vector<std::string>{"/usr/bin/python3", ZV_GTK_RECORDER_PATH, "3", out, "zv-gtk",
                                     "0", "0"},
            env, "/dev/null", log);
    }
    ASSERT_TRUE(app->ok());
    auto backend = make_wlroots_backend_for(sway->display());
    ASSERT_TRUE(backend->permission_ok());
    // The application is up and focused once a probe reaches it.
    ASSERT_TRUE(eventually(
        [&] {
            (void)backend->inject_text(".");
            return eventually([&] { return !read_file(out).empty(); }, 300ms);
        },
        20s));
    ASSERT_TRUE(eventually([&] { return read_file(out).size() >= 1; }, 2s));
    std::this_thread::sleep_for(200ms);  // the probes still under way arrive
    const std::size_t from = read_file(out).size();
    const std::string sent = long_text();
    ASSERT_EQ(backend->inject_text(sent), InjectStatus::Ok);
    // Return reaches a raw terminal as a carriage return.
    std::string text = sent;
    if (GetParam() == App::Foot) std::replace(text.begin(), text.end(), '\n', '\r');
    std::string got;
    (void)eventually(
        [&] {
            got = read_file(out);
            return got.size() >= from + text.size() || !app->running();
        },
        120s);
    EXPECT_TRUE(app->running()) << "the compositor dropped its client: " << read_file(log);
    got = got.substr(std::min(from, got.size()));
    std::size_t first = 0;
    while (first < got.size() && first < text.size() && got[first] == text[first]) ++first;
    EXPECT_TRUE(got == text) << "first difference at byte " << first << " of " << text.size()
                             << " (got " << got.size() << ")";
}

INSTANTIATE_TEST_SUITE_P(Apps, WlrootsApps, ::testing::Values(App::Foot, App::Gtk3),
                         [](const auto& info) {
                             return info.param == App::Foot ? "Foot" : "Gtk3";
                         });

// An X terminal under Xwayland receives exactly the text, over two keymap rounds: Xwayland takes
// each text keymap (with one it cannot use it types with its US keymap, an Escape and digits).
TEST(WlrootsXwayland, XtermGetsExactlyTheText) {
    std::string error;
    SwayOptions options;
    options.xwayland = true;
    const auto sway = Sway::start(options, &error);
    ASSERT_TRUE(sway) << error;
    const std::string out = sway->runtime_dir() + "/typed";
    // Started by sway, it gets sway's Xwayland as its display.
    const Sway::Reply started = sway->swaymsg(
        {"exec", "LC_ALL=C.UTF-8 xterm -e sh -c 'stty raw -echo; exec cat > " + out + "'"});
    ASSERT_EQ(started.status, 0) << started.out;
    ASSERT_TRUE(eventually([&] { return ::access(out.c_str(), F_OK) == 0; }, 30s))
        << sway->log_tail();
    auto backend = make_wlroots_backend_for(sway->display());
    ASSERT_TRUE(backend->permission_ok());
    ASSERT_TRUE(eventually(
        [&] {
            (void)backend->inject_text(".");
            return eventually([&] { return !read_file(out).empty(); }, 300ms);
        },
        20s));
    std::this_thread::sleep_for(300ms);
    const std::size_t from = read_file(out).size();
    std::string text = "Hello, World! \xC3\xA9 \xE4\xB8\x96 xyz ";
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) text += utf8_of(c);
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    std::string got;
    (void)eventually(
        [&] {
            got = read_file(out);
            return got.size() >= from + text.size();
        },
        10s);
    std::this_thread::sleep_for(200ms);  // nothing more arrives after the text
    got = read_file(out).substr(std::min(from, read_file(out).size()));
    EXPECT_EQ(got, text) << sway->log_tail(6000);
}

}  // namespace
}  // namespace zv::wltest
