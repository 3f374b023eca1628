// The GNOME backend: the helper's input on mutter (GNOME on Wayland) through its remote-desktop
// interface on the session bus. One remote-desktop session, linked to a screen-cast session
// that records every monitor, takes absolute pointer motion on the session's monitor's stream,
// buttons, discrete wheel steps and keys by evdev code; text is typed through the keymap
// mutter gives its Wayland clients, with the modifier keys each character's level needs.
// Displays are mutter's monitors (org.gnome.Mutter.DisplayConfig), with ids that stay the same
// for the connector while the backend lives. No local lock exists here. When mutter cannot be
// reached, every operation that needs it answers as a missing permission does, and the next
// call tries again.
#pragma once

#include <memory>
#include <string>

#include "service/backend.h"
#include "service/input_state.h"

namespace zv {

// mutter on the bus `bus_address` ("" for $DBUS_SESSION_BUS_ADDRESS), with its Wayland socket
// `wayland_display` ("" for $WAYLAND_DISPLAY) for the keymap. Nothing is opened until the
// first call. The clock feeds the held-button instants; tests pass their own.
std::unique_ptr<InputBackend> make_gnome_backend_for(std::string bus_address,
                                                     std::string wayland_display,
                                                     InputState::Clock clock = {});

}  // namespace zv
