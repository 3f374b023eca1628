#!/usr/bin/python3
"""A Qt 5 text edit that keeps everything typed into it in a file.

Usage: qt_recorder.py OUT NAME X Y

The window's class name is NAME and it sits at X,Y. After a change the whole text is written to
OUT (replaced at once, so a reader never sees half of it), at most every 50 ms. Keys reach the
edit through whatever input method QT_IM_MODULE chooses.
"""
import os
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QPlainTextEdit


def main():
    out, name, x, y = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    # The xcb platform names the window's class after the program's first argument.
    app = QApplication([name])
    edit = QPlainTextEdit()
    edit.setWindowTitle(name)
    edit.setGeometry(x, y, 400, 200)

    timer = QTimer()
    timer.setSingleShot(True)
    timer.setInterval(50)

    def write():
        partial = out + ".part"
        with open(partial, "w", encoding="utf-8") as f:
            f.write(edit.toPlainText())
        os.replace(partial, out)

    timer.timeout.connect(write)
    edit.textChanged.connect(lambda: timer.isActive() or timer.start())
    edit.show()
    edit.activateWindow()
    edit.setFocus()
    sys.exit(app.exec_())


if __name__ == "__main__":
    main()
