#!/usr/bin/env bash
# Recording, as users record: the real program on an emulated joystick (tests/evdev), the
# windows read back through AT-SPI.
# 1. Started with --record and a relative name: the axes move and a button is pressed while the
#    window shows each reading; closing the window ends the program, and the file read back
#    holds every tick in whole CRLF lines, with the readings that were shown, bit for bit.
# 2. Started without it, the recording is begun from the context menu (Menu key) and its save
#    dialog, into the same file; killed with SIGKILL while the axes sweep, the file keeps the
#    first recording byte for byte, then a header of its own and whole lines up to less than a
#    second before the kill.
# 3. As an unprivileged user, --record into a folder that user may not write: the message
#    comes up, nothing is recorded, the caption stays "Kalorix" and polling goes on.
# 4. --record /dev/stdout into `head -c 3000`: once head has had enough, the recording ends with
#    the message, the caption loses "запись", polling goes on and the program ends at once when
#    its window is closed.
# 5. Into a FIFO whose reader stops reading, at a 1 ms poll: polling goes on; closing the window
#    ends the program within about a second; left to run, the recording ends with the message
#    once the rows waiting for the reader pass the backlog's limit.
# 6. Under ru_RU, across a change to daylight saving time, with a fault and a pulled joystick,
#    then appended to under C: one style in the file. LibreOffice, splitting at comma, semicolon
#    and tab as its import dialog does by default, reads 17 columns and the numbers of this file
#    and of the first (a C file with a ';' in a name); the README's two recipes, as the README
#    has them, read both files: the rows with readings, times as times.
# 7. On a station without a screen (offscreen), ended by SIGTERM, SIGINT and SIGHUP right after a
#    tick: the file ends with the row of that tick (as many rows as the page counted ticks), the
#    program ends by the signal, its lock is released and nothing else is written.
# 8. Offscreen, on a small disk that fills up (a tmpfs in the program's own mount namespace, so
#    nothing stays mounted): the recording pauses, said once on standard error, and the page says
#    so with nothing waiting for an OK; once there is room it goes on with whole rows, every tick
#    a row or counted as dropped.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state

# A home whose documents folder the save dialog offers.
export HOME=$E2E_DIR/home XDG_CONFIG_HOME=$E2E_DIR/home/.config
mkdir -p "$HOME/Documents"
e2e_accessibility_bus

# Channel X (the Y axis) at an eighth of a count, exact in binary; channel Y (the X axis) at a
# tenth, which no double holds exactly; Z raw.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=печь, верх
name_y=вода; пар
name_z=отсчёт
zader=20
zader_fx=100
x_fun=1
ax=0.125
bx=0
y_fun=1
ay=0.1
by=0
z_fun=1
az=1
bz=0
xw=1
xw1=0
xw2=1000
INI

"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --key BTN_TRIGGER --key BTN_THUMB \
  --abs ABS_X:0:65535=500 --abs ABS_Y:0:65535=500 --abs ABS_Z:0:65535=700

