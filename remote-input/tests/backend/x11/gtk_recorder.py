#!/usr/bin/python3
"""A GTK 3 text view that keeps everything typed into it in a file.

Usage: gtk_recorder.py OUT NAME X Y

The window's class name is NAME and it sits at X,Y (there is no window manager to place it).
After a change the whole text is written to OUT (replaced at once, so a reader never sees
half of it), at most every 50 ms, so that a long text costs no quadratic writing. Keys reach the view through whatever input method GTK_IM_MODULE chooses.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    out, name, x, y = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    GLib.set_prgname(name)
    window = Gtk.Window(title=name)
    window.set_default_size(400, 200)
    window.move(x, y)
    view = Gtk.TextView()
    window.add(view)
    text = view.get_buffer()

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
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
