// The records and messages exchanged between the host and the helper. Plain values: a decoded
// Inbound owns its strings and key list; an Outbound is moved whole to the writer thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/keys.h"

namespace zv {

inline constexpr std::uint32_t PROTOCOL_VERSION = 1;
inline constexpr std::string_view HELPER_VERSION = "0.1.0";
inline constexpr std::string_view PLATFORM_NAME = "macos";
inline constexpr std::string_view LINUX_PLATFORM_NAME = "linux";

// hello_ok and --info report PLATFORM_NAME, or LINUX_PLATFORM_NAME when the process drives a
// real Linux platform.

// A rectangle in global desktop points (origin top-left of the main display, y downwards).
struct Rect {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct DisplayInfo {
    std::uint64_t id = 0;  // the system's 32-bit display id, widened
    Rect bounds;
    double scale = 1.0;  // device pixels per point
    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct DisplayLayout {
    std::uint64_t generation = 0;
    std::vector<DisplayInfo> displays;
    friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;
};

struct PermissionStatus {
    bool accessibility = false;
    friend bool operator==(const PermissionStatus&, const PermissionStatus&) = default;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, X1, X2 };
enum class ButtonAction : std::uint8_t { Down, Up };
enum class WheelDirection : std::uint8_t { Up, Down, Left, Right };
enum class InjectStatus : std::uint8_t {
    Ok,
    ElevationBlocked,  // never produced here, but part of the vocabulary
    NoPermission,
    InvalidCoordinates,
    InvalidSession,
};

std::string_view wire_name(MouseButton value);
std::string_view wire_name(ButtonAction value);
std::string_view wire_name(WheelDirection value);
std::string_view wire_name(InjectStatus value);

namespace inbound {

struct Hello {
    std::uint32_t seq = 0;
    std::uint32_t proto = 0;
    std::string helper_version;
    std::string platform;
    friend bool operator==(const Hello&, const Hello&) = default;
};
struct SessionStart {
    std::uint32_t seq = 0;
    std::string session_id;
    std::string token;
    std::uint64_t display_id = 0;
    bool lock_input = true;
    friend bool operator==(const SessionStart&, const SessionStart&) = default;
};
struct SessionHeartbeat {
    std::uint32_t seq = 0;
    std::string token;
    friend bool operator==(const SessionHeartbeat&, const SessionHeartbeat&) = default;
};
struct SessionEnd {
    std::uint32_t seq = 0;
    std::string token;
    friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};
struct MouseMove {
    std::uint32_t seq = 0;
    double x = 0.0;
    double y = 0.0;
    std::uint32_t mods = 0;
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseButton {
    std::uint32_t seq = 0;
    zv::MouseButton button = zv::MouseButton::Left;
    ButtonAction action = ButtonAction::Down;
    double x = 0.0;
    double y = 0.0;
    std::uint32_t mods = 0;
    friend bool operator==(const MouseButton&, const MouseButton&) = default;
};
struct Wheel {
    std::uint32_t seq = 0;
    WheelDirection direction = WheelDirection::Up;
    std::int32_t notches = 0;
    double x = 0.0;
    double y = 0.0;
    std::uint32_t mods = 0;
    friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct KeyDown {
    std::uint32_t seq = 0;
    Key key = Key::A;
    std::uint32_t mods = 0;
    friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
    std::uint32_t seq = 0;
    Key key = Key::A;
    std::uint32_t mods = 0;
    friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
struct Text {
    std::uint32_t seq = 0;
    std::string chars;
    friend bool operator==(const Text&, const Text&) = default;
};
struct StateSync {
    std::uint32_t seq = 0;
    std::vector<Key> pressed_keys;
    std::uint32_t mods = 0;
    friend bool operator==(const StateSync&, const StateSync&) = default;
};

}  // namespace inbound

// Alternatives in the order of the wire vocabulary.
using Inbound =
    std::variant<inbound::Hello, inbound::SessionStart, inbound::SessionHeartbeat,
                 inbound::SessionEnd, inbound::MouseMove, inbound::MouseButton, inbound::Wheel,
                 inbound::KeyDown, inbound::KeyUp, inbound::Text, inbound::StateSync>;

namespace outbound {

struct HelloOk {
    std::uint32_t proto = PROTOCOL_VERSION;
    std::string helper_version{HELPER_VERSION};
    std::string platform{PLATFORM_NAME};
    PermissionStatus permission;
    friend bool operator==(const HelloOk&, const HelloOk&) = default;
};
struct SessionStarted {
    std::uint32_t seq = 0;
    zv::DisplayLayout layout;
    friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};
struct SessionError {
    std::uint32_t seq = 0;
    std::string code;
    std::string message;
    friend bool operator==(const SessionError&, const SessionError&) = default;
};
struct SessionRevoked {
    std::string reason;
    friend bool operator==(const SessionRevoked&, const SessionRevoked&) = default;
};
struct DisplayLayout {
    zv::DisplayLayout layout;
    friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;
};
struct InjectStatus {
    std::uint32_t seq = 0;
    zv::InjectStatus status = zv::InjectStatus::Ok;
    friend bool operator==(const InjectStatus&, const InjectStatus&) = default;
};
struct Error {
    std::string code;
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace outbound

using Outbound = std::variant<outbound::HelloOk, outbound::SessionStarted, outbound::SessionError,
                              outbound::SessionRevoked, outbound::DisplayLayout,
                              outbound::InjectStatus, outbound::Error>;

}  // namespace zv
