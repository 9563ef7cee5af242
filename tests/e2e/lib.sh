# Shared by the end-to-end tests: a private Xvfb, a folder of the test's own holding a copy of
# the binary, and waits on windows. Source it, then call e2e_setup "$1" (the kalorix binary).
set -euo pipefail

E2E_XVFB_PID=
E2E_APP_PID=
E2E_DIR=
E2E_STATUS=

e2e_cleanup() {
  # Waited for, so that neither outlives the test.
  if [ -n "$E2E_APP_PID" ]; then
    kill "$E2E_APP_PID" 2>/dev/null || true
    wait "$E2E_APP_PID" 2>/dev/null || true
  fi
  if [ -n "$E2E_XVFB_PID" ]; then
    kill "$E2E_XVFB_PID" 2>/dev/null || true
    wait "$E2E_XVFB_PID" 2>/dev/null || true
  fi
  [ -n "$E2E_DIR" ] && rm -rf "$E2E_DIR"
}

e2e_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts Xvfb on a free display and copies the binary into a fresh folder ($E2E_DIR).
e2e_setup() {
  local binary=$1
  trap e2e_cleanup EXIT
  E2E_DIR=$(mktemp -d)
  cp "$binary" "$E2E_DIR/kalorix"
  # Xvfb picks the display itself and writes its number once it accepts connections: choosing
  # a free number here and starting the server on it races with tests started at the same time
  # (both find the number free, the second server fails, and its test talks to the first one).
  # -noreset: by default the server resets whenever its last client leaves, which would drop
  # the keyboard map set up for typing.
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$E2E_DIR/display" \
    >"$E2E_DIR/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  local n=''
  for _ in $(seq 1 200); do
    # read fails until the number's line is complete.
    if read -r n <"$E2E_DIR/display" && [ -n "$n" ]; then break; fi
    n=
    kill -0 "$E2E_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$n" ]; then
    cat "$E2E_DIR/xvfb.log" >&2 || true
    e2e_fail "no Xvfb display could be started"
  fi
  export DISPLAY=":$n"
  xdpyinfo >/dev/null 2>&1 || e2e_fail "Xvfb display $DISPLAY does not answer"
  command -v python3 >/dev/null || e2e_fail "python3 is needed to close windows"
  unset QT_QPA_PLATFORM
  export LC_ALL=C.UTF-8
}

# Starts the copied binary in its folder; its output goes to $E2E_DIR/app.log.
e2e_start() {
  (cd "$E2E_DIR" && exec ./kalorix >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# The ids of the visible windows whose caption is exactly $1 (xdotool itself matches a regular
# expression without regard to case, so "kalorix" would also find "Kalorix").
e2e_visible_exactly() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}

# Waits up to $2 seconds (default 10) for a visible window captioned exactly $1; prints its id.
# Gives up early when the program has ended.
e2e_wait_window() {
  local title=$1 timeout=${2:-10} i id
  for i in $(seq 1 $((timeout * 20))); do
    id=$(e2e_visible_exactly "$title" | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    if [ -n "$E2E_APP_PID" ] && ! kill -0 "$E2E_APP_PID" 2>/dev/null; then return 1; fi
    sleep 0.05
  done
  return 1
}

# Asks a window to close as a window manager's close box does (WM_DELETE_WINDOW): there is no
# window manager under this Xvfb, and xdotool can only destroy windows.
e2e_close_window() {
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

# Waits up to $1 seconds (default 10) for the program to end and sets E2E_STATUS to its exit
# status. Call it in the test's own shell, never inside $(...): a subshell cannot collect the
# status of this shell's child.
e2e_wait_exit() {
  local timeout=${1:-10} i
  for i in $(seq 1 $((timeout * 20))); do
    kill -0 "$E2E_APP_PID" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$E2E_APP_PID" 2>/dev/null && return 1
  E2E_STATUS=0
  wait "$E2E_APP_PID" || E2E_STATUS=$?
  E2E_APP_PID=
}

# Closes the main window $1 and expects the program to end with status 0.
e2e_close_main_and_expect_exit() {
  e2e_close_window "$1"
  e2e_wait_exit 10 || e2e_fail "the program did not end when its main window closed"
  [ "$E2E_STATUS" = 0 ] || e2e_fail "the program ended with status $E2E_STATUS"
}

e2e_show_log() {
  echo "--- program output" >&2
  cat "$E2E_DIR/app.log" >&2 || true
}