start() {
  (cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix "$@" >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# Prints what the main window (captioned $1) shows: the three values right of the gauges and
# whether sens1 is checked, on one line.
shown() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - "$1" <<'PY'
import sys
import atspi_tree

app = atspi_tree.find_app("kalorix", timeout=2)
main = app and atspi_tree.window(app, sys.argv[1])
if main is None:
    sys.exit("no window " + sys.argv[1])
tree = atspi_tree.nodes(main)
values = []
for gauge in [n for n in tree if n.role == "progress bar"]:
    values.append(atspi_tree.reading(tree, gauge) or "?")
radios = [n for n in tree if n.role == "radio button"]
values.append("on" if radios and "checked" in radios[0].states else "off")
print(" ".join(values))
PY
}

# Waits up to 5 seconds for the main window captioned $1 to show $2.
expect_shown() {
  local seen=
  for _ in $(seq 1 50); do
    seen=$(shown "$1" 2>/dev/null || true)
    [ "$seen" = "$2" ] && return 0
    sleep 0.1
  done
  e2e_show_log
  e2e_fail "the window shows '$seen', not '$2'"
}

# --- 1. Recording from the start.
start --record run.csv
main=$(e2e_wait_window "Kalorix — запись" 20) || { e2e_show_log; e2e_fail "no recording caption"; }
# Y axis (channel X), X axis (channel Y), Z axis: the texts the window must show.
steps=("1000 3 700 125 0.3 700 off" "12345 777 4242 1543.1 77.7 4242 off"
  "40001 65535 0 5000.1 6553.5 0 off" "40001 65535 0 5000.1 6553.5 0 on")
: >"$E2E_DIR/steps"
for step in "${steps[@]}"; do
  read -r y x z tx ty tz sensor <<<"$step"
  if [ "$sensor" = on ]; then
    "$CTL" "$STATE" press BTN_TRIGGER
  else
    "$CTL" "$STATE" set ABS_Y "$y" ABS_X "$x" ABS_Z "$z"
  fi
  expect_shown "Kalorix — запись" "$tx $ty $tz $sensor"
  echo "$step" >>"$E2E_DIR/steps"
done
sleep 0.2  # a few ticks of the last step recorded too
e2e_close_main_and_expect_exit "$main"

# Every tick in whole lines; each reading shown is in the file with all its digits.
e2e_python "$E2E_DIR/run.csv" "$E2E_DIR/steps" <<'PY' || e2e_fail "the first recording"
import csv, sys
from datetime import datetime
from fractions import Fraction

data = open(sys.argv[1], "rb").read()
assert data.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
assert data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n"), "a line without CRLF"
rows = list(csv.reader(data[3:].decode("utf-8").splitlines(), delimiter=","))
header, rows = rows[0], rows[1:]
assert header[8:11] == ["t_x печь, верх", "t_y вода; пар", "t_z отсчёт"], header
first = data[3:].split(b"\r\n")[0].decode()
assert first.count('"t_x печь, верх"') == 1, "the name with a comma is not quoted"
assert first.count('"t_y вода; пар"') == 1, "the name with a semicolon is not quoted: " + first
assert all(len(r) == 17 for r in rows) and len(rows) > 20, len(rows)
times = [datetime.fromisoformat(r[0]) for r in rows]
assert times == sorted(times) and all(t.utcoffset() is not None for t in times)
seconds = [float(r[1]) for r in rows]
assert seconds == sorted(seconds) and 0 <= seconds[0] < 2, seconds[:3]
assert all(r[2] == "0" for r in rows), "a driver error while plugged in"

def tenths(text):  # the value label: round(t * 10) / 10, ties to even
    return "%.15g" % (round(Fraction(text) * 10) / 10)

for step in open(sys.argv[2]):
    y, x, z, tx, ty, tz, sensor = step.split()
    mine = [r for r in rows if r[3:8] == [x, y, z, "1" if sensor == "on" else "0", "0"]]
    assert mine, "no row of " + step
    for r in mine:
        assert float(r[8]) == int(y) * 0.125 and float(r[10]) == int(z), r
        assert float(r[9]) == float(Fraction(0.1) * int(x)), r  # a tenth of x, rounded once
        assert all(repr(float(c)) == c or repr(float(c)) == c + ".0" for c in r[8:11]), r
        assert [tenths(c) for c in r[8:11]] == [tx, ty, tz], (r, step)
        assert r[11] == ("1" if float(r[8]) > 1000 else "0"), r
last = rows[-1]
assert last[3:8] == ["65535", "40001", "0", "1", "0"], last
PY

# --- 2. From the menu and its dialog into the same file, then killed.
cp "$E2E_DIR/run.csv" "$E2E_DIR/first.csv"
start
main=$(e2e_wait_window Kalorix 20) || { e2e_show_log; e2e_fail "the main window did not map"; }
"$CTL" "$STATE" sweep on
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers Menu
sleep 0.3
xdotool key --clearmodifiers Down Return
dialog=$(e2e_wait_window "Запись в файл" 10) || { e2e_show_log; e2e_fail "no save dialog"; }
xdotool windowfocus --sync "$dialog"
e2e_atspi focused kalorix "Запись в файл" text || e2e_fail "the dialog's file name has no focus"
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --clearmodifiers --delay 20 -- "$E2E_DIR/run.csv"
xdotool key --clearmodifiers Return
e2e_wait_window "Kalorix — запись" 10 >/dev/null || { e2e_show_log; e2e_fail "not recording"; }
[ -z "$(ls -A "$HOME/Documents")" ] || e2e_fail "the dialog left something in Documents"
sleep 1.5  # the axes sweep into the file for a while before the kill
killed=$(date +%s.%N)
kill -KILL "$E2E_APP_PID"
wait "$E2E_APP_PID" 2>/dev/null || true
E2E_APP_PID=

e2e_python "$E2E_DIR/run.csv" "$E2E_DIR/first.csv" "$killed" <<'PY' || e2e_fail "after the kill"
import csv, sys
from datetime import datetime, timezone

data, first = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
killed = datetime.fromtimestamp(float(sys.argv[3]), timezone.utc)
assert data.startswith(first), "the first recording was not kept"
rest = data[len(first):]
assert rest.startswith("время,".encode()), rest[:20]
assert rest.endswith(b"\r\n") and rest.count(b"\n") == rest.count(b"\r\n"), "a part of a line"
rows = list(csv.reader(rest.decode("utf-8").splitlines(), delimiter=","))[1:]
assert all(len(r) == 17 and r[2] == "0" for r in rows), "a broken row"
moved = {tuple(r[3:6]) for r in rows}
assert len(moved) > 10, "the axes did not sweep: %d readings" % len(moved)
last = datetime.fromisoformat(rows[-1][0])
assert (killed - last).total_seconds() < 1, "lost %s" % (killed - last)
PY

# --- 3. An unprivileged user and a folder it may not write.
e2e_check_unprivileged() {
  local user=nobody
  id "$user" >/dev/null 2>&1 || e2e_fail "no user $user to run as"
  mkdir -m 755 "$E2E_DIR/locked"
  chmod 755 "$E2E_DIR"
  (cd "$E2E_DIR" && exec env -u DBUS_SESSION_BUS_ADDRESS -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON \
    -u XDG_RUNTIME_DIR HOME=/nonexistent setpriv --reuid="$user" --regid="$(id -g "$user")" \
    --clear-groups ./kalorix --record locked/run.csv >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
  local message
  message=$(e2e_wait_window kalorix 20) || { e2e_show_log; e2e_fail "no message as $user"; }
  main=$(e2e_wait_window Kalorix 10) || { e2e_show_log; e2e_fail "no main window as $user"; }
  # The joystick error window comes with the first poll ticks: polling goes on under the message.
  e2e_wait_window Error 10 >/dev/null || e2e_fail "no poll ticks as $user"
  [ -z "$(e2e_visible_exactly "Kalorix — запись")" ] || e2e_fail "recording as $user"
  [ ! -e "$E2E_DIR/locked/run.csv" ] || e2e_fail "a file was made as $user"
  xdotool windowfocus --sync "$message"
  xdotool key --clearmodifiers Return
  e2e_wait_gone kalorix 10 || e2e_fail "the message did not close on Enter"
  [ -z "$(e2e_visible_exactly kalorix)" ] || e2e_fail "a second message as $user"
  e2e_close_main_and_expect_exit "$main"
}
e2e_check_unprivileged

# The text of the message dialog on the screen, on one line; "none" without one.
message_text() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY'
import atspi_tree
app = atspi_tree.find_app("kalorix", timeout=2)
message = app and atspi_tree.window(app, "kalorix")
labels = [n.name for n in atspi_tree.nodes(message) if n.role == "label"] if message else []
print(labels[0].replace("\n", " ") if labels else "none")
PY
}

# Waits up to $1 seconds for the message dialog, checks it says $2 and closes it with Enter.
expect_message() {
  local message
  message=$(e2e_wait_window kalorix "$1") || { e2e_show_log; e2e_fail "no message: expected '$2'"; }
  local said
  said=$(message_text)
  [ "$said" = "$2" ] || e2e_fail "the message says '$said', not '$2'"
  xdotool windowfocus --sync "$message"
  xdotool key --clearmodifiers Return
  e2e_wait_gone kalorix 10 || e2e_fail "the message did not close on Enter"
}

# Closes the main window $1 and expects the program to be gone within $2 seconds.
close_and_expect_quick_exit() {
  local closed
  closed=$(date +%s%N)
  e2e_close_window "$1"
  e2e_wait_exit 10 || e2e_fail "the program did not end when its main window closed"
  [ "$E2E_STATUS" = 0 ] || e2e_fail "the program ended with status $E2E_STATUS"
  local took=$((($(date +%s%N) - closed) / 1000000))
  [ "$took" -le "$2" ] || e2e_fail "the program took $took ms to end"
}

# --- 4. Into a pipe whose reader has had enough. The program is this shell's child, head the
# child of its process substitution.
"$CTL" "$STATE" sweep off
"$CTL" "$STATE" release BTN_TRIGGER
"$CTL" "$STATE" set ABS_Y 1000 ABS_X 3 ABS_Z 700
(cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix --record /dev/stdout \
  2>"$E2E_DIR/app.log" > >(head -c 3000 >"$E2E_DIR/head.out")) &
E2E_APP_PID=$!
expect_message 20 "Запись в файл /dev/stdout прервана: Broken pipe"
main=$(e2e_wait_window Kalorix 10) || { e2e_show_log; e2e_fail "the caption kept 'запись'"; }
"$CTL" "$STATE" set ABS_Y 12345 ABS_X 777 ABS_Z 4242
expect_shown Kalorix "1543.1 77.7 4242 off"
close_and_expect_quick_exit "$main" 1500
e2e_python "$E2E_DIR/head.out" <<'PY' || e2e_fail "what head read"
import sys
data = open(sys.argv[1], "rb").read()
assert len(data) == 3000, len(data)
assert data.startswith(b"\xef\xbb\xbf" + "время,".encode()), data[:20]
PY

# --- 5. Into a FIFO whose reader stops reading, polled every millisecond.
# Every channel a third of its axis: long rows, which fill the backlog sooner.
sed -i 's/^zader=.*/zader=1/; s/^\(a[xyz]\)=.*/\1=0.3333333333333333/' "$E2E_DIR/cfg.ini"
READER_PID=
stop_reader() {
  if [ -n "$READER_PID" ]; then
    kill "$READER_PID" 2>/dev/null || true
    wait "$READER_PID" 2>/dev/null || true
  fi
  READER_PID=
}
trap 'stop_reader; e2e_cleanup' EXIT
# Takes the first 20,000 bytes into $2, then holds its end open without reading.
start_reader() {
  rm -f "$E2E_DIR/live.fifo" "$E2E_DIR/reader.ready" "$2"
  mkfifo "$E2E_DIR/live.fifo"
  /usr/bin/python3 - "$E2E_DIR/live.fifo" "$2" "$E2E_DIR/reader.ready" <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)  # a reader before the writer comes
os.set_blocking(fd, True)
open(sys.argv[3], "w").close()
got = b""
while len(got) < 20000:
    part = os.read(fd, 20000 - len(got))
    if not part:
        break
    got += part
open(sys.argv[2] + ".part", "wb").write(got)
os.rename(sys.argv[2] + ".part", sys.argv[2])
time.sleep(110)
PY
  READER_PID=$!
  for _ in $(seq 1 100); do
    [ -e "$E2E_DIR/reader.ready" ] && return 0
    sleep 0.05
  done
  e2e_fail "the FIFO's reader did not start"
}

