# Shared by the end-to-end tests: a private Xvfb, a folder of the test's own holding a copy of
# the binary, and waits on windows. Source it, then call e2e_setup "$1" (the kalorix binary).
set -euo pipefail

E2E_XVFB_PID=
E2E_APP_PID=
E2E_DIR=

e2e_cleanup() {
  [ -n "$E2E_APP_PID" ] && kill "$E2E_APP_PID" 2>/dev/null || true
  [ -n "$E2E_XVFB_PID" ] && kill "$E2E_XVFB_PID" 2>/dev/null || true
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
  local n
  for n in $(seq 90 189); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$E2E_DIR/xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
      if xdpyinfo >/dev/null 2>&1; then break; fi
      if ! kill -0 "$E2E_XVFB_PID" 2>/dev/null; then break; fi
      sleep 0.05
    done
    xdpyinfo >/dev/null 2>&1 && break
    kill "$E2E_XVFB_PID" 2>/dev/null || true
    E2E_XVFB_PID=
  done
  [ -n "$E2E_XVFB_PID" ] || e2e_fail "no Xvfb display could be started"
  unset QT_QPA_PLATFORM
  export LC_ALL=C.UTF-8
}

# Starts the copied binary in its folder; its output goes to $E2E_DIR/app.log.
e2e_start() {
  (cd "$E2E_DIR" && exec ./kalorix >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# Prints the id of the first visible window whose title is exactly $1, waiting up to $2 seconds.
e2e_wait_window() {
  local title=$1 timeout=${2:-10} id i
  for i in $(seq 1 $((timeout * 20))); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Waits up to $1 seconds for the program to end; prints its exit status.
e2e_wait_exit() {
  local timeout=${1:-10} i
  for i in $(seq 1 $((timeout * 20))); do
    if ! kill -0 "$E2E_APP_PID" 2>/dev/null; then
      local status=0
      wait "$E2E_APP_PID" || status=$?
      E2E_APP_PID=
      echo "$status"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
