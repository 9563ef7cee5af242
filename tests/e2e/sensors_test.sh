#!/usr/bin/env bash
# Broken sensors on an emulated event device (tests/evdev), the windows read through AT-SPI, the
# recording and the monitoring page read back.
# 0. Without [sensors] nothing is watched: a rail shows its temperature, the caption, the
#    recording's columns and the page are as they always were.
# 1. Channel X on an axis of 0..1023 calibrated on that scale, Y on one of 0..65535 with its
#    reading range taken from its calibration in «Датчики и тревоги», Z on an axis the device
#    lacks: Z is faulted at once; X at the top rail and Y shorted at 2060 become faulted after
#    the delay: «----», the cause in each value's description, the caption, X's alarm, the page's
#    series, and the recording's columns, which the README's recipes still read; valid readings
#    end it.
# 2. The device's scale for X's axis changed between two runs (0..1100): the scale fault and a
#    line on standard error; with rescaling, no fault and the reading within one count of the
#    calibrated scale.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state
e2e_accessibility_bus

HOST=127.$((RANDOM % 254 + 1)).$((RANDOM % 256)).$((RANDOM % 254 + 1))
PORT=$(python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$HOST")

# t = x / 100 on every channel; channel X's alarm on, with limits nothing reaches.
calibration() {  # channel, scale
  cat <<INI
[calibration_$1]
kind=1
points=2
reference1=0
reading1=20000
sd1=1
samples1=100
used1=1
reference2=100
reading2=40000
sd2=1
samples2=100
used2=1
a=0.01
b=0
c=0
d=0
time=2026-01-15T10:00:00+03:00
scale=$2
INI
}
{
  cat <<'INI'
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
xw1=-1000
xw2=1000
yw=0
zw=0
INI
  calibration x 0..1023
  calibration y 0..65535
} >"$E2E_DIR/cfg.ini"

# Axes X (channel Y) and Y (channel X); no Z.
"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB --abs ABS_X:0:65535=30000 --abs ABS_Y:0:1023=512

start() {
  (cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix --metrics "$HOST:$PORT" "$@" \
    >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# What the main window shows, one key=value a line: each value (tlx, tly, tlz) and its
# description (dx, dy, dz), as a screen reader has them: a sensor's fault, if any, then the
# extremes since the reset on a line of their own («мин …»).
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
    for key, gauge in zip("xyz", [n for n in tree if n.role == "progress bar"]):
        right = sorted((n for n in tree if n.role == "label" and n.y == gauge.y
                        and n.x >= gauge.x + gauge.width and "предел" not in (n.name or "")),
                       key=lambda n: n.x)
        print("tl%s=%s" % (key, right[0].name if right else "missing"))
        print("d%s=%s" % (key, right[0].accessible.description if right else ""))
PY
}

# Waits up to 10 s until the main window shows every key=value given (a value ending in * is a
# prefix).
expect() {
  local shown='' want all
  for _ in $(seq 1 50); do
    shown=$(readings 2>&1 || true)
    all=1
    for want in "$@"; do
      if [[ $want == *'*' ]]; then
        grep -q -- "^${want%\*}" <<<"$shown" || all=0
      else
        grep -qxF -- "$want" <<<"$shown" || all=0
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

# --- 0. Not watched.
start --record plain.csv
main=$(e2e_wait_window "Kalorix — запись" 10) || { e2e_show_log; e2e_fail "no main window"; }
"$CTL" "$STATE" set ABS_Y 1023
expect tlx=655.4 "dx=мин *" tlz=0 "dz=мин *"
expect_page 'kalorix_alarm{target="x"} 0' -- kalorix_sensor_fault
sleep 0.3
e2e_close_main_and_expect_exit "$main"
head -n 1 "$E2E_DIR/plain.csv" | grep -q ',тревога sens2,ошибка.$' ||
  e2e_fail "a recording without [sensors] has other columns: $(head -n 1 "$E2E_DIR/plain.csv")"
"$CTL" "$STATE" set ABS_Y 512

# --- 1. A rail, a short at 2060 with the range from calibration, a missing axis.
cat >>"$E2E_DIR/cfg.ini" <<'INI'
[sensors]
watch_x=1
watch_y=1
watch_z=1
fault_delay=0.2
norm_delay=0.5
INI
start --record rec.csv
main=$(e2e_wait_window "Kalorix — запись, неисправен датчик Z" 10) ||
  { e2e_show_log; e2e_fail "no main window saying Z's sensor is faulted"; }
expect tlx=328 tly=300 tlz=---- "dz=Датчик неисправен: у джойстика нет этой оси (0) с *"

# Y's valid readings from its calibration points (20000 and 40000), in the window.
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+d
window=$(e2e_wait_window "Датчики и тревоги" 10) || e2e_fail "Ctrl+D opened no window"
e2e_move "$window" 300 0
e2e_click_control "Датчики и тревоги" "push button" "Из калибровки Y"
e2e_click_control "Датчики и тревоги" "push button" "Применить"
for _ in $(seq 1 50); do
  grep -qx 'raw_min_y=10000' "$E2E_DIR/cfg.ini" && break
  sleep 0.1
done
grep -qx 'raw_min_y=10000' "$E2E_DIR/cfg.ini" && grep -qx 'raw_max_y=50000' "$E2E_DIR/cfg.ini" ||
  { cat "$E2E_DIR/cfg.ini" >&2; e2e_fail "Apply saved no reading range from the calibration"; }
e2e_close_window "$window"

"$CTL" "$STATE" set ABS_Y 1023
e2e_wait_window "Kalorix — запись, неисправны датчики X, Z" 10 >/dev/null ||
  e2e_fail "the caption does not name X"
expect tlx=---- "dx=Датчик неисправен: показание у верхнего предела (65535) с *" tly=300
# X's alarm instead of its limits; no temperature of it, its axis position for diagnosis.
expect_page 'kalorix_sensor_fault{channel="x",name="печь"} 1' \
  'kalorix_sensor_fault{channel="y",name="вода"} 0' \
  'kalorix_sensor_fault{channel="z",name="улица"} 1' \
  'kalorix_alarm{target="x"} 1' 'kalorix_axis_position{axis="y"} 65535' \
  'kalorix_temperature{channel="y",name="вода"} 300' -- 'kalorix_temperature{channel="x"'

"$CTL" "$STATE" set ABS_X 2060
e2e_wait_window "Kalorix — запись, неисправны датчики X, Y, Z" 10 >/dev/null ||
  e2e_fail "the caption does not name Y"
expect tly=---- "dy=Датчик неисправен: показание у нижнего предела (2060) с *"

# Valid readings for the norm delay: X and Y are well again.
"$CTL" "$STATE" set ABS_X 30000 ABS_Y 512
e2e_wait_window "Kalorix — запись, неисправен датчик Z" 10 >/dev/null ||
  e2e_fail "the faults of X and Y did not end"
expect tlx=328 tly=300 "dx=мин *" "dy=мин *"
expect_page 'kalorix_sensor_fault{channel="x",name="печь"} 0' 'kalorix_alarm{target="x"} 0'
sleep 0.3
e2e_close_main_and_expect_exit "$main"

# The recording: the fault columns before «ошибка», the cause where a sensor was faulted, its
# temperature left empty; the README's recipes read it as before.
cp "$E2E_DIR/rec.csv" "$E2E_DIR/experiment.csv"
(cd "$E2E_DIR" && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$E2E_LIB_DIR/../../README.md" \
  <<'PY') || e2e_fail "the recording's fault columns"
import contextlib, csv, io, re, sys
text = open("rec.csv", encoding="utf-8-sig", newline="").read()
rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=","))
header = rows[0]
assert header[-4:] == ["неисправность X", "неисправность Y", "неисправность Z", "ошибка"], header
col = {name: i for i, name in enumerate(header)}
ticks = [r for r in rows[1:] if r[2] == "0"]
causes = {(r[col["неисправность X"]], r[col["неисправность Y"]]) for r in ticks}
assert ("high", "") in causes and ("high", "low") in causes and ("", "") in causes, causes
for r in ticks:
    assert r[col["неисправность Z"]] == "missing" and r[col["t_z улица"]] == "", r
    for c in "xy":
        faulted = r[col["неисправность " + c.upper()]] != ""
        assert (r[col["t_%s %s" % (c, {"x": "печь", "y": "вода"}[c])]] == "") == faulted, r
assert any(r[col["тревога t_x"]] == "1" for r in ticks if r[col["неисправность X"]] == "high")
readme = open(sys.argv[1], encoding="utf-8").read()
section = readme[readme.index("\n## Recording\n"):]
section = section[:section.index("\n## ", 5)]
printed = []
for block in re.findall(r"```python\n(.*?)```", section, re.S):
    names, out = {}, io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(block, "README", "exec"), names)
    printed.append(out.getvalue())
assert len(printed) == 2 and printed[0] == "328.0\n" and "328" in printed[1], printed
print("recorded %d ticks, causes %s" % (len(ticks), sorted(causes)))
PY

# --- 2. The scale guard: X's axis now reports 0..1100.
"$CTL" "$STATE" clear
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB --abs ABS_X:0:65535=30000 --abs ABS_Y:0:1100=600
sed -i 's/^rescale_x=1$/rescale_x=0/' "$E2E_DIR/cfg.ini"
start
main=$(e2e_wait_window "Kalorix — неисправны датчики X, Z" 10) ||
  { e2e_show_log; e2e_fail "no scale fault for X"; }
expect tlx=---- "dx=Датчик неисправен: шкала оси не та, на которой калибровали (35746) с *"
grep -qF "Канал X: шкала оси 0..1100, а калибровали по шкале 0..1023; показания неверны" \
  "$E2E_DIR/app.log" || { e2e_show_log; e2e_fail "standard error did not say X's scale"; }
e2e_close_main_and_expect_exit "$main"

# Rescaled: read on 0..1023, 600 is 600 * 65535 / 1023 = 38436.95 there.
sed -i 's/^rescale_x=0$/rescale_x=1/' "$E2E_DIR/cfg.ini"
start
main=$(e2e_wait_window "Kalorix — неисправен датчик Z" 10) ||
  { e2e_show_log; e2e_fail "X is still faulted when rescaled"; }
expect tlx=384.4 "dx=мин *"
expect_page 'kalorix_axis_position{axis="y"} 38437' 'kalorix_sensor_fault{channel="x",name="печь"} 0'
grep -qF "Канал X: шкала оси 0..1100, а калибровали по шкале 0..1023; показания пересчитываются" \
  "$E2E_DIR/app.log" || { e2e_show_log; e2e_fail "standard error did not say X is rescaled"; }
e2e_close_main_and_expect_exit "$main"
echo "PASS"