wait_for_file() {
  for _ in $(seq 1 100); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  e2e_fail "nothing reached the FIFO's reader"
}

# 5a. Closed while the writer waits for the reader.
start_reader x "$E2E_DIR/fifo1.out"
"$CTL" "$STATE" set ABS_Y 1000 ABS_X 1001 ABS_Z 700
start --record live.fifo
main=$(e2e_wait_window "Kalorix — запись" 20) || { e2e_show_log; e2e_fail "not recording into the FIFO"; }
wait_for_file "$E2E_DIR/fifo1.out"
# Well past what the pipe holds.
sleep 1
"$CTL" "$STATE" set ABS_Y 12346 ABS_X 778 ABS_Z 4243
expect_shown "Kalorix — запись" "4115.3 259.3 1414.3 off"
close_and_expect_quick_exit "$main" 2000
stop_reader

# 5b. Left to run until the rows waiting pass the backlog's limit (4 MiB, about 35 s).
start_reader x "$E2E_DIR/fifo2.out"
"$CTL" "$STATE" set ABS_Y 1000 ABS_X 1001 ABS_Z 700
start --record live.fifo
main=$(e2e_wait_window "Kalorix — запись" 20) || { e2e_show_log; e2e_fail "not recording into the FIFO"; }
wait_for_file "$E2E_DIR/fifo2.out"
sleep 1  # well past what the pipe holds, as in 5a
"$CTL" "$STATE" set ABS_Y 12346 ABS_X 778 ABS_Z 4243
expect_shown "Kalorix — запись" "4115.3 259.3 1414.3 off"
expect_message 90 "Запись в файл $E2E_DIR/live.fifo прервана: читающая программа не успевает читать"
e2e_wait_window Kalorix 10 >/dev/null || e2e_fail "the caption kept 'запись'"
"$CTL" "$STATE" set ABS_Y 40001 ABS_X 65534 ABS_Z 1
expect_shown Kalorix "13333.7 21844.7 0.3 off"
close_and_expect_quick_exit "$main" 1500
stop_reader

