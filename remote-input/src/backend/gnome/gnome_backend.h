// The GNOME backend's object. Only the backend's own files and its tests include this.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/gnome/backend.h"
#include "client_keymap.h"
#include "mutter_session.h"

namespace zv::gnome {

// In server mode owned by App's backend holder and called only under its mutex. Holds one bus
// connection and one session (made on first use, remade when either breaks or the monitors
// change).
class GnomeBackend final : public InputBackend {
public:
    GnomeBackend(std::string bus_address, std::string wayland_display, InputState::Clock clock);
    // Lets go of everything still held before the session ends.
    ~GnomeBackend() override;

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
    // Every character the current keymap has; the others are skipped and the request answers
    // invalid_coordinates.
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

    // The session, made or remade when needed; null when mutter cannot be used.
    mutter::Session* ready();
    // The monitors mutter reports now, ids assigned; empty when it cannot be asked.
    std::vector<mutter::Monitor> monitors();
    // After calls: false (and the session dropped) when mutter refused one.
    bool healthy();
    void drop_session();
    // The keymap client, opened on first use; null when the compositor sends none.
    ClientKeymap* keymap();

    InjectStatus move_to(const DisplayInfo& display, double x, double y);
    void press_key(std::uint32_t code, bool down);
    void sync_modifiers_to(ModMask mods);
    void press_button(MouseButton button, bool down);
    void release_all_held();
    std::uint64_t id_of(const std::string& connector);

    std::string bus_address_;
    std::string wayland_display_;
    InputState state_;
    mutter::BusPtr bus_;
    std::unique_ptr<mutter::Session> session_;
    std::vector<std::string> recorded_;                // the connectors the session records
    std::map<std::string, std::uint64_t> ids_;         // by connector, for the backend's life
    std::map<std::uint64_t, std::string> connectors_;  // by id
    std::unique_ptr<ClientKeymap> keymap_;
    std::bitset<256> keys_down_;
    std::uint64_t generation_ = 0;
};

// A wheel request as one discrete axis event: the axis (0 vertical, 1 horizontal) and steps,
// positive down or right; negative notches turn the direction round. Capped at MAX_WHEEL_STEPS.
inline constexpr std::int64_t MAX_WHEEL_STEPS = 1000;
struct WheelSteps {
    std::uint32_t axis = 0;
    std::int32_t steps = 0;
};
WheelSteps wheel_steps(WheelDirection direction, std::int32_t notches);

// The stream-relative position of a fraction of a display: the global point as on every
// platform (clamped to 0..1 with NaN kept, bounds, rounded half away from zero, NaN 0), then
// clamped into the display.
struct StreamPoint {
    double x = 0;
    double y = 0;
};
StreamPoint stream_point(const DisplayInfo& display, double x, double y);

}  // namespace zv::gnome
