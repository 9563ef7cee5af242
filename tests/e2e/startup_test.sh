#!/usr/bin/env bash
# Starting the real program as a user does, without a joystick: first without cfg.ini (the
# message captioned with the application title, then the main window), then with one (the main
# window "Kalorix" at its designed size and the joystick error window "Error"). Closing the main
# window ends the program with status 0, although the error window is still up.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
command -v python3 >/dev/null || e2e_fail "python3 is needed to close the main window"
e2e_setup "$1"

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

# The ids of the visible windows whose caption is exactly $1 (xdotool matches without case).
visible_exactly() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}

# Waits up to $2 seconds for a visible window captioned exactly $1; prints its id.
wait_exactly() {
  local i id
  for i in $(seq 1 $(($2 * 20))); do
    id=$(visible_exactly "$1" | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$E2E_APP_PID" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Waits up to $1 seconds for the program to end and sets $status. Run in this shell, not in $(...):
# a subshell cannot collect the exit status of this shell's child.
wait_exit() {
  local i
  for i in $(seq 1 $(($1 * 20))); do
    kill -0 "$E2E_APP_PID" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$E2E_APP_PID" 2>/dev/null && return 1
  status=0
  wait "$E2E_APP_PID" || status=$?
  E2E_APP_PID=
}

show_log() {
  echo "--- program output" >&2
  cat "$E2E_DIR/app.log" >&2 || true
}

# 1. No cfg.ini: the message comes first, captioned with the title of the binary "kalorix".
e2e_start
message=$(wait_exactly kalorix 20) || { show_log; e2e_fail "the start-up message did not map"; }
[ -z "$(visible_exactly Kalorix)" ] || e2e_fail "the main window mapped before the message was closed"
xdotool windowfocus --sync "$message"
xdotool key --clearmodifiers Return
main=$(wait_exactly Kalorix 10) || { show_log; e2e_fail "the main window did not map after the message"; }
close_window "$main"
wait_exit 10 || e2e_fail "the program did not end when its main window closed"
[ "$status" = 0 ] || e2e_fail "the program ended with status $status"

# 2. With cfg.ini and no joystick.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=печь
zader=100
zader_fx=100
x_fun=1
INI
e2e_start
main=$(wait_exactly Kalorix 20) || { show_log; e2e_fail "the main window did not map"; }
# No window manager, so no frame: the window is its designed client size.
size=$(xwininfo -id "$main" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = 207x117 ] || e2e_fail "the main window is $size, not 207x117"
# The first poll ticks find no joystick.
wait_exactly Error 10 >/dev/null || { show_log; e2e_fail "the joystick error window did not map"; }
[ -z "$(visible_exactly kalorix)" ] || e2e_fail "a message or error report came up"
close_window "$main"
wait_exit 10 || e2e_fail "the program did not end when its main window closed"
[ "$status" = 0 ] || e2e_fail "the program ended with status $status"
echo "PASS"