# --- 6. Spreadsheets and the README's recipes.
LOCALES=$(cd "$(dirname "$CTL")/.." && pwd)/locales
[ -d "$LOCALES/ru_RU.utf8" ] || e2e_fail "no ru_RU locale built in $LOCALES"
# The names of the README's example; channel Y large and round; channel Z faults at 700.
# Integer coefficients: cfg.ini takes the locale's decimal sign.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=печь
name_y=вода
name_z=улица
zader=20
zader_fx=100
x_fun=1
ax=1
bx=0
y_fun=1
ay=100
by=0
z_fun=0
az=0
bz=1000
cz=1
dz=-700
INI
# A zone an hour east of UTC whose daylight saving time (two hours east) begins a few seconds
# from now.
read -r zone switch < <(/usr/bin/python3 - <<'PY'
import datetime, time
at = int(time.time()) + 8
local = datetime.datetime.fromtimestamp(at, datetime.timezone(datetime.timedelta(hours=1)))
day = local.timetuple().tm_yday - 1
print("XST-1XDT,%d/%s,%d/00:00:00" % (day, local.strftime("%H:%M:%S"), (day + 40) % 365), at)
PY
)
"$CTL" "$STATE" set ABS_Y 1000 ABS_X 8000 ABS_Z 800
(cd "$E2E_DIR" && exec env LC_ALL=ru_RU.UTF-8 LOCPATH="$LOCALES" TZ="$zone" "$CTL" "$STATE" exec -- \
  ./kalorix --record ru.csv >"$E2E_DIR/app.log" 2>&1) &
