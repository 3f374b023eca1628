// The X11 backend: the helper's input on a real X server. XTest injection, text through the
// keymap and borrowed spare keycodes, the local lock as an XInput 2 grab, RandR monitors as
// displays, and the pointer self-test. The server is the one named by DISPLAY (or the name
// given); when it cannot be reached, or lacks XTEST or XInput 2.2, every operation that needs
// it answers as a missing permission does, and the next call tries again.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "service/backend.h"
#include "service/hotkey.h"
#include "service/input_state.h"

namespace zv {

// The server `display_name` (empty: $DISPLAY, as make_x11_backend uses). Nothing is opened
// until the first call. The clock feeds the held-button instants; tests pass their own.
// `text_settle` is how long after the slowest reader we allow for has decoded the last press the
// mapping of spare keycodes may change (text.h). The helper itself uses X11_TEXT_SETTLE; tests
// whose recording application runs under a sanitizer may give more. The lock raises `hotkey`
// on the release hotkey.
inline constexpr std::chrono::milliseconds X11_TEXT_SETTLE{50};
std::unique_ptr<InputBackend> make_x11_backend_for(
    std::string display_name, InputState::Clock clock = {},
    std::chrono::milliseconds text_settle = X11_TEXT_SETTLE,
    std::shared_ptr<HotkeyFlag> hotkey = std::make_shared<HotkeyFlag>());

}  // namespace zv
