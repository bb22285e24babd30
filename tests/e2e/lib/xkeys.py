"""Presses keys on the X display in $DISPLAY through the XTest extension, as a keyboard would:
what reaches the window's own widgets (its menu bar), which page-level WebDriver input does not.

    python3 xkeys.py <key name>...   (X key names: F10, Return, Escape, ...)
"""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtest = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("xkeys: cannot open the display")
# Without a window manager the keyboard follows the pointer: put it over the window.
xtest.XTestFakeMotionEvent(display, -1, 200, 200, 0)
x11.XFlush(display)
for name in sys.argv[1:]:
    keysym = x11.XStringToKeysym(name.encode())
    code = x11.XKeysymToKeycode(display, keysym) if keysym else 0
    if not code:
        sys.exit(f"xkeys: no key {name}")
    xtest.XTestFakeKeyEvent(display, code, 1, 0)
    xtest.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    # Each key after the menu the previous one opened is drawn.
    time.sleep(0.5)
