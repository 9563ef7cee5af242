#!/usr/bin/env bash
# Several instruments on one machine, as a lab runs them: the real program with --config.
# 1. Every state of the file after --config, without a display: status 2, the message and the
#    usage on standard error, nothing on standard output; the unreadable file as an unprivileged
#    user (root reads a mode-000 file). With a display the message comes up in the dialog too;
#    on the offscreen platform it does not (nobody could close it).
# 2. Two instruments and a plain start side by side: every caption read from X ends in the
#    instrument's name (for --config ../cfg.ini from a subfolder, its folder's), the plain one's
#    are as they always were; the recording caption too. Once all three are closed, their lock
#    files are gone.
# 3. The second instrument recording into the first one's file: refused with its message,
#    nothing written (the file keeps one header), and it polls on.
# 4. A second instrument on the first one's settings: told once with the first one's PID, and it
#    runs on. On the offscreen platform (a station without a screen), that notice and the one
#    about a monitoring port the first one holds go to standard error too, once each and in that
#    order; with a screen they do not.
# 5. An instrument ended with kill (SIGTERM) ends as when its window is closed: its lock file is
#    gone; whoever started it still sees it end by the signal.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
D=$E2E_DIR
cd "$D"
chmod 755 "$D"  # for the unprivileged user

# Starts ./kalorix "$@" in the test's folder (or in $FROM), its output in $D/$name.log; its PID
# in $started.
instrument() {
  local name=$1
  shift
  (cd "${FROM:-$D}" && exec "$D/kalorix" "$@" >"$D/$name.log" 2>&1) &
  started=$!
  E2E_PIDS+=("$started")
}

# Closes the main window captioned $1 of the instrument $2 and waits for it to end with status 0.
close_instrument() {
  local id status=0
  id=$(e2e_visible_exactly "$1" | head -n 1)
  [ -n "$id" ] || e2e_fail "no window $1 to close"
  e2e_close_window "$id"
  for _ in $(seq 1 200); do
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  wait "$2" || status=$?
  [ "$status" = 0 ] || e2e_fail "$1 ended with status $status"
}