E2E_APP_PID=$!
main=$(e2e_wait_window "Kalorix — запись" 20) || { e2e_show_log; e2e_fail "not recording under ru_RU"; }
expect_shown "Kalorix — запись" "1000 800000 10 off"
"$CTL" "$STATE" set ABS_Z 700
expect_message 10 "Floating point division by zero."
"$CTL" "$STATE" set ABS_Z 703
expect_shown "Kalorix — запись" "1000 800000 333,3 off"
"$CTL" "$STATE" unplug
e2e_wait_window Error 10 >/dev/null || e2e_fail "no Error window when unplugged"
sleep 0.3  # away for a few ticks
"$CTL" "$STATE" plug
e2e_wait_gone Error 10 || e2e_fail "the Error window stayed when plugged in again"
expect_shown "Kalorix — запись" "1000 800000 333,3 off"
while [ "$(date +%s)" -le $((switch + 1)) ]; do sleep 0.2; done
e2e_close_main_and_expect_exit "$main"
# Appended to under C.
start --record ru.csv
main=$(e2e_wait_window "Kalorix — запись" 20) || { e2e_show_log; e2e_fail "not recording under C"; }
sleep 1  # a second of rows under C
e2e_close_main_and_expect_exit "$main"

e2e_python "$E2E_DIR/ru.csv" <<'PY' || e2e_fail "the ru_RU file"
import csv, io, sys
data = open(sys.argv[1], "rb").read().decode("utf-8-sig")
rows = list(csv.reader(io.StringIO(data, newline=""), delimiter=";"))
assert [r[0] for r in rows].count("время") == 2, "not two recordings"
assert all(len(r) == 17 for r in rows), "two styles in one file"
offsets = {r[0][-6:] for r in rows if r[0] != "время"}
assert {"+01:00", "+02:00"} <= offsets, offsets
assert any(r[2] == "167" for r in rows), "no driver error recorded"
faults = [r for r in rows if r[0] != "время" and r[16]]
assert faults and all(r[8:11] == ["1000", "800000", ""] for r in faults), faults[:1]
assert "e+" not in data, "an exponent"
# Decimal commas, quoted, in both recordings: the one under C wrote in the file's style.
assert all(part.count('";"0,') + part.count(';"0,') > 0 for part in data.split("время;")[1:])
PY

