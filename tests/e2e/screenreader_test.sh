#!/usr/bin/env bash
# The main window as a screen reader reads it, through AT-SPI: the gauges are progress bars
# named after their channels with the reading as value, the value texts and channel names are
# labels, and each limit marker says which limit of which channel it marks and its value. The
# readings follow the joystick (an emulated event device) tick by tick.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state

e2e_accessibility_bus

# X = 0.01 * the Y axis, Y = 0.001 * the X axis, Z = 0.0001 * the Z axis.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=печь
name_y=вода
name_z=улица
zader=50
x_fun=1
ax=0.01
bx=0
y_fun=1
ay=0.001
by=0
z_fun=1
az=0.0001
bz=0
xw1=5
xw2=95.5
yw1=0
yw2=100
zw1=-60
zw2=200
name_s1=дверь
name_s2=окно
INI
"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB \
  --abs ABS_X:0:65535=20000 --abs ABS_Y:0:65535=2350 --abs ABS_Z:0:65535=65535
(cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix >"$E2E_DIR/app.log" 2>&1) &
E2E_APP_PID=$!
main=$(e2e_wait_window Kalorix 10) || { e2e_show_log; e2e_fail "no main window"; }

# Compares what the main window says with the lines on standard input ("role 'name' value"), in
# the order a screen reader walks them; retries for a few seconds while ticks come in.
expect_read() {
  local want got
  want=$(cat)
  for _ in $(seq 1 25); do
    got=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY' 2>&1 || true
import atspi_tree
app = atspi_tree.find_app("kalorix", timeout=2)
main = atspi_tree.window(app, "Kalorix") if app else None
if main is None:
    raise SystemExit("no main window on the accessibility bus")
for n in atspi_tree.nodes(main):
    if n.role in ("progress bar", "label", "radio button"):
        print("%s '%s'%s" % (n.role, n.name, "" if n.value is None else " %g" % n.value))
PY
)
    [ "$got" = "$want" ] && return 0
    sleep 0.2
  done
  diff <(echo "$want") <(echo "$got") >&2 || true
  e2e_show_log
  e2e_fail "the main window does not read as expected"
}

expect_read <<'READ'
progress bar 'печь' 24
progress bar 'вода' 20
progress bar 'улица' 7
label 'печь'
label 'вода'
label 'улица'
label '--'
label '--'
label '--'
radio button 'дверь'
radio button 'окно'
label '23.5'
label '20'
label '6.6'
label 'печь: нижний предел 5'
label 'печь: верхний предел 95.5'
label 'вода: нижний предел 0'
label 'вода: верхний предел 100'
label 'улица: нижний предел -60'
label 'улица: верхний предел 200'
READ

# The next ticks are read anew: a gauge beyond its range stays at its end, the text says it all.
"$CTL" "$STATE" set ABS_Y 65535 ABS_X 0
expect_read <<'READ'
progress bar 'печь' 100
progress bar 'вода' 0
progress bar 'улица' 7
label 'печь'
label 'вода'
label 'улица'
label '--'
label '--'
label '--'
radio button 'дверь'
radio button 'окно'
label '655.4'
label '0'
label '6.6'
label 'печь: нижний предел 5'
label 'печь: верхний предел 95.5'
label 'вода: нижний предел 0'
label 'вода: верхний предел 100'
label 'улица: нижний предел -60'
label 'улица: верхний предел 200'
READ

e2e_close_main_and_expect_exit "$main"
echo "PASS"
