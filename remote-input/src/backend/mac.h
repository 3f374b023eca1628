// The macOS backend: input injection through CoreGraphics events, the local input lock (a
// HID-level event tap with the Ctrl+Shift+Q release hotkey), display enumeration, the
// accessibility permission and the pointer self-test.
#pragma once

#include "input.h"

namespace zv {

class MacBackend final : public InputBackend {
public:
    // The clock feeds the held-button instants; tests pass their own.
    explicit MacBackend(InputState::Clock clock = {});

    bool permission_ok() override;
    std::vector<DisplayInfo> list_displays() override;
    void set_lock(bool on) override;
    InjectStatus inject_mouse_move(const DisplayInfo& display, double x, double y,
                                   ModMask mods) override;
    InjectStatus inject_mouse_button(const DisplayInfo& display, MouseButton button, bool down,
                                     double x, double y, ModMask mods) override;
    InjectStatus inject_wheel(const DisplayInfo& display, WheelDirection direction,
                              std::int32_t notches, double x, double y, ModMask mods) override;
    InjectStatus inject_key(Key key, bool down, ModMask mods) override;
    InjectStatus inject_text(const std::string& text) override;
    InjectStatus sync_state(const std::vector<Key>& pressed, ModMask mods) override;
    void reset_input_state() override;
    void note_activity() override;
    std::size_t release_stuck_buttons(Duration older_than) override;
    std::optional<std::string> selftest_mouse_move() override;

    const InputState& state() const { return state_; }

private:
    InputState state_;
};

}  // namespace zv
