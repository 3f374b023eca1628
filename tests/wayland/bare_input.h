// The plainest client that injects input: one virtual pointer bound to the first output and one
// virtual keyboard with a US keymap, making the protocol calls directly. Tests use it to drive
// the recorder without the helper; benchmarks use it as the floor the helper is measured against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zv::wltest {

class BareInput {
public:
    static std::unique_ptr<BareInput> start(const std::string& display,
                                            std::string* error = nullptr);
    ~BareInput();
    BareInput(const BareInput&) = delete;
    BareInput& operator=(const BareInput&) = delete;

    // Absolute motion to (x, y) within an output-sized box of width x height, then a frame.
    void move(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    void button(std::uint32_t code, bool pressed);
    void key(std::uint32_t evdev, bool pressed);
    // Gives the keyboard another keymap (XKB text v1), as a text injector does per round.
    bool keymap(const std::string& text);
    // The keyboard's modifier masks: a virtual keyboard's keys do not move them by themselves.
    void modifiers(std::uint32_t depressed, std::uint32_t locked = 0);
    // Sends what is queued; false when the connection broke.
    bool flush();
    // Waits until the compositor has handled everything sent so far.
    bool roundtrip();

    struct State;

private:
    BareInput() = default;
    std::unique_ptr<State> state_;
};

}  // namespace zv::wltest