# LibreOffice, with comma, semicolon and tab all ticked.
if command -v soffice >/dev/null; then
  for pair in "ru.csv 1049" "run.csv 1033"; do
    read -r name language <<<"$pair"
    timeout 120 soffice -env:UserInstallation="file://$E2E_DIR/lo-profile" --headless \
      --infilter="Text - txt - csv (StarCalc):44/59/9,34,76,1,,$language" \
      --convert-to "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false" \
      --outdir "$E2E_DIR/lo" "$E2E_DIR/$name" >"$E2E_DIR/lo.log" 2>&1 ||
      { cat "$E2E_DIR/lo.log" >&2; e2e_fail "LibreOffice did not convert $name"; }
    e2e_python "$E2E_DIR/$name" "$E2E_DIR/lo/$name" <<'PY' || e2e_fail "LibreOffice read $name wrong"
import csv, io, math, sys
text = open(sys.argv[1], "rb").read().decode("utf-8-sig")
sep = text[len("время")]
source = list(csv.reader(io.StringIO(text, newline=""), delimiter=sep))
seen = list(csv.reader(io.StringIO(open(sys.argv[2], encoding="utf-8").read(), newline="")))
assert len(seen) == len(source), (len(seen), len(source))
for mine, theirs in zip(source, seen):
    assert len(theirs) == 17, theirs
    for i, (a, b) in enumerate(zip(mine, theirs)):
        if mine[0] == "время" or i in (0, 16) or a == "":
            assert a == b, (i, a, b)
        else:  # a number, as LibreOffice writes it (15 digits)
            x, y = float(a.replace(",", ".")), float(b)
            assert math.isclose(x, y, rel_tol=1e-14, abs_tol=1e-300), (i, a, b)
PY
  done
else
  echo "SKIP: LibreOffice (soffice) is not installed: the spreadsheet import is not checked"
fi

# The README's recipes, as the README has them.
if /usr/bin/python3 -c "import pandas, dateutil" 2>/dev/null; then
  cp "$E2E_DIR/ru.csv" "$E2E_DIR/experiment.csv"
  (cd "$E2E_DIR" && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$E2E_LIB_DIR/../../README.md" \
    ru.csv run.csv <<'PY') || e2e_fail "the README's recipes"
import contextlib, csv, io, re, sys
readme = open(sys.argv[1], encoding="utf-8").read()
section = readme[readme.index("\n## Recording\n"):]
section = section[:section.index("\n## ", 5)]
blocks = re.findall(r"```python\n(.*?)```", section, re.S)
assert len(blocks) == 2, len(blocks)
recipes = []
for block in blocks:  # each as it stands, on experiment.csv
    names, out = {}, io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(block, "README", "exec"), names)
    assert out.getvalue().strip(), "the recipe printed nothing"
    recipes.append(names)
