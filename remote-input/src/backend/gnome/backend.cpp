// Construction, the session's life, displays, pointer, keys, the lock and the self-test.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "backend/evdev_input.h"
#include "backend/wlroots/keymaps.h"
#include "gnome_backend.h"
#include "service/backends.h"
#include "service/log.h"
#include "service/sliced_injection.h"
#include "backend/wlroots/backend.h"

namespace zv {

std::unique_ptr<InputBackend> make_gnome_backend_for(std::string bus_address,
                                                     std::string wayland_display,
                                                     InputState::Clock clock) {
    return std::make_unique<gnome::GnomeBackend>(std::move(bus_address), std::move(wayland_display),
                                                 std::move(clock));
}

std::unique_ptr<InputBackend> make_gnome_backend() {
    return make_gnome_backend_for({}, {});
}

namespace gnome {
namespace {

constexpr std::size_t MAX_LISTED_DISPLAYS = 16;
// mutter's discrete axes.
constexpr std::uint32_t AXIS_VERTICAL = 0;
constexpr std::uint32_t AXIS_HORIZONTAL = 1;

double unit_clamp(double v) {
    return std::isnan(v) ? v : std::clamp(v, 0.0, 1.0);
}

double global_coordinate(double value) {
    if (std::isnan(value)) return 0.0;
    return std::clamp(std::round(value), double(std::numeric_limits<std::int32_t>::min()),
                      double(std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

WheelSteps wheel_steps(WheelDirection direction, std::int32_t notches) {
    const std::int64_t n = std::clamp<std::int64_t>(notches, -MAX_WHEEL_STEPS, MAX_WHEEL_STEPS);
    switch (direction) {
        case WheelDirection::Up:
            return {AXIS_VERTICAL, static_cast<std::int32_t>(-n)};
        case WheelDirection::Down:
            return {AXIS_VERTICAL, static_cast<std::int32_t>(n)};
        case WheelDirection::Left:
            return {AXIS_HORIZONTAL, static_cast<std::int32_t>(-n)};
        case WheelDirection::Right:
            return {AXIS_HORIZONTAL, static_cast<std::int32_t>(n)};
    }
    return {};
}

StreamPoint stream_point(const DisplayInfo& display, double x, double y) {
    const Rect& b = display.bounds;
    const double width = std::isfinite(b.width) && b.width > 0 ? b.width : 0;
    const double height = std::isfinite(b.height) && b.height > 0 ? b.height : 0;
    const double gx = global_coordinate(b.left + b.width * unit_clamp(x));
    const double gy = global_coordinate(b.top + b.height * unit_clamp(y));
    // mutter keeps a point on the stream's far edge inside it.
    return {std::clamp(gx - b.left, 0.0, width), std::clamp(gy - b.top, 0.0, height)};
}

GnomeBackend::GnomeBackend(std::string bus_address, std::string wayland_display,
                           InputState::Clock clock)
    : bus_address_(std::move(bus_address)),
      wayland_display_(std::move(wayland_display)),
      state_(std::move(clock)) {
    if (wayland_display_.empty()) {
        if (const char* env = std::getenv("WAYLAND_DISPLAY")) wayland_display_ = env;
    }
}

GnomeBackend::~GnomeBackend() {
    if (session_ && !session_->broken()) release_all_held();
    drop_session();
    bus_.reset();
}

void GnomeBackend::drop_session() {
    session_.reset();
    recorded_.clear();
    ++generation_;
    keys_down_.reset();
    // What the helper held was held in that session; mutter lets go of it with the session.
    (void)state_.drain_buttons();
    (void)state_.drain_pressed();
    state_.set_modifiers_silent(0);
}

std::uint64_t GnomeBackend::id_of(const std::string& connector) {
    const auto found = ids_.find(connector);
    if (found != ids_.end()) return found->second;
    const std::uint64_t id = ids_.size() + 1;
    ids_.emplace(connector, id);
    connectors_.emplace(id, connector);
    return id;
}

std::vector<mutter::Monitor> GnomeBackend::monitors() {
    if (!bus_) {
        std::string error;
        bus_ = mutter::open_bus(bus_address_, error);
        if (!bus_) return {};
    }
    std::string error;
    std::vector<mutter::Monitor> found = mutter::current_monitors(bus_.get(), error);
    for (const mutter::Monitor& monitor : found) (void)id_of(monitor.connector);
    // A bus that answers nothing may be a stale one: without a session on it, the next call
    // opens a new one.
    if (found.empty() && !session_) bus_.reset();
    return found;
}

mutter::Session* GnomeBackend::ready() {
    if (session_ && !session_->poll()) drop_session();
    if (session_) return session_.get();
    const std::vector<mutter::Monitor> now = monitors();
    if (now.empty()) return nullptr;
    std::vector<std::string> connectors;
    for (const mutter::Monitor& monitor : now) connectors.push_back(monitor.connector);
    std::string error;
    session_ = mutter::Session::start(bus_.get(), connectors, 1, false, error);
    if (!session_) {
        log::warn("GNOME remote desktop unavailable: " + error);
        bus_.reset();
        return nullptr;
    }
    recorded_ = std::move(connectors);
    // mutter makes a session's pointer and keyboard on their first events, and a client learns
    // of a new device only after it exists: an event that makes one is lost to every client.
    // A motion by nothing and a key without a symbol (evdev 0) make both now.
    (void)session_->pointer_relative(0, 0);
    (void)session_->keyboard_keycode(0, true);
    (void)session_->keyboard_keycode(0, false);
    if (session_->broken()) {
        drop_session();
        bus_.reset();
        return nullptr;
    }
    return session_.get();
}

bool GnomeBackend::healthy() {
    if (session_ && !session_->broken()) return true;
    drop_session();
    bus_.reset();
    return false;
}

ClientKeymap* GnomeBackend::keymap() {
    if (keymap_ && !keymap_->refresh()) keymap_.reset();
    if (!keymap_) keymap_ = ClientKeymap::open(wayland_display_);
    return keymap_.get();
}

bool GnomeBackend::permission_ok() {
    return ready() != nullptr;
}

std::vector<DisplayInfo> GnomeBackend::list_displays() {
    const std::vector<mutter::Monitor> now = monitors();
    std::vector<std::string> connectors;
    std::vector<DisplayInfo> displays;
    for (const mutter::Monitor& monitor : now) {
        connectors.push_back(monitor.connector);
        if (displays.size() == MAX_LISTED_DISPLAYS) continue;
        DisplayInfo info;
        info.id = id_of(monitor.connector);
        info.bounds = {double(monitor.x), double(monitor.y), monitor.width, monitor.height};
        info.scale = monitor.width > 0 ? monitor.pixel_width / monitor.width : 1.0;
        displays.push_back(info);
    }
    // A session records the monitors that were there when it started: another set needs a new
    // one, made on the next injection.
    if (session_ && !now.empty() && connectors != recorded_) {
        release_all_held();
        drop_session();
    }
    return displays;
}

InjectStatus GnomeBackend::move_to(const DisplayInfo& display, double x, double y) {
    const auto connector = connectors_.find(display.id);
    if (connector == connectors_.end()) return InjectStatus::InvalidCoordinates;
    const mutter::Session::Stream* stream = session_->stream_of(connector->second);
    // The session's monitor has gone since the host chose it.
    if (stream == nullptr) return InjectStatus::InvalidCoordinates;
    const StreamPoint at = stream_point(display, x, y);
    (void)session_->pointer_absolute(stream->path, at.x, at.y);
    return InjectStatus::Ok;
}

void GnomeBackend::press_button(MouseButton button, bool down) {
    (void)session_->pointer_button(static_cast<std::int32_t>(evdev::button_code(button)), down);
}

InjectStatus GnomeBackend::inject_mouse_move(const DisplayInfo& display, double x, double y,
                                             ModMask mods) {
    if (ready() == nullptr) return InjectStatus::NoPermission;
    sync_modifiers_to(mods);
    const InjectStatus moved = move_to(display, x, y);
    return healthy() ? moved : InjectStatus::NoPermission;
}

InjectStatus GnomeBackend::inject_mouse_button(const DisplayInfo& display, MouseButton button,
                                               bool down, double x, double y, ModMask mods) {
    if (ready() == nullptr) return InjectStatus::NoPermission;
    sync_modifiers_to(mods);
    // A release is sent even when the monitor has gone, so nothing stays held.
    const InjectStatus moved = move_to(display, x, y);
    if (moved == InjectStatus::Ok || !down) {
        press_button(button, down);
        state_.note_button(button, down);
    }
    return healthy() ? moved : InjectStatus::NoPermission;
}

InjectStatus GnomeBackend::inject_wheel(const DisplayInfo& display, WheelDirection direction,
                                        std::int32_t notches, double x, double y, ModMask mods) {
    if (ready() == nullptr) return InjectStatus::NoPermission;
    sync_modifiers_to(mods);
    const InjectStatus moved = move_to(display, x, y);
    const WheelSteps wheel = wheel_steps(direction, notches);
    if (moved == InjectStatus::Ok && wheel.steps != 0) {
        (void)session_->pointer_axis_discrete(wheel.axis, wheel.steps);
    }
    return healthy() ? moved : InjectStatus::NoPermission;
}

void GnomeBackend::press_key(std::uint32_t code, bool down) {
    // mutter refuses a release of a key that is not down, and a second press of one that is.
    if (code >= keys_down_.size() || keys_down_.test(code) == down) return;
    keys_down_.set(code, down);
    (void)session_->keyboard_keycode(code, down);
}

void GnomeBackend::sync_modifiers_to(ModMask mods) {
    // mutter keeps the modifier state of the keys it was given, as for a real keyboard.
    for (const ModifierAction& action : state_.sync_modifiers(mods)) {
        press_key(wlroots::modifier_evdev(action.modifier), action.press);
    }
}

InjectStatus GnomeBackend::inject_key(Key key, bool down, ModMask mods) {
    if (ready() == nullptr) return InjectStatus::NoPermission;
    if (const std::optional<ModMask> bit = modifier_bit_of(key)) {
        sync_modifiers_to(down ? (mods | *bit) : (mods & ~*bit));
    } else if (down) {
        sync_modifiers_to(mods);
        press_key(wlroots::evdev_of(key), true);
        state_.note_pressed(key, true);
    } else {
        press_key(wlroots::evdev_of(key), false);
        state_.note_pressed(key, false);
        sync_modifiers_to(mods);
    }
    return healthy() ? InjectStatus::Ok : InjectStatus::NoPermission;
}

class GnomeBackend::SyncSlices final : public SlicedInjection {
public:
    SyncSlices(GnomeBackend& backend, const std::vector<Key>& pressed, ModMask mods)
        : backend_(backend), walk_(pressed), mods_(mods) {}

    bool post_slice() override {
        if (done_) return false;
        if (backend_.ready() == nullptr || (started_ && generation_ != backend_.generation_)) {
            return stop(InjectStatus::NoPermission);
        }
        if (!started_) {
            started_ = true;
            generation_ = backend_.generation_;
            backend_.sync_modifiers_to(mods_);
        }
        const bool more = walk_.slice(backend_.state_, [this](Key key, bool down) {
            backend_.press_key(wlroots::evdev_of(key), down);
        });
        if (!backend_.healthy()) return stop(InjectStatus::NoPermission);
        return end_slice(more);
    }

private:
    GnomeBackend& backend_;
    KeySyncWalk walk_;
    const ModMask mods_;
    bool started_ = false;
    std::uint64_t generation_ = 0;
};

std::unique_ptr<Injection> GnomeBackend::start_sync_state(const std::vector<Key>& pressed,
                                                          ModMask mods) {
    return std::make_unique<SyncSlices>(*this, pressed, mods);
}

void GnomeBackend::release_all_held() {
    evdev::release_held(
        state_, keys_down_, session_ && !session_->broken(),
        [this](MouseButton button, bool down) { press_button(button, down); },
        [this](std::uint32_t code, bool down) { press_key(code, down); });
}

void GnomeBackend::reset_input_state() {
    // No permission gate, and no new session either: a new session holds nothing.
    release_all_held();
    if (session_) (void)healthy();
}

void GnomeBackend::note_activity() {
    state_.touch_buttons();
}

std::size_t GnomeBackend::release_stuck_buttons(Duration older_than) {
    const std::vector<MouseButton> stuck = state_.drain_stuck_buttons(older_than);
    if (!session_ || session_->broken() || stuck.empty()) return stuck.size();
    for (const MouseButton button : stuck) press_button(button, false);
    (void)healthy();
    return stuck.size();
}

std::optional<std::string> GnomeBackend::lock_unavailable() {
    return std::string(LOCK_UNSUPPORTED);
}

void GnomeBackend::set_lock(bool on) {
    // mutter offers a client nothing that keeps the local user's input from the desktop and
    // lets the remote one's through: say so every time a lock is asked for.
    if (!on) return;
    log::error(LOCK_UNSUPPORTED);
}

std::optional<std::string> GnomeBackend::selftest_mouse_move() {
    if (ready() == nullptr) return std::string("GNOME remote desktop unreachable");
    // The position cannot be read back; one step right and one back, both accepted, is what
    // can be proved.
    if (!session_->pointer_relative(1, 0) || !session_->pointer_relative(-1, 0)) {
        const std::string error = session_->last_error();
        drop_session();
        return "mutter refused the pointer's motion: " + error;
    }
    return std::nullopt;
}

}  // namespace gnome
}  // namespace zv
