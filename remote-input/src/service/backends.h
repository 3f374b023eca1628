// The platform backends a process can run on; each one's input lock raises `hotkey`. Each is
// defined at the end of its backend's main source file; the process picks one in one place
// (process/platform_backend.h).
#pragma once

#include <memory>

#include "service/backend.h"
#include "service/hotkey.h"

namespace zv {

// The macOS backend (CoreGraphics events, the HID-level input lock, displays, permission).
std::unique_ptr<InputBackend> make_mac_backend(std::shared_ptr<HotkeyFlag> hotkey);

// The X11 backend (XTest, the XInput 2 grab lock, RandR monitors) on the server of $DISPLAY.
std::unique_ptr<InputBackend> make_x11_backend(std::shared_ptr<HotkeyFlag> hotkey);

// The wlroots backend (virtual pointer and keyboards, outputs, no lock) on the compositor of
// $WAYLAND_DISPLAY.
std::unique_ptr<InputBackend> make_wlroots_backend();

// The GNOME backend (mutter's remote-desktop session, its monitors, no lock) on the mutter of
// the session bus.
std::unique_ptr<InputBackend> make_gnome_backend();

}  // namespace zv
