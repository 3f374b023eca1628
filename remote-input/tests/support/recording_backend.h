// Test double for InputBackend: records every call with its arguments as one line of text and
// answers with scripted results. Thread-safe, so a test thread may read the record while
// another thread drives the backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/keys.h"
#include "protocol/messages.h"
#include "protocol/number_text.h"
#include "service/backend.h"
#include "service/clock.h"

namespace zv::test {

inline std::string num(double v) {
    std::string out;
    append_shortest(out, v);
    return out;
}

// "display 2 (1440,0 1920x1080 @1)": all of a DisplayInfo, so tests see which record was used.
inline std::string describe(const DisplayInfo& d) {
    return "display " + std::to_string(d.id) + " (" + num(d.bounds.left) + "," + num(d.bounds.top) +
           " " + num(d.bounds.width) + "x" + num(d.bounds.height) + " @" + num(d.scale) + ")";
}

// An injection of one slice that makes the whole call: the double has nothing to slice.
class OneSlice final : public Injection {
public:
    explicit OneSlice(std::function<InjectStatus()> call) : call_(std::move(call)) {}
    bool post_slice() override {
        if (call_) status_ = std::exchange(call_, nullptr)();
        return false;
    }
    InjectStatus status() const override { return status_; }

private:
    std::function<InjectStatus()> call_;
    InjectStatus status_ = InjectStatus::Ok;
};

inline std::unique_ptr<Injection> one_slice(std::function<InjectStatus()> call) {
    return std::make_unique<OneSlice>(std::move(call));
}

class RecordingBackend : public InputBackend {
public:
    // Scripted results; change them at any time.
    void set_permission(bool ok) {
        with_lock([&] { permission_ = ok; });
    }
    void set_displays(std::vector<DisplayInfo> displays) {
        with_lock([&] { displays_ = std::move(displays); });
    }
    void set_status(InjectStatus status) {
        with_lock([&] { status_ = status; });
    }
    void set_stuck_count(std::size_t count) {
        with_lock([&] { stuck_ = count; });
    }
    void set_selftest_error(std::optional<std::string> error) {
        with_lock([&] { selftest_error_ = std::move(error); });
    }

    // Runs inside list_displays, after the call is recorded, with no lock held; lets a test
    // act in the middle of a request (for example start a competing session).
    void set_on_list_displays(std::function<void()> hook) {
        with_lock([&] { on_list_displays_ = std::move(hook); });
    }

    std::vector<std::string> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    void forget_calls() {
        with_lock([&] { calls_.clear(); });
    }

    bool permission_ok() override { return answer("permission_ok", permission_); }
    std::vector<DisplayInfo> list_displays() override {
        std::vector<DisplayInfo> result = answer("list_displays", displays_);
        std::function<void()> hook;
        with_lock([&] { hook = on_list_displays_; });
        if (hook) hook();
        return result;
    }
    void set_lock(bool on) override { record(std::string("set_lock ") + (on ? "on" : "off")); }
    InjectStatus inject_mouse_move(const DisplayInfo& display, double x, double y,
                                   ModMask mods) override {
        return answer("inject_mouse_move " + describe(display) + " x=" + num(x) + " y=" + num(y) +
                          " mods=" + std::to_string(mods),
                      status_);
    }
    InjectStatus inject_mouse_button(const DisplayInfo& display, MouseButton button, bool down,
                                     double x, double y, ModMask mods) override {
        return answer("inject_mouse_button " + describe(display) + " " +
                          std::string(wire_name(button)) + (down ? " down" : " up") +
                          " x=" + num(x) + " y=" + num(y) + " mods=" + std::to_string(mods),
                      status_);
    }
    InjectStatus inject_wheel(const DisplayInfo& display, WheelDirection direction,
                              std::int32_t notches, double x, double y, ModMask mods) override {
        return answer("inject_wheel " + describe(display) + " " +
                          std::string(wire_name(direction)) +
                          " notches=" + std::to_string(notches) + " x=" + num(x) + " y=" + num(y) +
                          " mods=" + std::to_string(mods),
                      status_);
    }
    InjectStatus inject_key(Key key, bool down, ModMask mods) override {
        return answer("inject_key " + std::string(key_wire_name(key)) + (down ? " down" : " up") +
                          " mods=" + std::to_string(mods),
                      status_);
    }
    // Neither is sliced: the whole call is the one slice, recorded when it runs.
    std::unique_ptr<Injection> start_text(const std::string& text) override {
        return one_slice([this, text] { return answer("inject_text " + text, status_); });
    }
    std::unique_ptr<Injection> start_sync_state(const std::vector<Key>& pressed,
                                                ModMask mods) override {
        std::string keys;
        for (Key k : pressed) keys += (keys.empty() ? "" : ",") + std::string(key_wire_name(k));
        return one_slice([this, keys, mods] {
            return answer("sync_state [" + keys + "] mods=" + std::to_string(mods), status_);
        });
    }
    void reset_input_state() override { record("reset_input_state"); }
    void note_activity() override { record("note_activity"); }
    std::size_t release_stuck_buttons(Duration older_than) override {
        return answer("release_stuck_buttons " + std::to_string(older_than.count()) + "ns", stuck_);
    }
    std::optional<std::string> selftest_mouse_move() override {
        return answer("selftest_mouse_move", selftest_error_);
    }
    void watch_lock() override { record("watch_lock"); }
    // Answered, not recorded.
    std::optional<std::string> lock_warning() override {
        std::lock_guard guard(lock_);
        return lock_warning_;
    }
    void set_lock_warning(std::optional<std::string> warning) {
        with_lock([&] { lock_warning_ = std::move(warning); });
    }

private:
    template <typename F>
    void with_lock(F&& f) {
        std::lock_guard guard(lock_);
        f();
    }
    void record(std::string call) {
        with_lock([&] { calls_.push_back(std::move(call)); });
    }
    template <typename T>
    T answer(std::string call, const T& scripted) {
        std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
        return scripted;
    }

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    bool permission_ = true;
    std::vector<DisplayInfo> displays_;
    InjectStatus status_ = InjectStatus::Ok;
    std::size_t stuck_ = 0;
    std::optional<std::string> selftest_error_;
    std::optional<std::string> lock_warning_;
    std::function<void()> on_list_displays_;
};

}  // namespace zv::test
