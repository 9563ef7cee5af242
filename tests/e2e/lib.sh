# Shared by the end-to-end tests: a private Xvfb, a folder of the test's own holding a copy of
# the binary, and waits on windows. Source it, then call e2e_setup "$1" (the kalorix binary).
set -euo pipefail

E2E_XVFB_PID=
E2E_WM_PID=
E2E_BUS_PID=
E2E_APP_PID=
E2E_DIR=
E2E_STATUS=

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Runs a Python snippet from standard input with x11.py, the tests' X11 calls, importable.
e2e_python() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR${PYTHONPATH:+:$PYTHONPATH}" python3 - "$@"
}

# One of atspi_tree.py's commands, with the Python that has pyatspi.
e2e_atspi() {
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$E2E_LIB_DIR/atspi_tree.py" "$@"
}

# One of x11.py's commands: the X11 calls that xdotool lacks.
e2e_x11() {
  PYTHONDONTWRITEBYTECODE=1 python3 "$E2E_LIB_DIR/x11.py" "$@"
}

# Further processes a test starts (more instances, say), ended with it: E2E_PIDS+=($!).
E2E_PIDS=()
e2e_cleanup() {
  # Waited for, so that none outlives the test.
  local pid
  for pid in "$E2E_APP_PID" "${E2E_PIDS[@]}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "$E2E_BUS_PID" ] && kill "$E2E_BUS_PID" 2>/dev/null || true
  if [ -n "$E2E_WM_PID" ]; then
    kill "$E2E_WM_PID" 2>/dev/null || true
    wait "$E2E_WM_PID" 2>/dev/null || true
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
  # The program's lock files (without XDG_RUNTIME_DIR) and other temporary files go into a
  # temporary folder of the test's own, removed with it; any user may use it, as /tmp.
  mkdir -m 1777 "$E2E_DIR/tmp"
  export TMPDIR=$E2E_DIR/tmp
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

# A session bus of the test's own with the accessibility bus on it, its sockets in a runtime
# folder of the test's own, and Qt's accessibility switched on: for reading the windows through
# AT-SPI (atspi_tree.py). Stopped with the rest at the end.
e2e_accessibility_bus() {
  export XDG_RUNTIME_DIR=$E2E_DIR/runtime QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  eval "$(/usr/bin/python3 "$E2E_LIB_DIR/atspi_tree.py" bus)"
  E2E_BUS_PID=$DBUS_SESSION_BUS_PID
}

# Starts openbox, with its own default settings, on the test's display and waits until it
# manages windows: for what only a window manager does (placing, activating, minimising).
e2e_window_manager() {
  command -v openbox >/dev/null || e2e_fail "openbox is needed"
  mkdir -p "$E2E_DIR/home"
  HOME="$E2E_DIR/home" XDG_CONFIG_HOME="$E2E_DIR/home" openbox --sm-disable \
    --config-file /etc/xdg/openbox/rc.xml >"$E2E_DIR/openbox.log" 2>&1 &
  E2E_WM_PID=$!
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$E2E_WM_PID" 2>/dev/null || break
    sleep 0.05
  done
  cat "$E2E_DIR/openbox.log" >&2 || true
  e2e_fail "openbox did not start"
}

# Starts the copied binary in its folder; its output goes to $E2E_DIR/app.log.
e2e_start() {
  (cd "$E2E_DIR" && exec ./kalorix >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# The ids of the visible windows whose caption is exactly $1 (xdotool itself matches a regular
# expression without regard to case, so "kalorix" would also find "Kalorix").
e2e_visible_exactly() {
  local id pattern
  # xdotool takes a regular expression: "Kalorix (oven)" is matched as written.
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$(){}+?|]/\\&/g')
  for id in $(xdotool search --onlyvisible --name "^$pattern\$" 2>/dev/null || true); do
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
  e2e_x11 close "$1"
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

# Waits up to $2 seconds (default 10) until no visible window is captioned exactly $1.
e2e_wait_gone() {
  local title=$1 timeout=${2:-10}
  for _ in $(seq 1 $((timeout * 20))); do
    [ -z "$(e2e_visible_exactly "$title")" ] && return 0
    sleep 0.05
  done
  return 1
}

# Moves window $1 to $2, $3 on the screen. Without a window manager every window opens at 0, 0,
# over the main window: clicks and screenshots need them apart.
e2e_move() {
  xdotool windowmove --sync "$1" "$2" "$3"
}

# Clicks at $2, $3 inside window $1, as a user does, after giving the window the focus.
e2e_click() {
  xdotool windowfocus --sync "$1"
  # mousemove --sync waits for the pointer to move, for seconds when it is already there: it
  # goes to the screen's far corner first, where no window of the tests lies.
  xdotool mousemove --sync 1023 767
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}

# Clicks the control of AT-SPI role $2 named $3 ("push button" "Применить") in the window
# captioned exactly $1, at the centre of its extents, as a user does, after giving the window the
# focus. The controls are found through the accessibility bus: call e2e_accessibility_bus before
# the program starts. The program is the application E2E_ATSPI_APP names ("kalorix-oven" for
# one started with --config oven.ini), kalorix by default.
e2e_click_control() {
  local id at
  id=$(e2e_visible_exactly "$1" | head -n 1)
  [ -n "$id" ] || e2e_fail "no window $1 to click $2 '$3' in"
  at=$(e2e_atspi centre "${E2E_ATSPI_APP:-kalorix}" "$1" "$2" "$3") ||
    e2e_fail "no $2 '$3' in the window $1"
  xdotool windowfocus --sync "$id"
  xdotool mousemove --sync 1023 767  # away first, as in e2e_click
  # shellcheck disable=SC2086 # "x y"
  xdotool mousemove --sync $at click 1
}

# Replaces the text of the edit named $2 in the window captioned $1 with $3, typed key by key;
# characters beyond ASCII need e2e_bind_keys first.
e2e_type_into() {
  e2e_click_control "$1" text "$2"
  xdotool key --clearmodifiers ctrl+a BackSpace
  if [[ $3 == *[![:ascii:]]* ]]; then
    e2e_type_keys "$3"
  elif [ -n "$3" ]; then
    xdotool type --clearmodifiers --delay 20 -- "$3"
  fi
}

# For each band of rows $4 to $5, $6 to $7, ... (inclusive) of window $1, prints one line: the x
# of every column from $2 up to $3 (exclusive) whose pixels in that band are all pure red
# (255, 0, 0), as the screen shows them, in ascending order.
e2e_red_columns() {
  e2e_x11 red-columns "$@"
}

# Prints the ids of the screen's top-level windows from the bottom of the stack to its top.
e2e_stacking() {
  e2e_x11 stacking
}

# Gives each character of $1 that the keyboard map lacks a key of its own; call it before the
# program starts, and type such characters with e2e_type_keys. xdotool type binds a spare key
# anew for each of them, and a program busy at that moment reads the key under the old binding.
e2e_bind_keys() {
  e2e_x11 bind-keys "$1"
}

# Types $1 into the window with the focus, pressing for each character the key that the keyboard
# map has for it (with Shift for a second-level symbol), so the map never changes meanwhile.
e2e_type_keys() {
  e2e_x11 type-keys "$1"
}

# Prometheus's answer, from the server at $1:$2, to the instant query $4 when $3 is "query": one
# line per series, its labels other than the name, instance and those in $E2E_PROM_HIDDEN (job
# unless set) as name=value in name order, then its value as the API gives it. "ready" ends 0
# once it is ready, "targets" lists each target's job, URL, health and last error. A proxy named
# in the environment is never asked for a loopback address.
e2e_prom_api() {
  E2E_PROM_HIDDEN=${E2E_PROM_HIDDEN-job} python3 - "$@" <<'PY'
import json, os, sys, urllib.parse, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
host, port, what = sys.argv[1], sys.argv[2], sys.argv[3]
hidden = {"__name__", "instance"} | set(os.environ["E2E_PROM_HIDDEN"].split())
if what == "ready":
    url = "http://%s:%s/-/ready" % (host, port)
elif what == "targets":
    url = "http://%s:%s/api/v1/targets" % (host, port)
else:
    url = "http://%s:%s/api/v1/query?query=%s" % (host, port, urllib.parse.quote(sys.argv[4]))
try:
    reply = opener.open(url, timeout=5).read()
except OSError as error:
    print("prometheus not answering:", error, file=sys.stderr)
    sys.exit(1)
if what == "ready":
    sys.exit(0)
answer = json.loads(reply)
if what == "targets":
    for target in answer["data"]["activeTargets"]:
        print(target["labels"]["job"], target["scrapeUrl"], target["health"],
              target.get("lastError", ""))
    sys.exit(0)
for series in answer["data"]["result"]:
    labels = {k: v for k, v in series["metric"].items() if k not in hidden}
    print(" ".join("%s=%s" % kv for kv in sorted(labels.items())), series["value"][1])
PY
}

# The program's page from its endpoint at $1:$2. A proxy named in the environment is never asked
# for a loopback address.
e2e_page() {
  python3 - "$1" "$2" <<'PY'
import sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
print(opener.open("http://%s:%s/metrics" % (sys.argv[1], sys.argv[2]),
                  timeout=5).read().decode(), end="")
PY
}

# Waits up to 10 s until the page at $1:$2 has every line given after them and none of the lines
# after "--" (those as parts of a line).
e2e_expect_page() {
  local host=$1 port=$2
  shift 2
  local text='' all line absent=0
  for _ in $(seq 1 50); do
    text=$(e2e_page "$host" "$port" 2>/dev/null || true)
    all=1
    absent=0
    for line in "$@"; do
      if [ "$line" = -- ]; then absent=1; continue; fi
      if [ $absent = 1 ]; then
        grep -qF -- "$line" <<<"$text" && all=0
      else
        grep -qxF -- "$line" <<<"$text" || all=0
      fi
    done
    [ $all = 1 ] && return 0
    sleep 0.2
  done
  echo "--- the page" >&2
  echo "$text" >&2
  e2e_fail "the page lacks or has: $*"
}

# Waits up to $1 seconds until the command $2... prints every line of $want (one per line);
# else shows what it printed and the test's logs (its show_logs, where it has one) and fails.
e2e_await() {
  local timeout=$1
  shift
  local shown='' i all line
  for i in $(seq 1 $((timeout * 4))); do
    shown=$("$@" 2>&1 || true)
    all=1
    while IFS= read -r line; do
      [ -z "$line" ] || grep -qxF -- "$line" <<<"$shown" || all=0
    done <<<"$want"
    [ $all = 1 ] && return 0
    sleep 0.25
  done
  echo "--- wanted" >&2
  echo "$want" >&2
  echo "--- got from $*" >&2
  echo "$shown" >&2
  if declare -F show_logs >/dev/null; then show_logs; fi
  e2e_fail "$* did not show what was wanted"
}

# t = a*x + b as the program works it out: the product and the sum each rounded to the 64-bit
# mantissa of the x87 extended format, then the sum to a double; printed as Prometheus prints.
e2e_exact() {
  python3 - "$@" <<'PY'
import sys
from fractions import Fraction

def extended(q):
    if q == 0:
        return q
    sign, q = (-1 if q < 0 else 1), abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    scale = Fraction(2) ** (63 - e)
    m = q * scale
    n = m.numerator // m.denominator
    rest = m - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2):
        n += 1
    return sign * n / scale

a, b, x = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
t = float(extended(extended(Fraction(a) * x) + Fraction(b)))
print(repr(t))
PY
}
