#!/usr/bin/env python3
"""An ordinary X window that reports the clicks it gets, for tests of what lets clicks through:
clickwin.py X Y WIDTH HEIGHT. It maps itself at the bottom of the stack, prints "window ID" once
mapped, then "press X Y" (root coordinates) for each button press, until it is stopped."""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                    ctypes.c_ulong]
x11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XLowerWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]


class XButtonEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong), ("x", ctypes.c_int),
                ("y", ctypes.c_int), ("x_root", ctypes.c_int), ("y_root", ctypes.c_int),
                ("state", ctypes.c_uint), ("button", ctypes.c_uint)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("button", XButtonEvent), ("pad", ctypes.c_long * 24)]


BUTTON_PRESS, MAP_NOTIFY = 4, 19
BUTTON_PRESS_MASK, STRUCTURE_NOTIFY_MASK = 1 << 2, 1 << 17

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("clickwin.py: no X display")
x, y, w, h = (int(v) for v in sys.argv[1:5])
win = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), x, y, w, h, 0, 0, 0x406080)
x11.XStoreName(display, win, b"aviary click target")
x11.XSelectInput(display, win, BUTTON_PRESS_MASK | STRUCTURE_NOTIFY_MASK)
x11.XMapWindow(display, win)
x11.XLowerWindow(display, win)
event = XEvent()
while True:
    x11.XNextEvent(display, ctypes.byref(event))
    if event.type == MAP_NOTIFY:
        print(f"window {win}", flush=True)
    elif event.type == BUTTON_PRESS:
        print(f"press {event.button.x_root} {event.button.y_root}", flush=True)