# Waits for a window captioned exactly $1, or fails showing the logs.
must_map() {
  e2e_wait_window "$1" 20 >/dev/null || {
    tail -n +1 "$D"/*.log >&2 || true
    e2e_fail "no window $1"
  }
}

# --- 1. The file after --config, without a display.
cat >cfg.ini <<'INI'
[SOME]
zader=100
INI
cp cfg.ini oven.ini
mkdir -p sub mill/sub
cp cfg.ini mill/cfg.ini
ln -s oven.ini link.ini
mkfifo fifo
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$D/sock"
cp cfg.ini secret.ini
chmod 000 secret.ini
open="Не удаётся открыть файл настроек $D"
rows=(
  "|Пустое имя файла после --config"
  "missing.ini|$open/missing.ini: No such file or directory"
  "nodir/x.ini|$open/nodir/x.ini: No such file or directory"
  "sub|$open/sub: это папка, а не файл"
  "fifo|$open/fifo: это не обычный файл"
  "/dev/null|Не удаётся открыть файл настроек /dev/null: это не обычный файл"
  "sock|$open/sock: это не обычный файл"
  "secret.ini|$open/secret.ini: Permission denied"
)
as_user=()
[ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
for row in "${rows[@]}"; do
  arg=${row%%|*} said=${row#*|}
  status=0
  # A FIFO would block a read: the check never opens one to wait.
  env -u DISPLAY timeout 10 "${as_user[@]}" ./kalorix --config "$arg" >bad.out 2>bad.err ||
    status=$?
  [ "$status" = 2 ] || e2e_fail "--config '$arg': status $status, $(cat bad.err)"
  [ "$(sed -n 1p bad.err)" = "$said" ] || e2e_fail "--config '$arg' said: $(sed -n 1p bad.err)"
  sed -n 2p bad.err | grep -q '^Usage: ' || e2e_fail "--config '$arg': no usage after the message"
  [ ! -s bad.out ] || e2e_fail "--config '$arg' printed on standard output: $(cat bad.out)"
done
status=0
env -u DISPLAY ./kalorix --config= >bad.out 2>bad.err || status=$?
[ "$status" = 2 ] && [ "$(sed -n 1p bad.err)" = "Пустое имя файла после --config" ] ||
  e2e_fail "--config=: status $status, $(cat bad.err)"
# A station without a screen (the offscreen platform): no box that nobody could close, the
# refusal ends the start as without a display.
status=0
env -u DISPLAY QT_QPA_PLATFORM=offscreen timeout 10 ./kalorix --config missing.ini >bad.out \
  2>bad.err || status=$?
[ "$status" = 2 ] && grep -qxF "$open/missing.ini: No such file or directory" bad.err ||
  e2e_fail "offscreen --config missing.ini: status $status, $(cat bad.err)"

# With a display, the dialog says it too, captioned with the title and the instrument's name
# (the application, as the accessibility bus names it, is the instrument's class).
e2e_accessibility_bus
(exec ./kalorix --config missing.ini >bad.out 2>bad.err) &
E2E_APP_PID=$!
message=$(e2e_wait_window "kalorix (missing)" 20) || { cat bad.err >&2; e2e_fail "no message dialog"; }
said=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY'
import atspi_tree
app = atspi_tree.find_app("kalorix-missing", timeout=5)
box = app and atspi_tree.window(app, "kalorix (missing)")
print([n.name for n in atspi_tree.nodes(box) if n.role == "label"][0] if box else "none")
PY
)
[ "$said" = "$open/missing.ini: No such file or directory" ] || e2e_fail "the dialog says '$said'"
[ -z "$(e2e_visible_exactly "Kalorix (missing)")" ] || e2e_fail "a main window came up"
xdotool windowfocus --sync "$message"
xdotool key --clearmodifiers Return
e2e_wait_exit 10 || e2e_fail "the refused start did not end"
[ "$E2E_STATUS" = 2 ] || e2e_fail "the refused start ended with status $E2E_STATUS"
[ "$(sed -n 1p bad.err)" = "$open/missing.ini: No such file or directory" ] ||
  e2e_fail "standard error: $(cat bad.err)"
# Only the instrument whose dialog is read below is on the accessibility bus.
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON

# --- 2. and 3. Two instruments and a plain start; both instruments record into one file.
instrument oven --config oven.ini --record run.csv
oven=$started
must_map "Kalorix (oven) — запись"
must_map "Error (oven)"
# The first one's header is in the file before the second one comes.
for _ in $(seq 1 100); do
  grep -q 'время' run.csv 2>/dev/null && break
  sleep 0.05
done
FROM=$D/mill/sub instrument mill --config ../cfg.ini --record "$D/./run.csv"
mill=$started
refused="Не удаётся записать в файл $D/run.csv: его уже записывает другой Kalorix"
must_map "kalorix (mill)"
must_map "Kalorix (mill)"
for _ in $(seq 1 100); do
  grep -qxF "$refused" mill.log && break
  sleep 0.05
done
grep -qxF "$refused" mill.log || e2e_fail "the second recording was not refused: $(cat mill.log)"
[ -z "$(e2e_visible_exactly "Kalorix (mill) — запись")" ] || e2e_fail "the second one records"
# It polls on under its message: its joystick error window comes with the ticks.
must_map "Error (mill)"
xdotool windowfocus --sync "$(e2e_visible_exactly "kalorix (mill)" | head -n 1)"
xdotool key --clearmodifiers Return
e2e_wait_gone "kalorix (mill)" 10 || e2e_fail "the refusal did not close"
instrument plain
plain=$started
must_map Kalorix
must_map Error
# Each window once, the plain ones without a name.
for caption in "Kalorix (oven) — запись" "Error (oven)" "Kalorix (mill)" "Error (mill)" Kalorix Error; do
  [ "$(e2e_visible_exactly "$caption" | wc -l)" = 1 ] || e2e_fail "not one window '$caption'"
done
close_instrument Kalorix "$plain"
close_instrument "Kalorix (mill)" "$mill"
sleep 0.5  # a few rows more
close_instrument "Kalorix (oven) — запись" "$oven"
[ -z "$(ls -A "$XDG_RUNTIME_DIR/kalorix")" ] ||
  e2e_fail "lock files outlived their instruments: $(ls -A "$XDG_RUNTIME_DIR/kalorix")"
e2e_python run.csv <<'PY' || e2e_fail "the shared file"
import sys
lines = open(sys.argv[1], "rb").read().decode("utf-8-sig").split("\r\n")
headers = [l for l in lines if l.startswith("время,")]
assert len(headers) == 1, "%d headers" % len(headers)
assert lines[0].startswith("время,") and len(lines) > 5 and lines[-1] == "", lines[:3]
seconds = [float(l.split(",")[1]) for l in lines[1:-1]]
assert seconds == sorted(seconds), "rows of two recordings: " + repr(seconds[:10])
PY

# --- 4. A second instrument on the same settings, through a link: told once, and it runs on.
# The monitoring port on a loopback address of this run's own, out of other tests' reach.
HOST=127.$((RANDOM % 254 + 1)).$((RANDOM % 256)).$((RANDOM % 254 + 1))
PORT=$(python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$HOST")
instrument oven --config oven.ini --metrics "$HOST:$PORT"
oven=$started
must_map "Kalorix (oven)"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
instrument second --config link.ini
second=$started
notice=$(e2e_wait_window "kalorix (link)" 20) || { cat second.log >&2; e2e_fail "no notice"; }
said=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY'
import atspi_tree
app = atspi_tree.find_app("kalorix-link", timeout=5)
box = app and atspi_tree.window(app, "kalorix (link)")
print([n.name for n in atspi_tree.nodes(box) if n.role == "label"][0] if box else "none")
PY
)
expected="Настройки $D/link.ini уже открыты в другом окне Kalorix (PID $oven): «Применить» в одном"
expected+=" окне перепишет настройки другого."
[ "$said" = "$expected" ] || e2e_fail "the notice says '$said'"
xdotool windowfocus --sync "$notice"
xdotool key --clearmodifiers Return
e2e_wait_gone "kalorix (link)" 10 || e2e_fail "the notice did not close"
must_map "Kalorix (link)"
sleep 0.5
[ -z "$(e2e_visible_exactly "kalorix (link)")" ] || e2e_fail "told twice"
! grep -qF "уже открыты" second.log || e2e_fail "with a screen, said on standard error too"
close_instrument "Kalorix (link)" "$second"
QT_QPA_PLATFORM=offscreen instrument station --config link.ini --metrics "$HOST:$PORT"
station=$started
taken="Не удалось открыть адрес мониторинга $HOST:$PORT: Address already in use.
Kalorix работает без него."
for _ in $(seq 1 100); do
  grep -qF "Kalorix работает без него." station.log && break
  sleep 0.05
done
sleep 0.5  # a repeat would be said by now
[ "$(grep -v QStandardPaths station.log)" = "$expected
$taken" ] || e2e_fail "offscreen, standard error said: $(cat station.log)"
kill -TERM "$station"
wait "$station" || true
close_instrument "Kalorix (oven)" "$oven"

# --- 5. Ended with kill.
instrument oven --config oven.ini
oven=$started
must_map "Kalorix (oven)"
[ -n "$(ls -A "$XDG_RUNTIME_DIR/kalorix")" ] || e2e_fail "no lock file while it runs"
kill -TERM "$oven"
status=0
wait "$oven" || status=$?
[ "$status" = 143 ] || e2e_fail "ended by SIGTERM with status $status"
[ -z "$(ls -A "$XDG_RUNTIME_DIR/kalorix")" ] ||
  e2e_fail "the lock file outlived a kill: $(ls -A "$XDG_RUNTIME_DIR/kalorix")"
echo "PASS"
