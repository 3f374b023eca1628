// Test double for the process-level tests: records each backend call by name (with the lock
// flag for set_lock) and answers with scripted results. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input.h"

namespace zv::test {

class CallRecorder : public InputBackend {
public:
    void set_permission(bool ok) { with([&] { permission_ = ok; }); }
    void set_displays(std::vector<DisplayInfo> displays) {
        with([&] { displays_ = std::move(displays); });
    }
    void set_stuck_count(std::size_t count) { with([&] { stuck_ = count; }); }
    void set_selftest_error(std::optional<std::string> error) {
        with([&] { selftest_error_ = std::move(error); });
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    void forget_calls() { with([&] { calls_.clear(); }); }

    bool permission_ok() override { return answer("permission_ok", permission_); }
    std::vector<DisplayInfo> list_displays() override { return answer("list_displays", displays_); }
    void set_lock(bool on) override { record(on ? "set_lock(true)" : "set_lock(false)"); }
    InjectStatus inject_mouse_move(const DisplayInfo&, double, double, ModMask) override {
        return answer("inject_mouse_move", InjectStatus::Ok);
    }
    InjectStatus inject_mouse_button(const DisplayInfo&, MouseButton, bool, double, double,
                                     ModMask) override {
        return answer("inject_mouse_button", InjectStatus::Ok);
    }
    InjectStatus inject_wheel(const DisplayInfo&, WheelDirection, std::int32_t, double, double,
                              ModMask) override {
        return answer("inject_wheel", InjectStatus::Ok);
    }
    InjectStatus inject_key(Key, bool down, ModMask) override {
        return answer(down ? "inject_key(down)" : "inject_key(up)", InjectStatus::Ok);
    }
    InjectStatus inject_text(const std::string&) override {
        return answer("inject_text", InjectStatus::Ok);
    }
    InjectStatus sync_state(const std::vector<Key>&, ModMask) override {
        return answer("sync_state", InjectStatus::Ok);
    }
    void reset_input_state() override { record("reset_input_state"); }
    void note_activity() override { record("note_activity"); }
    std::size_t release_stuck_buttons(Duration) override {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.emplace_back("release_stuck_buttons");
        return std::exchange(stuck_, 0);
    }
    std::optional<std::string> selftest_mouse_move() override {
        return answer("selftest_mouse_move", selftest_error_);
    }

private:
    template <typename F>
    void with(F&& f) {
        std::lock_guard<std::mutex> guard(lock_);
        f();
    }
    void record(std::string call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
    }
    template <typename T>
    T answer(std::string call, const T& value) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
        return value;
    }

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    bool permission_ = true;
    std::vector<DisplayInfo> displays_{DisplayInfo{1, Rect{0, 0, 1440, 900}, 2.0}};
    std::size_t stuck_ = 0;
    std::optional<std::string> selftest_error_;
};

// Hands every call on to a backend the test owns, so the record outlives the server's App.
class Forwarder final : public InputBackend {
public:
    explicit Forwarder(InputBackend& target) : target_(target) {}
    bool permission_ok() override { return target_.permission_ok(); }
    std::vector<DisplayInfo> list_displays() override { return target_.list_displays(); }
    void set_lock(bool on) override { target_.set_lock(on); }
    InjectStatus inject_mouse_move(const DisplayInfo& d, double x, double y, ModMask m) override {
        return target_.inject_mouse_move(d, x, y, m);
    }
    InjectStatus inject_mouse_button(const DisplayInfo& d, MouseButton b, bool down, double x,
                                     double y, ModMask m) override {
        return target_.inject_mouse_button(d, b, down, x, y, m);
    }
    InjectStatus inject_wheel(const DisplayInfo& d, WheelDirection w, std::int32_t n, double x,
                              double y, ModMask m) override {
        return target_.inject_wheel(d, w, n, x, y, m);
    }
    InjectStatus inject_key(Key k, bool down, ModMask m) override {
        return target_.inject_key(k, down, m);
    }
    InjectStatus inject_text(const std::string& t) override { return target_.inject_text(t); }
    InjectStatus sync_state(const std::vector<Key>& k, ModMask m) override {
        return target_.sync_state(k, m);
    }
    void reset_input_state() override { target_.reset_input_state(); }
    void note_activity() override { target_.note_activity(); }
    std::size_t release_stuck_buttons(Duration d) override {
        return target_.release_stuck_buttons(d);
    }
    std::optional<std::string> selftest_mouse_move() override {
        return target_.selftest_mouse_move();
    }

private:
    InputBackend& target_;
};

}  // namespace zv::test
