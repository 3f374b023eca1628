// The wlroots backend's object: state and the helpers its operations share. Only the backend's
// own files and its tests include this; everyone else uses make_wlroots_backend.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/wlroots/backend.h"
#include "connection.h"

struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_v1;

namespace zv::wlroots {

// In server mode owned by App's backend holder and called only under its mutex. Holds one
// connection (opened on first use, replaced when it breaks) and the virtual devices made on it.
class WlrootsBackend final : public InputBackend {
public:
    WlrootsBackend(std::string display_name, InputState::Clock clock);
    // Lets go of everything still held: a virtual device that goes away does not release its
    // keys and buttons in every compositor.
    ~WlrootsBackend() override;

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
    // Exact: every character, through keymaps made for it.
    std::unique_ptr<Injection> start_text(const std::string& text) override;
    std::unique_ptr<Injection> start_sync_state(const std::vector<Key>& pressed,
                                                ModMask mods) override;
    void reset_input_state() override;
    void note_activity() override;
    std::size_t release_stuck_buttons(Duration older_than) override;
    std::optional<std::string> selftest_mouse_move() override;
    std::optional<std::string> lock_unavailable() override;

    const InputState& state() const { return state_; }

private:
    class TextSlices;
    class SyncSlices;

    // The connection, opened or reopened when needed, with pending events handled; null when
    // the compositor cannot be used. A connection found broken is dropped together with
    // everything the helper held there.
    Connection* ready();
    // The same without the need to inject: enough to list the outputs.
    Connection* connect();
    // After requests: false (and the connection dropped) when the compositor went away.
    bool flushed();
    void drop_connection();
    void destroy_devices();

    // The virtual pointer bound to output `global`, made on first use; null when the output is
    // gone.
    zwlr_virtual_pointer_v1* pointer_for(std::uint32_t global);
    // Any virtual pointer, for buttons released where the pointer is.
    zwlr_virtual_pointer_v1* any_pointer();
    // The keyboard of the vocabulary with its keymap (waiting for the keymap's compile); null
    // when no keymap can be made.
    zwp_virtual_keyboard_v1* keyboard();
    // Adds the keyboard to the seat at once; its keymap follows now if compiled, else with the
    // first key.
    void add_keyboard();
    zwp_virtual_keyboard_v1* text_keyboard();
    InjectStatus move_to(const DisplayInfo& display, double x, double y);

    void sync_modifiers_to(ModMask mods);
    void press_modifier(std::uint8_t modifier, bool down);
    // One key of the US keyboard, and the modifier masks that follow from the keys held.
    void press_key(std::uint32_t code, bool down);
    void send_modifiers();
    void press_button(MouseButton button, bool down);
    void release_all_held();

    std::string display_name_;
    InputState state_;
    std::unique_ptr<Connection> connection_;
    std::map<std::uint32_t, zwlr_virtual_pointer_v1*> pointers_;  // by output global
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    bool keymap_sent_ = false;
    zwp_virtual_keyboard_v1* text_keyboard_ = nullptr;
    std::vector<std::uint32_t> text_keysyms_;  // what the text keyboard's keymap types
    std::bitset<256> keys_down_;               // on the US keyboard
    std::uint64_t removals_seen_ = 0;          // of the connection's outputs
    // What the compositor sent is read on every READ_EVERY-th call, and by every listing.
    static constexpr unsigned READ_EVERY = 16;
    unsigned calls_since_read_ = 0;
    bool caps_locked_ = false;
    // Counts dropped connections: a request begun on one connection ends with the connection.
    std::uint64_t generation_ = 0;
    // Why the last connection attempt failed, and when a compositor that did not answer is
    // tried again.
    std::string unusable_why_;
    std::chrono::steady_clock::time_point retry_after_{};
    static constexpr std::chrono::seconds SILENT_RETRY{1};
};

// The output-relative position, in the output's logical coordinates, of a fraction of a
// display: the global point as on every platform (clamped to 0..1 with NaN kept, bounds,
// rounded half away from zero, saturated to 32 bits with NaN 0), then clamped into the
// display, since the pointer is bound to it.
struct OutputPoint {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 1;  // the extent the position is measured in
    std::uint32_t height = 1;
};
OutputPoint output_point(const DisplayInfo& display, double x, double y);

// The same point as a virtual pointer bound to an output with wl_output transform `transform`
// must send it: wlroots turns absolute motion on a mapped output by the output's transform, so
// the point is turned back first (a quarter turn swaps the extents).
OutputPoint untransformed_point(const OutputPoint& point, std::int32_t transform);

// Linux button codes: left BTN_LEFT, right BTN_RIGHT, middle BTN_MIDDLE, x1 BTN_SIDE, x2
// BTN_EXTRA.
std::uint32_t button_code(MouseButton button);

// A wheel request as one axis event: the axis (0 vertical, 1 horizontal) and discrete steps,
// positive down or right; negative notches turn the direction round. Capped at
// MAX_WHEEL_STEPS steps, each WHEEL_STEP long.
inline constexpr std::int64_t MAX_WHEEL_STEPS = 1000;
inline constexpr int WHEEL_STEP = 15;
struct WheelSteps {
    std::uint32_t axis = 0;
    std::int32_t steps = 0;
};
WheelSteps wheel_steps(WheelDirection direction, std::int32_t notches);

// Event time stamps: milliseconds of the monotonic clock, as input devices give them.
std::uint32_t event_time();

// Display ids: the output's registry name, which the compositor never gives another global
// while it runs, and which every client of it sees alike.
DisplayInfo display_of(const Output& output);

}  // namespace zv::wlroots
