#!/usr/bin/python3
"""A GTK 3 or GTK 4 text view that keeps everything typed into it in a file.

Usage: gtk_recorder.py VERSION OUT NAME X Y

VERSION is 3 or 4. The window's class name is NAME; GTK 3 places it at X,Y (there is no window
manager), GTK 4 cannot place a window and leaves that to the caller. After a change the whole
text is written to OUT (replaced at once, so a reader never sees half of it), at most every
50 ms, so that a long text costs no quadratic writing. Keys reach the view through whatever
input method GTK_IM_MODULE chooses.
"""
import os
import sys

import gi

VERSION = sys.argv[1]
gi.require_version("Gtk", VERSION + ".0")
from gi.repository import GLib, Gtk  # noqa: E402


def recorder(text, out):
    pending = [False]

    def write():
        pending[0] = False
        typed = text.get_text(text.get_start_iter(), text.get_end_iter(), True)
        partial = out + ".part"
        with open(partial, "w", encoding="utf-8") as f:
            f.write(typed)
        os.replace(partial, out)
        return False

    def changed(_buffer):
        if not pending[0]:
            pending[0] = True
            GLib.timeout_add(50, write)

    text.connect("changed", changed)


def main():
    out, name, x, y = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    GLib.set_prgname(name)
    view = Gtk.TextView()
    recorder(view.get_buffer(), out)
    if VERSION == "3":
        window = Gtk.Window(title=name)
        window.set_default_size(400, 200)
        window.move(x, y)
        window.add(view)
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
        view.grab_focus()
        Gtk.main()
    else:
        loop = GLib.MainLoop()
        window = Gtk.Window(title=name)
        window.set_default_size(400, 200)
        window.set_decorated(False)
        window.set_child(view)
        window.connect("close-request", lambda _w: loop.quit() or False)
        window.present()
        view.grab_focus()
        loop.run()


if __name__ == "__main__":
    main()
