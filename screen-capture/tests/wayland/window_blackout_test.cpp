#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "window_blackout.h"

namespace zv::wlroots {
namespace {

using Rects = std::vector<PixelRect>;

TEST(WindowBlackout, TheProcesssVisibleWindowsAndTitlesOnThisOutput) {
    SwayWindow tiled{1, 42, "a", {0, 0, 640, 720}, {0, 0, 640, 20}, "HEADLESS-1", true};
    SwayWindow hidden{2, 42, "a", {0, 0, 640, 720}, {}, "HEADLESS-1", false};
    SwayWindow other{3, 7, "b", {640, 0, 640, 720}, {}, "HEADLESS-1", true};
    // Held by the second output's tree, reaching into the first.
    SwayWindow floating{4, 42, "a", {1200, 100, 200, 100}, {}, "HEADLESS-2", true};
    const OutputPlacement scaled{{0, 0, 640, 360}, 1280, 720};  // scale 2
    EXPECT_EQ(excluded_parts({tiled, hidden, other, floating}, 42, {{0, 0, 1280, 720}, 1280, 720}),
              (Rects{{0, 0, 640, 720}, {0, 0, 640, 20}, {1200, 100, 80, 100}}));
    EXPECT_EQ(excluded_parts({tiled}, 42, scaled), (Rects{{0, 0, 1280, 720}, {0, 0, 1280, 40}}));
    EXPECT_EQ(excluded_parts({other}, 42, scaled), Rects{});
}

// Looks in a row: when, what each saw (nullopt: nothing new), what is painted, and whether the
// next copy must be whole. A place no longer seen stays painted for a while after the look.
TEST(WindowBlackout, APlaceLeftStaysPaintedAWhileThenAWholeCopyFollows) {
    const PixelRect a{0, 0, 10, 10};
    const PixelRect b{20, 0, 10, 10};
    const PixelRect c{40, 0, 10, 10};
    struct Look {
        int at_ms;
        std::optional<Rects> fresh;
        Rects painted;
        bool whole;
    };
    static_assert(BlackoutPlan::LEAVING == std::chrono::milliseconds(400));
    const Look looks[] = {
        {0, Rects{a}, {a}, false},
        {33, Rects{a}, {a}, false},
        {66, Rects{b}, {b, a}, true},       // moved: the old place too, until 466
        {100, std::nullopt, {b, a}, true},  // nothing new: the same
        {300, Rects{b, c}, {b, c, a}, true},
        {466, Rects{}, {b, c}, true},  // the first place goes; both others leave now
        {865, std::nullopt, {b, c}, true},
        {866, std::nullopt, {}, true},
        {900, std::nullopt, {}, false},
    };
    BlackoutPlan plan;
    const auto origin = BlackoutPlan::Clock::time_point{} + std::chrono::hours(1);
    for (const Look& look : looks) {
        const auto now = origin + std::chrono::milliseconds(look.at_ms);
        EXPECT_EQ(plan.next(look.fresh ? &*look.fresh : nullptr, now), look.painted)
            << "look at " << look.at_ms;
        EXPECT_EQ(plan.wants_whole_copy(), look.whole) << "look at " << look.at_ms;
    }
}

// Each case's union covers exactly the pixels its rectangles cover, once.
TEST(WindowBlackout, UnionCoversEveryPixelOnceAndMergesBands) {
    struct Case {
        Rects in;
        Rects out;
    };
    const Rects crowd(999, PixelRect{10, 10, 48, 32});
    const Case cases[] = {
        {{}, {}},
        {{{0, 0, 0, 5}}, {}},
        {crowd, {{10, 10, 48, 32}}},
        {{{0, 0, 10, 10}, {2, 2, 3, 3}}, {{0, 0, 10, 10}}},
        {{{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 10, 5}, {0, 5, 15, 5}, {5, 10, 10, 5}}},
        {{{20, 0, 10, 10}, {0, 0, 10, 10}}, {{0, 0, 10, 10}, {20, 0, 10, 10}}},
        {{{0, 5, 10, 5}, {0, 0, 10, 5}}, {{0, 0, 10, 10}}},
        {{{0, 0, 10, 10}, {0, 20, 10, 10}}, {{0, 0, 10, 10}, {0, 20, 10, 10}}},
    };
    RectUnion rect_union;
    int i = 0;
    for (const Case& c : cases) EXPECT_EQ(rect_union.of(c.in), c.out) << "case " << i++;

    std::mt19937 random(7);
    std::uniform_int_distribution<int> at(-5, 60);
    std::uniform_int_distribution<int> side(0, 25);
    for (int round = 0; round < 200; ++round) {
        Rects in(static_cast<std::size_t>(round % 17));
        for (PixelRect& r : in) r = {at(random), at(random), side(random), side(random)};
        std::map<std::pair<int, int>, int> want, got;
        for (const PixelRect& r : in) {
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) want[{x, y}] = 1;
        }
        const Rects& out = rect_union.of(in);
        for (const PixelRect& r : out) {
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) ++got[{x, y}];
        }
        EXPECT_EQ(got, want) << "round " << round;
        EXPECT_TRUE(std::is_sorted(
            out.begin(), out.end(),
            [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); }))
            << "round " << round;
    }
}

