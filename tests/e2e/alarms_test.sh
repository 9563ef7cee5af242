#!/usr/bin/env bash
# The alarms' delay and latch on an emulated event device (tests/evdev), the windows read through
# AT-SPI, the recording and the monitoring page read back: channel X latched with a 0,3 s delay
# goes out of its limits and back, stays red until Ctrl+Shift+K acknowledges it; its name's
# description says the state, its value's the extremes until «Сбросить мин/макс»; the recording's
# «квитировано» holds the acknowledgement's time once; the page has kalorix_alarm_unacknowledged
# for X only.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state
e2e_accessibility_bus

HOST=127.$((RANDOM % 254 + 1)).$((RANDOM % 256)).$((RANDOM % 254 + 1))
PORT=$(python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$HOST")

# t = x / 100 on channel X (the Y axis), its alarm above 300; nothing watched.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=печь
name_y=вода
name_z=улица
zader=20
zader_fx=100
x_fun=1
ax=0.01
bx=0
y_fun=1
ay=0.01
by=0
z_fun=1
az=0.01
bz=0
xw=1
xw1=0
xw2=300
yw=0
zw=0
[sensors]
alarm_delay_x=0.3
latch_x=1
INI

"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB --abs ABS_X:0:65535=10000 --abs ABS_Y:0:65535=10000 \
  --abs ABS_Z:0:65535=10000

(cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix --metrics "$HOST:$PORT" \
  --record rec.csv >"$E2E_DIR/app.log" 2>&1) &
E2E_APP_PID=$!

# What the main window shows, one key=value a line: X's name's description (nx) and its value's
# (dx), as a screen reader has them.
readings() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY'
import atspi_tree
app = atspi_tree.find_app("kalorix", timeout=2)
if app is None:
    raise SystemExit("kalorix is not on the accessibility bus")
for top in (app.getChildAtIndex(i) for i in range(app.childCount)):
    if top is None or not top.name.startswith("Kalorix"):
        continue
    tree = atspi_tree.nodes(top)
    gauge = [n for n in tree if n.role == "progress bar"][0]
    name = [n for n in tree if n.role == "label" and n.name == "печь"]
    value = sorted((n for n in tree if n.role == "label" and n.y == gauge.y
                    and n.x >= gauge.x + gauge.width), key=lambda n: n.x)
    print("nx=%s" % (name[0].accessible.description if name else "missing"))
    print("dx=%s" % (value[0].accessible.description if value else "missing"))
PY
}

# Waits up to 10 s until the main window shows every key=value given (a value ending in * is a
# prefix, one with [[...]] a regular expression).
expect() {
  local shown='' want all
  for _ in $(seq 1 50); do
    shown=$(readings 2>&1 || true)
    all=1
    for want in "$@"; do
      if [[ $want == *'*' ]]; then
        grep -q -- "^${want%\*}" <<<"$shown" || all=0
      else
        grep -qxE -- "$want" <<<"$shown" || all=0
      fi
    done
    [ $all = 1 ] && return 0
    sleep 0.2
  done
  echo "--- the main window shows" >&2
  echo "$shown" >&2
  e2e_show_log
  e2e_fail "expected $*"
}

page() { e2e_page "$HOST" "$PORT"; }
expect_page() { e2e_expect_page "$HOST" "$PORT" "$@"; }

hm='[0-2][0-9]:[0-5][0-9]'
main=$(e2e_wait_window "Kalorix — запись" 10) || { e2e_show_log; e2e_fail "no main window"; }
expect "nx=Норма с *" "dx=мин 100 в $hm, макс 100 в $hm, с $hm"
expect_page 'kalorix_alarm{target="x"} 0' 'kalorix_alarm_unacknowledged{channel="x"} 0' \
  -- 'kalorix_alarm_unacknowledged{channel="y"}' 'kalorix_alarm_unacknowledged{channel="s1"}'

# Out for a while, then back: red after the delay, and red after the return, until acknowledged.
"$CTL" "$STATE" set ABS_Y 40000
expect "nx=Тревога с [0-9:]+, не квитирована"
expect_page 'kalorix_alarm{target="x"} 1' 'kalorix_alarm_unacknowledged{channel="x"} 1'
"$CTL" "$STATE" set ABS_Y 20000
expect "nx=Тревога кончилась в [0-9:]+, не квитирована" \
  "dx=мин 100 в $hm, макс 400 в $hm, с $hm"
expect_page 'kalorix_alarm{target="x"} 1' 'kalorix_alarm_unacknowledged{channel="x"} 1'

xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+shift+k
expect "nx=Норма с *"
expect_page 'kalorix_alarm{target="x"} 0' 'kalorix_alarm_unacknowledged{channel="x"} 0'
acknowledged=$(date +%s.%N)

# «Сбросить мин/макс», third from the foot of the menu (before the separator, the calibration and
# the sensors).
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers Menu
sleep 0.3
xdotool key --clearmodifiers Up Up Up Return
expect "dx=мин 200 в $hm, макс 200 в $hm, с $hm"
sleep 0.3
e2e_close_main_and_expect_exit "$main"

# The recording: «тревога t_x» 1 while red, the latched stretch included; «квитировано» after
# the alarms, filled on one row only, the first after the acknowledgement.
(cd "$E2E_DIR" && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$acknowledged" <<'PY') ||
import csv, datetime, io, sys
text = open("rec.csv", encoding="utf-8-sig", newline="").read()
rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=","))
header = rows[0]
assert header[15:17] == ["тревога sens2", "квитировано"], header
assert header[-4:] == ["неисправность X", "неисправность Y", "неисправность Z", "ошибка"], header
col = {name: i for i, name in enumerate(header)}
ticks = rows[1:]
acks = [i for i, r in enumerate(ticks) if r[col["квитировано"]]]
assert len(acks) == 1, acks
at = datetime.datetime.fromisoformat(ticks[acks[0]][col["квитировано"]])
row_time = datetime.datetime.fromisoformat(ticks[acks[0]][col["время"]])
before = datetime.datetime.fromisoformat(ticks[acks[0] - 1][col["время"]])
assert before <= at <= row_time, (before, at, row_time)
assert abs(at.timestamp() - float(sys.argv[1])) < 5, (at, sys.argv[1])
# Red while out (after the delay) and on while back at 200, up to the acknowledgement.
latched = [r for r in ticks[:acks[0]] if r[col["t_x печь"]] and
           190 < float(r[col["t_x печь"]]) < 210]
assert latched and all(r[col["тревога t_x"]] == "1" for r in latched), len(latched)
assert all(r[col["тревога t_x"]] == "0" for r in ticks[acks[0]:]), "red after acknowledging"
print("recorded %d ticks, acknowledged at %s" % (len(ticks), at))
PY
  e2e_fail "the recording's alarm and acknowledgement columns"
echo "PASS"
