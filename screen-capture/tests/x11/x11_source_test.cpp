// The X11 capture source against a private Xvfb: colours, exclusion, pointer, idle, pacing,
// monitor and server loss, and repeated starts.
#include <dirent.h>
#include <sys/utsname.h>
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <zv/xcb_reply.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame_collector.h"
#include "frame_geometry.h"
#include "library_tasks.h"
#include "scene.h"
#include "source_fixture.h"
#include "x11_capture_source.h"
#include "test_support/wait.h"
#include "xvfb.h"

namespace zv::x11 {
namespace {

using namespace std::chrono_literals;
using test::stays_for;
using x11test::FrameCollector;
using x11test::Scene;
using x11test::Xvfb;
using x11test::XvfbOptions;

class CollectingSink : public X11FrameSink {
public:
    void frame_ready(X11Frame& frame) override {
        const int w = frame.width();
        const int h = frame.height();
        buffer_.resize(static_cast<std::size_t>(w) * h * 3 / 2);
        if (!frame.write(
                {buffer_.data(), w, buffer_.data() + static_cast<std::size_t>(w) * h, w})) {
            return;
        }
        collector.frame(buffer_.data(), w, h, frame.timestamp());
    }
    void stream_stopped(const X11Error& error) override {
        collector.stopped(std::to_string(static_cast<int>(error.code)) + " " + error.message);
    }
    FrameCollector collector;

private:
    std::vector<std::uint8_t> buffer_;
};

void expect_near(const x11test::Yuv& got, const x11test::Yuv& want, const char* where) {
    EXPECT_NEAR(got.y, want.y, 1) << where;
    EXPECT_NEAR(got.u, want.u, 1) << where;
    EXPECT_NEAR(got.v, want.v, 1) << where;
}

// A small window in the top left corner that a connection of its own repaints every 2 ms, until
// the object goes.
class FastPainter {
public:
    explicit FastPainter(Scene& scene) : painter_(Scene::open(scene.display())) {
        if (!painter_) return;
        window_ = scene.add_window(0, 0, 64, 64, 0);
        thread_ = std::thread([this] {
            std::uint32_t colour = 0;
            while (drawing_.load()) {
                painter_->set_window_colour(window_, colour += 0x010203);
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~FastPainter() {
        drawing_.store(false);
        if (thread_.joinable()) thread_.join();
    }
    bool running() const { return thread_.joinable(); }

private:
    std::unique_ptr<Scene> painter_;
    xcb_window_t window_ = 0;
    std::atomic<bool> drawing_{true};
    std::thread thread_;
};

class X11SourceTest : public X11SourceFixture {
protected:
    void SetUp() override { start_server(); }
};

TEST_F(X11SourceTest, MonitorsAreRandrMonitorsByNameAtomInServerOrder) {
    auto source = connect();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->display_id(), server->display());

    xcb_connection_t* c = scene->connection();
    auto atom = [&](const char* name) {
        auto reply = own_reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply->atom;
    };
    // A second monitor on the right half; the server lists monitors a user set before the
    // automatic one.
    ASSERT_TRUE(scene->add_monitor("ZV-RIGHT", 960, 0, 960, 1080));
    auto monitors = source->monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 2u);
    EXPECT_EQ((*monitors)[0].id, atom("ZV-RIGHT"));
    EXPECT_EQ((*monitors)[0].name, "ZV-RIGHT");
    EXPECT_EQ((*monitors)[0].x, 960);
    EXPECT_EQ((*monitors)[0].width, 960);
    EXPECT_EQ((*monitors)[0].height, 1080);
    EXPECT_EQ((*monitors)[1].id, atom("screen"));
    EXPECT_EQ((*monitors)[1].name, "screen");
    EXPECT_EQ((*monitors)[1].x, 0);
    EXPECT_EQ((*monitors)[1].width, 1920);
}

TEST_F(X11SourceTest, SolidRootColourComesOutInBt601VideoRange) {
    for (std::uint32_t rgb : {0x336699u, 0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu}) {
        scene->set_root_colour(rgb);
        auto source = connect();
        ASSERT_TRUE(source);
        CollectingSink sink;
        X11Error error;
        ASSERT_TRUE(source->start(config_for(*source), sink, &error)) << error.message;
        ASSERT_TRUE(sink.collector.wait_for_frames(0));
        source->stop();
        EXPECT_EQ(sink.collector.width(), 1920);
        EXPECT_EQ(sink.collector.height(), 1080);
        char where[32];
        std::snprintf(where, sizeof where, "#%06x", rgb);
        expect_near(sink.collector.at(0, 0), x11test::bt601(rgb), where);
        expect_near(sink.collector.at(1919, 1079), x11test::bt601(rgb), where);
        expect_near(sink.collector.at(960, 540), x11test::bt601(rgb), where);
    }
    // The documented figure for #336699.
    scene->set_root_colour(0x336699);
    auto source = connect();
    CollectingSink sink;
    X11Error error;
    ASSERT_TRUE(source->start(config_for(*source), sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    source->stop();
    expect_near(sink.collector.at(100, 100), {95, 158, 102}, "#336699");
}

// Screens of 16 and 30 bits: the root's pixel value for each colour, and the colour a frame
// shows (the widened channels: 5 or 6 bits repeat their high bits, 10 keep their high 8).
TEST(X11SourceDepths, SixteenAndThirtyBitScreensAreCapturedInTheirColours) {
    struct Case {
        int depth;
        std::uint32_t pixel;
        std::uint32_t rgb;
    };
    const std::vector<Case> cases = {
        {16, 0xF800, 0xFF0000},     {16, 0x07E0, 0x00FF00},
        {16, 0x001F, 0x0000FF},     {16, 0x3333, 0x31659C},  // 6, 25, 19 of 31, 63, 31
        {30, 0x3FF00000, 0xFF0000}, {30, 0x000FFC00, 0x00FF00},
        {30, 0x000003FF, 0x0000FF}, {30, (0x33u << 22) | (0x66u << 12) | (0x99u << 2), 0x336699},
    };
    for (int depth : {16, 30}) {
        std::string error;
        auto server = Xvfb::start({640, 480, depth}, &error);
        ASSERT_TRUE(server) << error;
        auto scene = Scene::open(server->display());
        ASSERT_TRUE(scene);
        for (const auto& c : cases) {
            if (c.depth != depth) continue;
            scene->set_root_colour(c.pixel);
            X11Error connect_error;
            auto source = X11CaptureSource::connect(server->display().c_str(), &connect_error);
            ASSERT_TRUE(source) << connect_error.message;
            auto monitors = source->monitors();
            ASSERT_TRUE(monitors && !monitors->empty());
            X11StreamConfig config;
            config.monitor = monitors->front();
            config.width = 640;
            config.height = 480;
            config.shows_cursor = false;
            CollectingSink sink;
            X11Error start_error;
            ASSERT_TRUE(source->start(config, sink, &start_error)) << start_error.message;
            ASSERT_TRUE(sink.collector.wait_for_frames(0)) << depth;
            source->stop();
            char where[48];
            std::snprintf(where, sizeof where, "depth %d pixel %#x", depth, c.pixel);
            expect_near(sink.collector.at(0, 0), x11test::bt601(c.rgb), where);
            expect_near(sink.collector.at(639, 479), x11test::bt601(c.rgb), where);
        }
    }
}

TEST_F(X11SourceTest, ExcludedProcessWindowsAreBlackWhereVisibleOthersKeepTheirColour) {
    scene->set_root_colour(0x336699);
    auto foreign = x11test::ForeignWindow::open(server->display(), 100, 100, 400, 300, 0xFF0000);
    ASSERT_TRUE(foreign);
    // Our own window covers the foreign one's right part: that part shows ours.
    scene->add_window(400, 150, 300, 100, 0x00FF00);
    scene->add_window(1000, 500, 200, 200, 0x0000FF);

    auto source = connect();
    ASSERT_TRUE(source);
    auto apps = source->applications();
    bool listed = false;
    for (const auto& app : apps) {
        if (app.pid == foreign->pid()) {
            listed = true;
            EXPECT_EQ(app.name, "zv_x11_scene_window");
        }
    }
    EXPECT_TRUE(listed) << "the window's owner is an application";

    CollectingSink sink;
    X11StreamConfig config = config_for(*source);
    config.exclude_owner_pid = foreign->pid();
    X11Error error;
    ASSERT_TRUE(source->start(config, sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));

    const auto black = x11test::bt601(0x000000);
    expect_near(sink.collector.at(150, 150), black, "excluded window");
    expect_near(sink.collector.at(499, 399), black, "excluded window, last pixel");
    expect_near(sink.collector.at(450, 200), x11test::bt601(0x00FF00), "ours above it");
    expect_near(sink.collector.at(1100, 600), x11test::bt601(0x0000FF), "ours elsewhere");
    expect_near(sink.collector.at(50, 50), x11test::bt601(0x336699), "root");
    expect_near(sink.collector.at(500, 400), x11test::bt601(0x336699), "just outside");

    // The excluded window moves: the black follows it and the old place shows the root.
    const std::size_t before = sink.collector.frames();
    xcb_connection_t* c = scene->connection();
    (void)c;
    foreign.reset();  // gone: nothing is black any more
    ASSERT_TRUE(sink.collector.wait_for_frames(before));
    EXPECT_TRUE(sink.collector.wait_until(
        [&] { return std::abs(sink.collector.at(150, 150).y - x11test::bt601(0x336699).y) <= 1; }));
    source->stop();
    expect_near(sink.collector.at(150, 150), x11test::bt601(0x336699), "after the window went");
}

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto reply = own_reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

void sync(xcb_connection_t* c) {
    (void)own_reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

TEST_F(X11SourceTest, WindowWhosePidIsSetAfterItShowsIsBlackedOutFromThen) {
    // A client window (WM_STATE, as a window manager marks it) of no process the server names,
    // on the root or framed one level down; it says its process only once it is on the screen.
    const std::int32_t named = 4'000'000;  // no process of the server's, only the property
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    xcb_connection_t* c = scene->connection();
    const xcb_atom_t wm_state = atom(c, "WM_STATE");
    const xcb_atom_t net_wm_pid = atom(c, "_NET_WM_PID");
    const std::uint32_t green = 0x00FF00;
    const auto black = x11test::bt601(0x000000);
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed client" : "client on the root");
        scene->set_root_colour(0x336699);
        const xcb_window_t top = scene->add_window(300, 200, 400, 300, green);
        xcb_window_t client = top;
        if (framed) {
            client = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, client, top, 10, 10, 380, 280, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL, &green);
            xcb_map_window(c, client);
        }
        const std::uint32_t normal_state[] = {1, XCB_NONE};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, wm_state, wm_state, 32, 2,
                            normal_state);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_CLIENT_MACHINE,
                            XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(std::strlen(host.nodename)), host.nodename);
        sync(c);

        auto source = connect();
        ASSERT_TRUE(source);
        CollectingSink sink;
        X11StreamConfig config = config_for(*source);
        config.exclude_owner_pid = named;
        X11Error error;
        ASSERT_TRUE(source->start(config, sink, &error)) << error.message;
        ASSERT_TRUE(sink.collector.wait_for_frames(0));
        expect_near(sink.collector.at(500, 350), x11test::bt601(green), "not named yet");

        auto set_pid = [&](std::int32_t pid) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, net_wm_pid, XCB_ATOM_CARDINAL, 32,
                                1, &pid);
            sync(c);
        };
        set_pid(named);
        EXPECT_TRUE(sink.collector.wait_until([&] {
            return std::abs(sink.collector.at(500, 350).y - black.y) <= 1;
        })) << "black once it names the process";
        expect_near(sink.collector.at(100, 100), x11test::bt601(0x336699), "the root");

