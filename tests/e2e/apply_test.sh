#!/usr/bin/env bash
# Calibrating as a user does: open "настройка" with a click, type a coefficient, press
# "Применить", and find cfg.ini on disk exactly as expected: keys in place or appended in the
# write order, numbers in the general format, unknown keys, comments and other sections untouched.
# Then closing the main window ends the program with status 0.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
command -v python3 >/dev/null || e2e_fail "python3 is needed to close the main window"

cat >"$E2E_DIR/cfg.ini" <<'INI'
; Kalorix calibration of the test rig
[OTHER]
zader=5

[SOME]
name_x=Вода
name_y=t2
name_z=Воздух
zader=100
zader_fx=250
x_fun=1
y_fun=0
z_fun=2
ax=0.0015259
bx=-2.5e-7
cx=1E15
dx=0.0001
ay=+3.50
by=.5
cy=1e-5
dy=1500000000000000
az=-0
bz=  42
cz=7
dz=1
xw=1
yw=0
zw=2
xw1=10
xw2=30
yw1=-7.25
yw2=100
zw1=0
zw2=99.5
unknown=keep me
name_s1=Дверь
; trailing comment

[MORE]
ax=7
INI

# Written in place where the key stood, in the general format; xgr, ygr, zgr were missing and
# follow the last key of [SOME]; zw=2 reads as true and is written as 1.
cat >"$E2E_DIR/expected.ini" <<'INI'
; Kalorix calibration of the test rig
[OTHER]
zader=5

[SOME]
name_x=Вода
name_y=t2
name_z=Воздух
zader=100
zader_fx=250
x_fun=1
y_fun=0
z_fun=2
ax=2.5
bx=-2.5E-7
cx=1E15
dx=0.0001
ay=3.5
by=0.5
cy=1E-5
dy=1.5E15
az=0
bz=42
cz=7
dz=1
xw=1
yw=0
zw=1
xw1=10
xw2=30
yw1=-7.25
yw2=100
zw1=0
zw2=99.5
unknown=keep me
name_s1=Дверь
xgr=0
ygr=0
zgr=0
; trailing comment

[MORE]
ax=7
INI

# Asks a window to close as a window manager's close box does (WM_DELETE_WINDOW); there is no
# window manager under this Xvfb, and xdotool only destroys windows.
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
ev = XEvent()
ev.xclient.type = 33  # ClientMessage
ev.xclient.window = window
ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.xclient.format = 32
ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

e2e_start
main=$(e2e_wait_window Kalorix 20) || e2e_fail "the main window did not map"

# "настройка" is Button2 of the group box at 4, 0: 64, 84, 61 x 17.
xdotool windowfocus --sync "$main"
xdotool mousemove --sync --window "$main" 98 92 click 1
settings=$(e2e_wait_window "Настройка" 10) || e2e_fail "the settings window did not open"

# Edit1 (coefficient a of X) sits in Panel4 (top 116) at 128, 4, 61 x 21.
xdotool windowfocus --sync "$settings"
xdotool mousemove --sync --window "$settings" 158 130 click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "2.5"
# "Применить" is at 388, 448, 75 x 25.
xdotool mousemove --sync --window "$settings" 425 460 click 1

saved=
for _ in $(seq 1 200); do
  if cmp -s "$E2E_DIR/cfg.ini" "$E2E_DIR/expected.ini"; then
    saved=1
    break
  fi
  sleep 0.05
done
if [ -z "$saved" ]; then
  diff -u "$E2E_DIR/expected.ini" "$E2E_DIR/cfg.ini" >&2 || true
  cat "$E2E_DIR/app.log" >&2 || true
  e2e_fail "cfg.ini is not as expected after Apply"
fi

close_window "$main"
# Not in a command substitution: only this shell may wait for the program.
e2e_wait_exit 10 >"$E2E_DIR/status" || e2e_fail "the program did not end when its main window closed"
status=$(cat "$E2E_DIR/status")
[ "$status" = 0 ] || e2e_fail "the program ended with status $status"
echo "PASS"
