#include "protocol/messages.h"

namespace zv {

std::string_view wire_name(MouseButton value) {
    switch (value) {
        case MouseButton::Left:
            return "left";
        case MouseButton::Right:
            return "right";
        case MouseButton::Middle:
            return "middle";
        case MouseButton::X1:
            return "x1";
        case MouseButton::X2:
            return "x2";
    }
    return "left";
}

std::string_view wire_name(ButtonAction value) {
    return value == ButtonAction::Down ? "down" : "up";
}

std::string_view wire_name(WheelDirection value) {
    switch (value) {
        case WheelDirection::Up:
            return "up";
        case WheelDirection::Down:
            return "down";
        case WheelDirection::Left:
            return "left";
        case WheelDirection::Right:
            return "right";
    }
    return "up";
}

std::string_view wire_name(InjectStatus value) {
    switch (value) {
        case InjectStatus::Ok:
            return "ok";
        case InjectStatus::ElevationBlocked:
            return "elevation_blocked";
        case InjectStatus::NoPermission:
            return "no_permission";
        case InjectStatus::InvalidCoordinates:
            return "invalid_coordinates";
        case InjectStatus::InvalidSession:
            return "invalid_session";
    }
    return "ok";
}

}  // namespace zv
