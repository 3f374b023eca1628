# A stand-in for systemd-localed on the test's private bus: mutter without gnome-shell takes its
# keyboard layout from org.freedesktop.locale1's X11 properties. Usage: fake_localed.py LAYOUT
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.locale1"


class Locale(dbus.service.Object):
    def __init__(self, bus, layout):
        super().__init__(bus, "/org/freedesktop/locale1")
        self.props = {
            "Locale": dbus.Array(["LANG=C.UTF-8"], signature="s"),
            "X11Layout": layout,
            "X11Model": "pc105",
            "X11Variant": "",
            "X11Options": "",
            "VConsoleKeymap": layout,
            "VConsoleKeymapToggle": "",
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props if interface == IFACE else {}


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(IFACE, bus)
locale = Locale(bus, sys.argv[1])
print("ready", flush=True)
GLib.MainLoop().run()