TEST(WindowBlackout, UnderTheBlackoutTellsAChangeThereAndOnlyThere) {
    for (const bool inverted : {false, true}) {
        std::vector<std::uint8_t> pixels(40 * 30 * 4, 0x55);
        const XrgbImage image{pixels.data(), 40 * 4, 40, 30, inverted};
        const Rects rects{{5, 2, 10, 4}, {0, 20, 40, 3}};
        UnderBlackout under;
        EXPECT_FALSE(under.same(image, rects)) << "nothing taken yet";
        under.take(image, rects);
        EXPECT_TRUE(under.same(image, rects));
        EXPECT_FALSE(under.same(image, {{5, 2, 10, 4}}));
        const int row = inverted ? 30 - 1 - 3 : 3;                // picture row 3, inside the first
        pixels[static_cast<std::size_t>(row * 40 + 30) * 4] = 1;  // column 30: outside
        EXPECT_TRUE(under.same(image, rects)) << inverted;
        pixels[static_cast<std::size_t>(row * 40 + 7) * 4] = 1;
        EXPECT_FALSE(under.same(image, rects)) << inverted;
    }
}

// A stand-in for sway's IPC socket: answers subscriptions, version requests and get_tree with
// the tree it is given, counts the get_tree requests, and writes the events it is told to
// before its next answer on each subscribed connection, as sway does.
class FakeSwayIpc {
public:
    FakeSwayIpc() {
        char dir_template[] = "/tmp/zv-fake-sway-XXXXXX";
        dir_ = mkdtemp(dir_template);
        path_ = dir_ + "/ipc.sock";
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSwayIpc() {
        stop_ = true;
        thread_.join();
        for (const auto& [fd, client] : clients_) ::close(fd);
        ::close(listen_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }
    void set_tree(std::string tree) {
        std::lock_guard lock(mutex_);
        tree_ = std::move(tree);
    }
    void send_event() {
        std::lock_guard lock(mutex_);
        for (auto& [fd, client] : clients_) {
            if (client.subscribed) ++client.events;
        }
    }
    void refuse_trees(bool refuse) { refuse_ = refuse; }
    int trees() const { return trees_; }

private:
    struct Client {
        std::string in;
        bool subscribed = false;
        int events = 0;
    };
    static void write_message(int fd, std::uint32_t type, const std::string& body) {
        std::string message = "i3-ipc";
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(body.size()), type};
        message.append(reinterpret_cast<const char*>(header), sizeof header);
        message += body;
        (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }
    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (const auto& [fd, client] : clients_) fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                std::lock_guard lock(mutex_);
                clients_[::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)] = {};
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0) handle(fds[i].fd);
            }
        }
    }
    void handle(int fd) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            ::close(fd);
            clients_.erase(fd);
            return;
        }
        Client& client = clients_[fd];
        client.in.append(buffer, static_cast<std::size_t>(n));
        while (client.in.size() >= 14) {
            std::uint32_t length = 0, type = 0;
            std::memcpy(&length, client.in.data() + 6, 4);
            std::memcpy(&type, client.in.data() + 10, 4);
            if (client.in.size() < 14 + length) break;
            client.in.erase(0, 14 + length);
            for (; client.events > 0; --client.events) {
                write_message(fd, 0x80000003u, R"({"change": "new"})");
            }
            if (type == 2) {
                client.subscribed = true;
                write_message(fd, 2, R"({"success": true})");
            } else if (type == 7) {
                write_message(fd, 7, R"({"major": 1})");
            } else if (type == 4) {
                if (refuse_) {
                    ::close(fd);
                    clients_.erase(fd);
                    return;
                }
                ++trees_;
                write_message(fd, 4, tree_);
            }
        }
    }

    std::string dir_;
    std::string path_;
    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> refuse_{false};
    std::atomic<int> trees_{0};
    std::mutex mutex_;
    std::map<int, Client> clients_;  // guarded by mutex_
    std::string tree_;               // guarded by mutex_
    std::thread thread_;
};