by_csv, by_pandas = (r["recordings"] for r in recipes)
number = recipes[0]["number"]
for path in sys.argv[2:]:
    text = open(path, encoding="utf-8-sig", newline="").read()
    raw = list(csv.reader(io.StringIO(text, newline=""), delimiter=text[len("время")]))
    parts = []
    for r in raw:
        if r[0] == "время":
            parts.append([])
        elif r[2] == "0" and not r[16]:
            parts[-1].append(r)
    lists, frames = by_csv(path), by_pandas(path)
    assert len(lists) == len(frames) == len(parts) == 2, (path, len(lists), len(frames))
    for rows, df, expected in zip(lists, frames, parts):
        assert len(rows) == len(df) == len(expected) > 0, (path, len(rows), len(df), len(expected))
        assert all(r["код"] == "0" and r["ошибка"] == "" for r in rows)
        assert str(df["время"].dtype).startswith("datetime64[ns, "), df["время"].dtype
        assert df["время"].is_monotonic_increasing
        for i, column in enumerate(df.columns[8:11]):
            mine = [number(r[column]) for r in rows]
            assert mine == [number(e[8 + i]) for e in expected] == df[column].tolist(), column
PY
else
  echo "SKIP: pandas is not installed for /usr/bin/python3: the README's recipes are not run"
fi

