"""The few X11 calls the end-to-end tests make, through ctypes: there is no window manager to
ask and no Python binding to install. Used by the Python snippets in lib.sh."""
import ctypes
import sys

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                               ctypes.POINTER(ctypes.c_int)]
x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                  ctypes.POINTER(ctypes.c_int)]


def open_display():
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("cannot open the display")
    return d


def keysym(ch):
    code = ord(ch)
    # Latin-1 characters are their own keysyms; the others have Unicode keysyms.
    return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x1000000 + code


def keyboard_map(d):
    """The first keycode and, for each key from it on, its keysyms by level."""
    lo, hi = ctypes.c_int(), ctypes.c_int()
    x.XDisplayKeycodes(d, ctypes.byref(lo), ctypes.byref(hi))
    per = ctypes.c_int()
    count = hi.value - lo.value + 1
    syms = x.XGetKeyboardMapping(d, lo.value, count, ctypes.byref(per))
    return lo.value, [[syms[k * per.value + i] for i in range(per.value)] for k in range(count)]
