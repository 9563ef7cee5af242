#!/usr/bin/env bash
# The calibration assistant on an emulated event device, driven through its controls as a user
# finds them (by their accessible names): three points captured at known temperatures on channel
# X (the Y axis), the fit carried into the settings window, applied and saved; cfg.ini then holds
# the coefficients in [SOME] and the points in [calibration_x], and the main window shows the
# reference temperatures at those readings. Before that, Esc in an open list closes only the list.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state

e2e_accessibility_bus

# Channel X shows its raw reading until it is calibrated.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=вода
name_y=t2
name_z=t3
zader=5
zader_fx=100
x_fun=1
ax=1
bx=0
cx=1
dx=0
y_fun=1
ay=1
by=0
z_fun=1
az=1
bz=0
INI

"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB \
  --abs ABS_X:0:65535=500 --abs ABS_Y:0:65535=1000 --abs ABS_Z:0:65535=700

(cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix >"$E2E_DIR/app.log" 2>&1) &
E2E_APP_PID=$!

# The value right of channel X's gauge in the main window.
tlx() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY'
import atspi_tree

app = atspi_tree.find_app("kalorix", timeout=2)
main = atspi_tree.window(app, "Kalorix") if app else None
tree = atspi_tree.nodes(main) if main else []
gauges = [n for n in tree if n.role == "progress bar"]
print(atspi_tree.reading(tree, gauges[0]) if gauges else "missing")
PY
}

expect_tlx() {
  local shown=''
  for _ in $(seq 1 50); do
    shown=$(tlx 2>&1 || true)
    [ "$shown" = "$1" ] && return 0
    sleep 0.2
  done
  e2e_show_log
  e2e_fail "the main window shows $shown for channel X, not $1"
}

fail_with_window() {
  e2e_atspi dump kalorix "Калибровка" >&2 || true
  e2e_show_log
  e2e_fail "$1"
}

main=$(e2e_wait_window Kalorix 10) || { e2e_show_log; e2e_fail "no main window"; }
expect_tlx 1000

# From the main window's context menu: the item before the last, «Датчики и тревоги…».
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers Menu
sleep 0.3
xdotool key --clearmodifiers Up Up Return
calibration=$(e2e_wait_window "Калибровка" 10) || { e2e_show_log; e2e_fail "no calibration window"; }
e2e_move "$calibration" 220 0

set_capture_seconds() {
  e2e_click_control "Калибровка" "spin button" "Съёмка, с"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --clearmodifiers --delay 20 -- "$1"
}

# Esc pressed in an open list closes the list, not the window, and the capture goes on.
set_capture_seconds 600
e2e_type_into "Калибровка" "Эталон, °C" 0
e2e_click_control "Калибровка" "push button" "Снять точку"
# On this bus a list is named by the item it shows: the formula's and the channel's.
for list in "t=a*x+b" "X — вода"; do
  e2e_click_control "Калибровка" "combo box" "$list"
  sleep 0.3
  xdotool key --clearmodifiers Escape
  sleep 0.3
  [ -n "$(e2e_visible_exactly "Калибровка")" ] || e2e_fail "Esc in the open list $list closed the window"
  e2e_atspi centre kalorix "Калибровка" "push button" "Остановить" >/dev/null ||
    fail_with_window "Esc in the open list $list ended the capture"
done
e2e_click_control "Калибровка" "push button" "Остановить"

# Captures of one second.
set_capture_seconds 1

for point in "1000 0" "3000 50" "5000 100"; do
  read -r reading reference <<<"$point"
  "$CTL" "$STATE" set ABS_Y "$reading"
  e2e_type_into "Калибровка" "Эталон, °C" "$reference"
  sleep 0.3  # the new reading reaches the poll before the capture starts
  e2e_click_control "Калибровка" "push button" "Снять точку"
  e2e_atspi centre kalorix "Калибровка" "push button" "Остановить" >/dev/null ||
    fail_with_window "the capture at $reading did not start"
  # Named so again once the point is taken.
  e2e_atspi centre kalorix "Калибровка" "push button" "Снять точку" >/dev/null ||
    fail_with_window "the capture at $reading did not end"
done

e2e_click_control "Калибровка" "push button" "Перенести в настройки"
e2e_wait_window "Настройка" 10 >/dev/null || fail_with_window "the settings window did not come up"
e2e_atspi focused kalorix "Настройка" "push button" || fail_with_window "Apply has no focus"
grep -qx 'ax=1' "$E2E_DIR/cfg.ini" || e2e_fail "cfg.ini changed before Apply"
! grep -q 'calibration' "$E2E_DIR/cfg.ini" || e2e_fail "the points were saved before Apply"
e2e_click_control "Настройка" "push button" "Применить"

for _ in $(seq 1 50); do
  grep -q '^\[calibration_x\]' "$E2E_DIR/cfg.ini" && break
  sleep 0.1
done
e2e_python "$E2E_DIR/cfg.ini" <<'PY' || { cat "$E2E_DIR/cfg.ini" >&2; e2e_fail "cfg.ini is not as applied"; }
import configparser, sys

ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
ini.read(sys.argv[1], encoding="utf-8")
some, cal = ini["SOME"], ini["calibration_x"]
assert float(some["ax"]) == 0.025 and float(some["bx"]) == -25, dict(some)
assert some["x_fun"] == "1" and some["cx"] == "1" and some["dx"] == "0", dict(some)
assert cal["kind"] == "1" and cal["points"] == "3", dict(cal)
for i, (ref, reading) in enumerate([(0, 1000), (50, 3000), (100, 5000)], 1):
    assert float(cal["reference%d" % i]) == ref, dict(cal)
    assert float(cal["reading%d" % i]) == reading, dict(cal)
    assert cal["sd%d" % i] == "0" and int(cal["samples%d" % i]) > 50, dict(cal)
    assert cal["used%d" % i] == "1", dict(cal)
assert float(cal["a"]) == 0.025 and float(cal["b"]) == -25, dict(cal)
assert len(cal["time"]) == 25 and cal["time"][10] == "T", cal["time"]
PY

# The references, read back at their readings.
for point in "1000 0" "3000 50" "5000 100"; do
  read -r reading reference <<<"$point"
  "$CTL" "$STATE" set ABS_Y "$reading"
  expect_tlx "$reference"
done

e2e_close_main_and_expect_exit "$main"