std::string tree_with_window(int x, int y) {
    return R"({"id": 1, "type": "root", "nodes": [{"id": 2, "type": "output", "name": "HEADLESS-1",
      "nodes": [{"id": 3, "type": "workspace", "nodes": [], "floating_nodes": [
        {"id": 4, "type": "floating_con", "pid": 42, "visible": true,
         "rect": {"x": )" +
           std::to_string(x) + R"(, "y": )" + std::to_string(y) +
           R"(, "width": 20, "height": 20}}]}]}]})";
}

// The kept window list: sway's tree is read for the first copy, then only after an event, a
// change under the black-out, a move of the output, or a second without a look; a copy whose
// places cannot be read is held back.
TEST(WindowBlackout, TheTreeIsReadOnlyWhenSomethingMayHaveMovedAWindow) {
    FakeSwayIpc sway;
    sway.set_tree(tree_with_window(10, 10));
    WindowBlackout blackout(42, sway.path());
    std::vector<std::uint8_t> pixels(100 * 100 * 4);
    const XrgbImage image{pixels.data(), 400, 100, 100, false};
    // A fresh copy: the background, and the window's own pixels where it is.
    int window_x = 10;
    std::uint8_t window_shade = 200;
    const auto copy = [&] {
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                const bool in = x >= window_x && x < window_x + 20 && y >= 10 && y < 30;
                pixels[static_cast<std::size_t>(y * 100 + x) * 4] =
                    in ? window_shade : static_cast<std::uint8_t>(x + y);
            }
        }
    };
    const auto black_at = [&](int x, int y) {
        return pixels[static_cast<std::size_t>(y * 100 + x) * 4] == 0;
    };
    OutputPlacement placement{{0, 0, 100, 100}, 100, 100};
    auto now = WindowBlackout::Clock::time_point{} + std::chrono::hours(1);
    const auto paint = [&] {
        copy();
        return blackout.paint(image, 0, placement, now);
    };
    const auto step = std::chrono::milliseconds(33);

    EXPECT_FALSE(paint().hold);
    EXPECT_EQ(sway.trees(), 1);
    EXPECT_TRUE(black_at(15, 15));
    EXPECT_FALSE(black_at(50, 15));
    for (int i = 0; i < 5; ++i) {
        now += step;
        EXPECT_FALSE(paint().hold);
    }
    EXPECT_EQ(sway.trees(), 1) << "still copies read no tree";

    window_shade = 100;  // the window draws something new where it is
    now += step;
    paint();
    EXPECT_EQ(sway.trees(), 2);
    EXPECT_TRUE(black_at(15, 15));

    // Moved without an event (a floating move in sway 1.7): the place it left changes.
    window_x = 50;
    sway.set_tree(tree_with_window(50, 10));
    now += step;
    EXPECT_TRUE(paint().whole_next);
    EXPECT_EQ(sway.trees(), 3);
    EXPECT_TRUE(black_at(55, 15));
    EXPECT_TRUE(black_at(15, 15)) << "the old place for a while";
    now += step;
    paint();
    EXPECT_EQ(sway.trees(), 3);
    EXPECT_TRUE(black_at(55, 15));
    EXPECT_TRUE(black_at(15, 15));
    now += BlackoutPlan::LEAVING;
    EXPECT_TRUE(paint().whole_next);
    EXPECT_EQ(sway.trees(), 3);
    EXPECT_TRUE(black_at(55, 15));
    EXPECT_FALSE(black_at(15, 15));

    sway.send_event();
    now += step;
    paint();
    EXPECT_EQ(sway.trees(), 4) << "after an event";

    placement.logical.x = 0;
    placement.logical.width = 50;  // scale 2
    now += step;
    paint();
    EXPECT_EQ(sway.trees(), 5) << "after the output changed";
    placement.logical.width = 100;
    now += step;
    paint();
    EXPECT_EQ(sway.trees(), 6);

    now += WindowBlackout::LOOK_AT_LEAST_EVERY;
    paint();
    EXPECT_EQ(sway.trees(), 7) << "after a second without a look";

    sway.refuse_trees(true);
    sway.send_event();
    now += step;
    EXPECT_TRUE(paint().hold);
    now += step;
    EXPECT_TRUE(paint().hold) << "still not known";
    sway.refuse_trees(false);
    now += step;
    EXPECT_FALSE(paint().hold);
    EXPECT_EQ(sway.trees(), 8);
    EXPECT_TRUE(black_at(55, 15));
}

}  // namespace
}  // namespace zv::wlroots
