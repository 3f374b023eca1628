// The wlroots backend: the helper's input on a Wayland compositor built on wlroots (sway and its
// kin), through the compositor's own protocols. A virtual pointer per output takes absolute
// motion on the session's output, buttons and the wheel; a virtual keyboard with a US keymap
// takes the vocabulary's keys; text goes through a second virtual keyboard with keymaps made for
// the characters typed. Displays are the compositor's outputs as xdg_output describes them.
// The local lock does not exist here: no protocol lets one client keep the local user's input
// from the others and still pass its own. The compositor is the one named by WAYLAND_DISPLAY
// (or the name given); when it cannot be reached or lacks the protocols, every operation that
// needs it answers as a missing permission does, and the next call tries again.
#pragma once

#include <memory>
#include <string>

#include "service/backend.h"
#include "service/input_state.h"

namespace zv {

// The compositor `display_name` (a socket name or absolute path; empty: $WAYLAND_DISPLAY, as
// make_wlroots_backend uses). Nothing is opened until the first call. The clock feeds the
// held-button instants; tests pass their own.
std::unique_ptr<InputBackend> make_wlroots_backend_for(std::string display_name,
                                                       InputState::Clock clock = {});

// The ERROR line set_lock(true) logs, and the reason --selftest-lock fails with.
inline constexpr const char* LOCK_UNSUPPORTED =
    "input lock unavailable: not supported on this desktop";

}  // namespace zv