        set_pid(named + 1);
        EXPECT_TRUE(sink.collector.wait_until([&] {
            return std::abs(sink.collector.at(500, 350).y - x11test::bt601(green).y) <= 1;
        })) << "shown again once it names another";
        source->stop();
        xcb_destroy_window(c, top);
        sync(c);
    }
}

TEST_F(X11SourceTest, PointerIsDrawnWhereXTestPutIt) {
    scene->set_root_colour(0x000000);
    scene->set_square_cursor(16, 0xFFFFFF);
    scene->move_pointer(700, 300);
    auto source = connect();
    ASSERT_TRUE(source);
    CollectingSink sink;
    X11StreamConfig config = config_for(*source);
    config.shows_cursor = true;
    X11Error error;
    ASSERT_TRUE(source->start(config, sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    // The server may take XTest's motion in after its reply to our sync: then a second frame
    // follows with the pointer moved.
    const int white = x11test::bt601(0xFFFFFF).y;
    auto shows_pointer_at = [&](int x, int y) {
        return sink.collector.wait_until(
            [&] { return std::abs(sink.collector.at(x, y).y - white) <= 1; }, 2s);
    };
    EXPECT_TRUE(shows_pointer_at(700, 300));
    expect_near(sink.collector.at(700, 300), x11test::bt601(0xFFFFFF), "at the hot spot");
    expect_near(sink.collector.at(694, 294), x11test::bt601(0xFFFFFF), "inside the square");
    expect_near(sink.collector.at(720, 300), x11test::bt601(0x000000), "beside it");

    // Moving it alone, without anything drawn, gives a new frame with the pointer there.
    const std::size_t before = sink.collector.frames();
    scene->move_pointer(200, 900);
    ASSERT_TRUE(sink.collector.wait_for_frames(before));
    EXPECT_TRUE(shows_pointer_at(200, 900));
    source->stop();
    expect_near(sink.collector.at(200, 900), x11test::bt601(0xFFFFFF), "moved");
    expect_near(sink.collector.at(700, 300), x11test::bt601(0x000000), "old place");
}

TEST_F(X11SourceTest, StaticScreenGivesNoNewFramesAndAChangeGivesOne) {
    scene->set_root_colour(0x336699);
    auto source = connect();
    ASSERT_TRUE(source);
    CollectingSink sink;
    X11Error error;
    ASSERT_TRUE(source->start(config_for(*source, 0, 0, 60), sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    EXPECT_TRUE(stays_for([&] { return sink.collector.frames() == 1u; }, 400ms))
        << "nothing changed";

    scene->set_root_colour(0xFFFFFF);
    ASSERT_TRUE(sink.collector.wait_for_frames(1));
    EXPECT_TRUE(stays_for([&] { return sink.collector.frames() == 2u; }, 300ms))
        << "one change, one frame";
    expect_near(sink.collector.at(10, 10), x11test::bt601(0xFFFFFF), "the new colour");
    source->stop();
}

TEST_F(X11SourceTest, FramesBuiltFromChangedPartsEqualAFreshCapture) {
    // A running capture fetches and converts only what changed; after changes of every kind,
    // its last frame must be the bytes a new capture of the same screen gives.
    scene->set_root_colour(0x336699);
    scene->set_square_cursor(12, 0xFFFFFF);
    auto foreign = x11test::ForeignWindow::open(server->display(), 300, 300, 200, 150, 0xFF0000);
    ASSERT_TRUE(foreign);
    const xcb_window_t ours = scene->add_window(100, 100, 300, 200, 0x00FF00);
    for (auto [width, height] : {std::pair{0, 0}, std::pair{1280, 720}}) {
        auto running = connect();
        ASSERT_TRUE(running);
        CollectingSink sink;
        X11StreamConfig config = config_for(*running, width, height, 60);
        config.shows_cursor = true;
        config.exclude_owner_pid = foreign->pid();
        X11Error error;
        ASSERT_TRUE(running->start(config, sink, &error));
        ASSERT_TRUE(sink.collector.wait_for_frames(0));
        auto change = [&](const char* what, const auto& action) {
            const std::size_t before = sink.collector.frames();
            action();
            EXPECT_TRUE(sink.collector.wait_for_frames(before, 2s)) << what;
            std::this_thread::sleep_for(60ms);
        };
        change("pointer moved",
               [&] { scene->move_pointer(310, 310); });  // over the excluded window
        change("colour changed", [&] { scene->set_window_colour(ours, 0x0000FF); });
        change("window moved", [&] { scene->move_window(ours, 350, 250); });  // over the excluded
        change("pointer moved away", [&] { scene->move_pointer(1500, 900); });
        change("window lowered", [&] { scene->lower_window(ours); });
        running->stop();

        auto fresh = connect();
        CollectingSink once;
        ASSERT_TRUE(fresh->start(config, once, &error));
        ASSERT_TRUE(once.collector.wait_for_frames(0));
        fresh->stop();
        EXPECT_TRUE(sink.collector.last_frame() == once.collector.last_frame())
            << "at " << config.width << "x" << config.height;
        // The scene as it was, for the next size.
        scene->move_window(ours, 100, 100);
        scene->raise_window(ours);
        scene->set_window_colour(ours, 0x00FF00);
    }
}

TEST_F(X11SourceTest, LoneChangeAfterAQuietSecondIsDeliveredAtOnceNotAtTheNextSlot) {
    auto source = connect();
    ASSERT_TRUE(source);
    CollectingSink sink;
    X11StreamConfig config = config_for(*source, 640, 360, 1);
    config.shows_cursor = true;
    scene->move_pointer(1500, 900);
    X11Error error;
    ASSERT_TRUE(source->start(config, sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    // At 1 fps a change waiting for the next slot waits 500 ms on average and up to 1 s; one
    // taken at once comes in a few milliseconds (tens under ThreadSanitizer on a loaded
    // machine). A click as the input helper sends it comes first: the pointer put where it
    // already is.
    std::vector<double> delays;
    for (std::uint32_t colour : {0x112233u, 0x445566u, 0x778899u, 0xAABBCCu, 0xDDEEFFu}) {
        std::this_thread::sleep_for(1200ms);  // the quiet spell, longer than an interval
        const std::size_t before = sink.collector.frames();
        const auto t0 = std::chrono::steady_clock::now();
        scene->move_pointer(1500, 900);
        scene->set_root_colour(colour);
        ASSERT_TRUE(sink.collector.wait_for_frames(before));
        delays.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    source->stop();
    for (double delay : delays) EXPECT_LT(delay, 300.0) << "ms from the change to its frame";
}

TEST_F(X11SourceTest, FrameRateIsPacedOnAnAbsoluteSchedule) {
    auto source = connect();
    ASSERT_TRUE(source);
    // A screen that changes far faster than the capture rate.
    FastPainter painter(*scene);
    ASSERT_TRUE(painter.running());
    CollectingSink sink;
    X11Error error;
    ASSERT_TRUE(source->start(config_for(*source, 640, 360, 20), sink, &error));
    std::this_thread::sleep_for(3s);
    source->stop();

    const auto stamps = sink.collector.timestamps();
    ASSERT_GE(stamps.size(), 2u);
    const double span = stamps.back() - stamps.front();
    const double rate = static_cast<double>(stamps.size() - 1) / span;
    EXPECT_NEAR(rate, 20.0, 2.0) << stamps.size() << " frames over " << span << " s";
    EXPECT_NEAR(static_cast<double>(stamps.size()), 60.0, 6.0);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_GE(stamps[i] - stamps[i - 1], 0.050 - 0.002) << "never faster than the rate, " << i;
    }
    EXPECT_EQ(sink.collector.width(), 640);
    EXPECT_EQ(sink.collector.height(), 360);
}

TEST_F(X11SourceTest, AFrameLongerThanASlotDoesNotMoveTheSlotsAfterIt) {
    // One frame whose delivery takes one and a half intervals: the frame after it comes late,
    // and the frames after that come back to the slots they had before, rather than keeping
    // the delay (every such frame would cost the rest of the stream part of a frame).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Under a sanitizer each frame's own grab and conversion take a large and uneven part of
    // the interval, and the frames after a long one still come up to 23 ms off their slots:
    // the slots hold only where a frame's work is short beside the interval.
    GTEST_SKIP() << "frame timing under a sanitizer";
#endif
    auto source = connect();
    ASSERT_TRUE(source);
    FastPainter painter(*scene);
    ASSERT_TRUE(painter.running());
    const double interval = 0.050;
    const std::size_t slow_frame = 10;
    class SlowOnceSink : public CollectingSink {
    public:
        explicit SlowOnceSink(std::size_t slow) : slow_(slow) {}
        void frame_ready(X11Frame& frame) override {
            CollectingSink::frame_ready(frame);
            if (++count_ == slow_) std::this_thread::sleep_for(75ms);
        }

    private:
        const std::size_t slow_;
        std::size_t count_ = 0;
    } sink(slow_frame);
    X11Error error;
    ASSERT_TRUE(source->start(config_for(*source, 640, 360, 20), sink, &error));
    ASSERT_TRUE(sink.collector.wait_until([&] { return sink.collector.frames() >= 70; }, 20s));
    source->stop();

    // Where in the interval the frames fall, against the first: the median of a run of frames.
    const auto stamps = sink.collector.timestamps();
    auto phase = [&](std::size_t from, std::size_t to) {
        std::vector<double> offsets;
        for (std::size_t i = from; i < to; ++i) {
            const double off = std::fmod(stamps[i] - stamps[1], interval);
            offsets.push_back(off > interval / 2 ? off - interval : off);
        }
        std::sort(offsets.begin(), offsets.end());
        return offsets[offsets.size() / 2];
    };
    // A painter starved by a loaded machine makes quiet spells of its own, after which the
    // slots rightly start again: compare the runs of frames next to the slow one, each up to
    // the nearest other gap of more than one and a half intervals.
    const auto gap_after = [&](std::size_t i) {
        return stamps[i + 1] - stamps[i] > 1.5 * interval;
    };
    std::size_t first = 1;
    for (std::size_t i = 1; i + 1 < slow_frame; ++i) {
        if (gap_after(i)) first = i + 1;
    }
    std::size_t last = slow_frame + 1;
    while (last + 1 < stamps.size() && last < 70 && !gap_after(last)) ++last;
    ASSERT_GE(slow_frame - first, 3u) << "the painter stalled before the slow frame";
    ASSERT_GE(last - (slow_frame + 1), 5u) << "the painter stalled after the slow frame";
    const double before = phase(first, slow_frame);
    const double after = phase(slow_frame + 1, last);
    EXPECT_LT(std::abs(after - before), 0.010)
        << "the slots moved by " << (after - before) * 1e3 << " ms after the slow frame";
}

TEST_F(X11SourceTest, RemovedMonitorStopsTheStream) {
    ASSERT_TRUE(scene->add_monitor("ZV-TMP", 0, 0, 640, 480));
    auto source = connect();
    ASSERT_TRUE(source);
    X11StreamConfig config = config_for(*source);
    const auto monitors = source->monitors();
    ASSERT_TRUE(monitors);
    for (const auto& monitor : *monitors) {
        if (monitor.name == "ZV-TMP") config.monitor = monitor;
    }
    ASSERT_EQ(config.monitor.name, "ZV-TMP");
    config.width = 640;
    config.height = 480;
    CollectingSink sink;
    X11Error error;
    ASSERT_TRUE(source->start(config, sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    ASSERT_TRUE(scene->delete_monitor("ZV-TMP"));
    ASSERT_TRUE(sink.collector.wait_for_stop());
    EXPECT_EQ(sink.collector.stops(), std::vector<std::string>{"5 captured monitor removed"});
    source->stop();
}

TEST_F(X11SourceTest, ServerKilledMidCaptureStopsTheStreamAndTheNextConnectFails) {
    auto source = connect();
    ASSERT_TRUE(source);
    CollectingSink sink;
    X11Error error;
    ASSERT_TRUE(source->start(config_for(*source), sink, &error));
    ASSERT_TRUE(sink.collector.wait_for_frames(0));
    const std::string display = server->display();
    server->kill();
    ASSERT_TRUE(sink.collector.wait_for_stop());
    EXPECT_EQ(sink.collector.stops(), std::vector<std::string>{"4 X server connection lost"});
    source->stop();

    EXPECT_FALSE(X11CaptureSource::connect(display.c_str(), &error));
    EXPECT_EQ(error.code, X11ErrorCode::CannotConnect);
    EXPECT_EQ(error.message, "cannot connect to X server " + display);
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

TEST_F(X11SourceTest, RepeatedStartsAndStopsWithFramesInFlightLeaveNothingBehind) {
    const xcb_window_t window = scene->add_window(0, 0, 64, 64, 0);
    std::atomic<bool> drawing{true};
    auto painter = Scene::open(server->display());
    ASSERT_TRUE(painter);
    std::thread paint([&] {
        std::uint32_t colour = 0;
        while (drawing.load()) {
            painter->set_window_colour(window, colour += 0x010203);
            std::this_thread::sleep_for(1ms);
        }
    });
    const std::size_t descriptors = open_descriptors();
    std::size_t frames = 0;
    for (int i = 0; i < 200; ++i) {
        auto source = connect();
        ASSERT_TRUE(source);
        CollectingSink sink;
        X11Error error;
        ASSERT_TRUE(source->start(config_for(*source, 1280, 720, 60), sink, &error));
        if (i % 20 == 0) {
            ASSERT_TRUE(sink.collector.wait_for_frames(0));
        }
        source->stop();
        frames += sink.collector.frames();
    }
    drawing.store(false);
    paint.join();
    EXPECT_GE(frames, 10u);
    // A stream's thread lets go of its connection once its loop has ended, which may be just
    // after stop returns; the library joins its tasks before it may be unloaded.
    EXPECT_TRUE(LibraryTasks::shared().join_all(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
}  // namespace zv::x11
