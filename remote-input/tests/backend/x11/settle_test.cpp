// The helper's own settle time for borrowed keycodes, against a recording application in a
// process of its own (as every application on a desktop is), while the rest of the suite loads
// the machine: long texts with far more distinct characters than spare keycodes arrive exactly.
#include "x11_fixture.h"

#include "backend/x11/text.h"
#include "child_process.h"
#include "test_support/utf8.h"

namespace zv::x11test {
namespace {

using test::utf8_of;

constexpr e2e::Millis START_WAIT{10000};
constexpr std::chrono::milliseconds TEXT_WAIT{60000};

class ShippedSettle : public ::testing::Test {
protected:
    void SetUp() override { start(0); }
    // The recording application takes `per_press_ms` over every key press.
    void start(int per_press_ms) {
        backend.reset();
        recorder.reset();
        server.reset();
        std::string error;
        server = Xvfb::start({}, &error);
        ASSERT_TRUE(server) << error;
        e2e::SpawnOptions options;
        options.args = {server->display()};
        if (per_press_ms > 0) options.args.push_back(std::to_string(per_press_ms));
        recorder = e2e::Child::spawn(ZV_X11_RECORDER_PATH, options, &error);
        ASSERT_TRUE(recorder) << error;
        ASSERT_EQ(recorder->read_exact(6, START_WAIT).value_or(""), "ready\n")
            << recorder->stderr_to_end(START_WAIT);
        // The helper's own value: no settle time given.
        backend = make_x11_backend_for(server->display());
    }

    // What the application has typed once it has as many bytes as `expected`.
    std::string received(const std::string& expected) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + TEXT_WAIT;
        while (got.size() < expected.size() && std::chrono::steady_clock::now() < end) {
            const auto part = recorder->read_some(1 << 16, e2e::Millis(1000));
            if (part) got += *part;
        }
        return got;
    }

    // How many characters of `expected` differ in `got`, for the failure message.
    static std::string difference(const std::string& expected, const std::string& got) {
        std::size_t first = 0;
        while (first < expected.size() && first < got.size() && expected[first] == got[first]) {
            ++first;
        }
        return "first difference at byte " + std::to_string(first) + " of " +
               std::to_string(expected.size()) + " (got " + std::to_string(got.size()) + ")";
    }

    std::unique_ptr<Xvfb> server;
    std::unique_ptr<e2e::Child> recorder;
    std::unique_ptr<InputBackend> backend;
};

TEST_F(ShippedSettle, LongTextArrivesExactly) {
    std::string text;
    std::string typed;  // Return arrives as a carriage return
    for (int i = 0; i < 40; ++i) text += "Hello, World! abc XYZ 123 \xC3\xA9\xC3\xBC\xE2\x82\xAC\n";
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) {
        text += utf8_of(c);
        if (c % 10 == 0) text += "Aa";
    }
    for (const char c : text) typed += c == '\n' ? '\r' : c;
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    const std::string got = received(typed);
    EXPECT_TRUE(got == typed) << difference(typed, got);
}

TEST_F(ShippedSettle, FiveHundredDistinctCjkCharactersArriveExactly) {
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 500; ++c) text += utf8_of(c);
    // Split as a host might send it, so the borrowed keycodes carry over between requests.
    ASSERT_EQ(backend->inject_text(text.substr(0, 600)), InjectStatus::Ok);
    ASSERT_EQ(backend->inject_text(text.substr(600)), InjectStatus::Ok);
    const std::string got = received(text);
    EXPECT_TRUE(got == text) << difference(text, got);
}

// `length` characters: letters and spaces of the keymap, Cyrillic and Greek off it, and
// `distinct` CJK characters, more than the slots hold at once.
std::string mixed(std::size_t length, std::size_t distinct) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; count < length; ++i) {
        char32_t c = U'a' + i % 26;
        if (i % 3 == 1) c = static_cast<char32_t>(0x4E00 + (i * 7) % distinct);
        if (i % 7 == 2) c = static_cast<char32_t>(0x0430 + i % 32);
        if (i % 11 == 3) c = static_cast<char32_t>(0x03B1 + i % 24);
        if (i % 5 == 4) c = U' ';
        out += utf8_of(c);
        ++count;
    }
    return out;
}

// Applications as slow as the slowest measured here read every character right.
TEST_F(ShippedSettle, ThousandMixedCharactersArriveExactlyAtTenMillisecondsAPress) {
    start(10);
    const std::string text = mixed(1000, 250);
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    const std::string got = received(text);
    EXPECT_TRUE(got == text) << difference(text, got);
}

TEST_F(ShippedSettle, TwoThousandMixedCharactersArriveExactlyAtThreeMillisecondsAPress) {
    start(3);
    const std::string text = mixed(2000, 400);
    ASSERT_EQ(backend->inject_text(text), InjectStatus::Ok);
    const std::string got = received(text);
    EXPECT_TRUE(got == text) << difference(text, got);
}

}  // namespace
}  // namespace zv::x11test
