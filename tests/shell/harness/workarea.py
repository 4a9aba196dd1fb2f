#!/usr/bin/env python3
"""Publishes a work area on the root window, as a window manager does for its panels, so that
placement sees the tray host's panel outside the work area: workarea.py X Y WIDTH HEIGHT."""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("workarea.py: no X display")
root = x11.XDefaultRootWindow(display)
atom = lambda name: x11.XInternAtom(display, name.encode(), 0)
XA_ATOM, XA_CARDINAL, REPLACE = 4, 6, 0
area = (ctypes.c_long * 4)(*[int(v) for v in sys.argv[1:5]])
supported = (ctypes.c_long * 1)(atom("_NET_WORKAREA"))
x11.XChangeProperty(display, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, REPLACE, supported, 1)
x11.XChangeProperty(display, root, atom("_NET_WORKAREA"), XA_CARDINAL, 32, REPLACE, area, 4)
x11.XCloseDisplay(display)