# The page on a loopback address of this run's own.
HOST=127.$((RANDOM % 254 + 1)).$((RANDOM % 256)).$((RANDOM % 254 + 1))
PORT=$(python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$HOST")
# The values of the samples named, from one scrape, on one line; fails without an answer.
metrics() {
  python3 - "http://$HOST:$PORT/metrics" "$@" <<'PY'
import sys, urllib.request
page = dict(line.split(" ", 1) for line in
            urllib.request.urlopen(sys.argv[1], timeout=3).read().decode().splitlines()
            if not line.startswith("#"))
print(" ".join(page.get(name, "none") for name in sys.argv[2:]))
PY
}
# Waits up to $1 seconds until the samples $2 read $3.
await_metrics() {
  local seen=
  for _ in $(seq 1 $(($1 * 10))); do
    seen=$(metrics $2 2>/dev/null || true)
    [ "$seen" = "$3" ] && return 0
    sleep 0.1
  done
  e2e_show_log
  e2e_fail "$2: '$seen', not '$3'"
}
# Waits for the next tick; prints the page's samples $@ scraped right after it.
after_a_tick() {
  local ticks now
  ticks=$(metrics kalorix_poll_ticks_total)
  for _ in $(seq 1 200); do
    now=$(metrics kalorix_poll_ticks_total "$@")
    [ "${now%% *}" != "$ticks" ] && { echo "$now"; return 0; }
    sleep 0.01
  done
  e2e_fail "no tick"
}
# Starts the program offscreen with "$@", through the command in the array BEFORE, if any. A job
# in the background ignores SIGINT unless told otherwise.
BEFORE=()
start_station() {
  (cd "$E2E_DIR" && exec env --default-signal=INT QT_QPA_PLATFORM=offscreen "${BEFORE[@]}" \
    "$CTL" "$STATE" exec -- ./kalorix --metrics "$HOST:$PORT" "$@" >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# --- 7. Ended by a signal. A tick every 400 ms, so none comes between the scrape and the signal.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
zader=400
x_fun=1
ax=1
bx=0
INI
# The settings lock's folder (its file is checked gone; the folder's time changes with it).
if [[ ${XDG_RUNTIME_DIR:-} == /* ]]; then LOCKS=$XDG_RUNTIME_DIR/kalorix; else LOCKS=$TMPDIR/kalorix-$(id -u); fi
for sig in TERM INT HUP; do
  cp "$E2E_DIR/cfg.ini" "$E2E_DIR/cfg.before"
  start_station --record "$sig.csv"
  await_metrics 20 kalorix_recording 1
  ticks=$(after_a_tick)
  touch "$E2E_DIR/signalled"
  kill -"$sig" "$E2E_APP_PID"
  e2e_wait_exit 10 || e2e_fail "SIG$sig did not end the program"
  [ "$E2E_STATUS" = $((128 + $(kill -l "$sig"))) ] ||
    e2e_fail "SIG$sig: ended with status $E2E_STATUS, not by the signal"
  rows=$(($(grep -c $'\r$' "$E2E_DIR/$sig.csv") - 1))
  [ "$rows" = "$ticks" ] || e2e_fail "SIG$sig: $rows rows after $ticks ticks"
  cmp -s "$E2E_DIR/cfg.ini" "$E2E_DIR/cfg.before" || e2e_fail "SIG$sig: cfg.ini was written"
  [ -z "$(ls -A "$LOCKS" 2>/dev/null)" ] || e2e_fail "SIG$sig: a lock outlived it: $(ls -A "$LOCKS")"
  written=$(find "$E2E_DIR" -newer "$E2E_DIR/signalled" ! -path "$E2E_DIR/tmp" \
    ! -path "$LOCKS" ! -path "$E2E_DIR/evdev.state" ! -path "$E2E_DIR/$sig.csv" \
    ! -path "$E2E_DIR/app.log")
  [ -z "$written" ] || e2e_fail "SIG$sig: more was written: $written"
done

# --- 8. A full disk: the tmpfs is filled and given room again from outside, through the
# program's root; a directory held open keeps it for reading once the program is gone.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
zader=50
x_fun=1
ax=1
bx=0
INI
mkdir "$E2E_DIR/small"
BEFORE=(unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs small && exec "$@"' sh)
start_station --record small/run.csv
BEFORE=()
await_metrics 20 "kalorix_recording kalorix_recording_paused" "1 0"
exec {SMALL_FD}<"/proc/$E2E_APP_PID/root$E2E_DIR/small"
SMALL=/proc/$$/fd/$SMALL_FD
[ "$(stat -f -c %T "$SMALL")" = tmpfs ] || e2e_fail "no tmpfs of the program's own"
dd if=/dev/zero of="$SMALL/filler" bs=4k 2>/dev/null || true
await_metrics 10 "kalorix_recording kalorix_recording_paused kalorix_waiting_for_ok" "1 1 0"
said() { grep -cF "Запись в файл $E2E_DIR/small/run.csv $1" "$E2E_DIR/app.log" || true; }
sleep 1  # a repeat would be said by now
[ "$(said "приостановлена: нет места (")" = 1 ] || { e2e_show_log; e2e_fail "the pause not said once"; }
rm "$SMALL/filler"
await_metrics 10 kalorix_recording_paused 0
[ "$(said "продолжена, пропущено строк: ")" = 1 ] || { e2e_show_log; e2e_fail "the resume not said"; }
sleep 0.5  # rows after the resume
read -r ticks dropped <<<"$(after_a_tick kalorix_recording_rows_dropped_total)"
kill -TERM "$E2E_APP_PID"
e2e_wait_exit 10 || e2e_fail "SIGTERM did not end the program on the full disk"
[ -z "$(grep -v -e QStandardPaths -e "$E2E_DIR/small/run.csv" "$E2E_DIR/app.log")" ] ||
  { e2e_show_log; e2e_fail "more said on standard error"; }
e2e_python "$SMALL/run.csv" "$ticks" "$dropped" <<'PY' || e2e_fail "the recording on the full disk"
import csv, sys
data = open(sys.argv[1], "rb").read()
ticks, dropped = int(sys.argv[2]), int(sys.argv[3])
assert data.startswith(b"\xef\xbb\xbf") and data.count(b"\xef\xbb\xbf") == 1
assert data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n"), "part of a line"
rows = list(csv.reader(data[3:].decode().splitlines()))
assert rows[0][0] == "время" and all(r[0] != "время" for r in rows[1:]), "a second header"
rows = rows[1:]
assert all(len(r) == 17 for r in rows), "a broken row"
assert dropped > 0
# Every tick up to the scrape is a row or dropped; one may come between the scrape and the end.
assert ticks - dropped <= len(rows) <= ticks - dropped + 2, (len(rows), ticks, dropped)
seconds = [float(r[1]) for r in rows]
gap = max(b - a for a, b in zip(seconds, seconds[1:]))
assert gap >= 4.5, "went on before the next try: a gap of %s s" % gap
PY
exec {SMALL_FD}<&-
echo "PASS"
