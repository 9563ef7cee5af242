#!/usr/bin/env bash
# Kalorix scraped by a real Prometheus server: the program on an emulated event device with
# --metrics on loopback, Prometheus (the Debian package) started here with a configuration and
# storage of the test's own and a scrape every second. What its query API returns is compared
# with what the windows show (read through AT-SPI) and with the calibration worked out exactly
# from the device's positions; pulling the device out makes kalorix_joystick_status 167. Polling
# stopped in the settings window (an interval of 0) ends the reading series and makes
# kalorix_polling 0, until an interval is applied again. The README's alert rules, as the README
# has them, are evaluated by the server all along: stopped polling is told as such, never as a
# fault, and the pulled device as lost. A second program asked for a port that is taken says so
# in its message dialog and runs without it.
# The server is the binary scripts/test takes out of Debian's package into the build folder
# (tools/, beside src/ of the program under test), else one on the PATH.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
PROMETHEUS=$(cd "$(dirname "$1")/.." && pwd)/tools/prometheus
[ -x "$PROMETHEUS" ] || PROMETHEUS=$(command -v prometheus) ||
  e2e_fail "no prometheus binary: scripts/test puts one into the build folder's tools/"
e2e_setup "$1"
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state

e2e_accessibility_bus
PROM_PID=
stop_all() {
  if [ -n "$PROM_PID" ]; then
    kill "$PROM_PID" 2>/dev/null || true
    wait "$PROM_PID" 2>/dev/null || true
  fi
  e2e_cleanup
}
trap stop_all EXIT

# Two free ports on a loopback address of this run's own (all of 127/8 is loopback), so that
# tests binding ports of 127.0.0.1 at the same time never take them between here and their use.
read -r HOST KPORT PPORT < <(python3 - <<'PY'
import random, socket
host = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind((host, 0))
print(host, *(s.getsockname()[1] for s in socks))
PY
)

# Channel X (the Y axis) and channel Y (the X axis) with fractions that are not exact in binary,
# so only every bit of the computed value matches; X above its upper limit, so in alarm.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=вода "1"
name_y=печь\2
name_z=воздух
name_s1=дверь
name_s2=окно
zader=20
zader_fx=100
x_fun=1
ax=0.1
bx=-20.3
y_fun=1
ay=0.037
by=1.5
z_fun=1
az=1
bz=0
xw=1
xw1=0
xw2=100
yw=0
yw1=-5
yw2=250
zw=0
INI

mkdir "$E2E_DIR/tsdb" "$E2E_DIR/rules"
# The README's alert rules, as the README has them.
python3 - "$E2E_LIB_DIR/../../README.md" >"$E2E_DIR/rules/kalorix.yml" <<'PY' ||
import re, sys
readme = open(sys.argv[1], encoding="utf-8").read()
section = readme[readme.index("\n### Alerts\n"):]
section = section[:section.index("\n### ", 5)]
blocks = re.findall(r"```yaml\n(.*?)```", section, re.S)
assert len(blocks) == 1, len(blocks)
print(blocks[0], end="")
PY
  e2e_fail "no alert rules in the README"
# promtool, from the same package, checks them, and how the sensor fault's and the
# unacknowledged alarm's rules fire.
PROMTOOL=$(dirname "$PROMETHEUS")/promtool
[ -x "$PROMTOOL" ] || PROMTOOL=$(command -v promtool) ||
  e2e_fail "no promtool binary: scripts/test puts one into the build folder's tools/"
"$PROMTOOL" check rules "$E2E_DIR/rules/kalorix.yml" >"$E2E_DIR/promtool.log" 2>&1 ||
  { cat "$E2E_DIR/promtool.log" >&2; e2e_fail "promtool finds the README's rules wrong"; }
cat >"$E2E_DIR/rules_test.yml" <<'YML'
rule_files: [rules/kalorix.yml]
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      # Channel X faulted from 15 s on; channel Y well throughout.
      - series: 'kalorix_sensor_fault{job="kalorix",instance="st1:9435",channel="x",name="печь"}'
        values: '0 1x8'
      - series: 'kalorix_sensor_fault{job="kalorix",instance="st1:9435",channel="y",name="вода"}'
        values: '0x8'
    alert_rule_test:
      - eval_time: 60s
        alertname: KalorixSensorFault
        exp_alerts: []
      - eval_time: 75s
        alertname: KalorixSensorFault
        exp_alerts:
          - exp_labels:
              severity: warning
              job: kalorix
              instance: st1:9435
              channel: x
              name: печь
            exp_annotations:
              summary: "st1:9435: sensor of channel x (печь) faulted"
  - interval: 1m
    input_series:
      # Channel X's latched alarm waits from the first minute on; sensor 1's is acknowledged
      # after four minutes.
      - series: 'kalorix_alarm_unacknowledged{job="kalorix",instance="st1:9435",channel="x"}'
        values: '0 1x10'
      - series: 'kalorix_alarm_unacknowledged{job="kalorix",instance="st1:9435",channel="s1"}'
        values: '1x3 0x7'
    alert_rule_test:
      - eval_time: 5m
        alertname: KalorixAlarmUnacknowledged
        exp_alerts: []
      - eval_time: 6m
        alertname: KalorixAlarmUnacknowledged
        exp_alerts:
          - exp_labels:
              severity: warning
              job: kalorix
              instance: st1:9435
              channel: x
            exp_annotations:
              summary: "st1:9435: alarm on x not acknowledged for five minutes"
YML
"$PROMTOOL" test rules "$E2E_DIR/rules_test.yml" >"$E2E_DIR/promtool.log" 2>&1 ||
  { cat "$E2E_DIR/promtool.log" >&2; e2e_fail "a rule does not fire as it should"; }
echo "promtool: the README's rules check, KalorixSensorFault fires after a minute," \
  "KalorixAlarmUnacknowledged after five"
cat >"$E2E_DIR/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files: ["rules/kalorix.yml"]
scrape_configs:
  - job_name: kalorix
    static_configs:
      - targets: ["$HOST:$KPORT"]
YML
"$PROMETHEUS" --config.file="$E2E_DIR/prometheus.yml" --storage.tsdb.path="$E2E_DIR/tsdb" \
  --web.listen-address="$HOST:$PPORT" --log.level=info >"$E2E_DIR/prometheus.log" 2>&1 &
PROM_PID=$!

"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB \
  --abs ABS_X:0:65535=4321 --abs ABS_Y:0:65535=1234 --abs ABS_Z:0:65535=7

(cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix --metrics "$HOST:$KPORT" \
  >"$E2E_DIR/app.log" 2>&1) &
E2E_APP_PID=$!

show_logs() {
  e2e_show_log
  echo "--- prometheus" >&2
  cat "$E2E_DIR/prometheus.log" >&2 || true
  echo "--- its scrape targets" >&2
  prom_api targets >&2 || true
}

# What the windows show, one key=value a line: tlx, tly, sens1 (checked or not, and its caption
# as sens1name), the Error window's message, and the text of the message dialog.
readings() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY'
import atspi_tree
app = atspi_tree.find_app("kalorix", timeout=2)
if app is None:
    raise SystemExit("kalorix is not on the accessibility bus")
out = {}
main = atspi_tree.window(app, "Kalorix")
if main is not None:
    tree = atspi_tree.nodes(main)
    gauges = [n for n in tree if n.role == "progress bar"]
    for key, gauge in zip(("tlx", "tly"), gauges):
        out[key] = atspi_tree.reading(tree, gauge) or "missing"
    sensor = [n for n in tree if n.role == "radio button"]
    if sensor:
        out["sens1"] = "checked" if "checked" in sensor[0].states else "unchecked"
        out["sens1name"] = sensor[0].name
error = atspi_tree.window(app, "Error")
labels = [n.name for n in atspi_tree.nodes(error) if n.role == "label"] if error else []
out["error"] = labels[0] if labels else "none"
message = atspi_tree.window(app, "kalorix")
labels = [n.name for n in atspi_tree.nodes(message) if n.role == "label"] if message else []
out["message"] = labels[0].replace("\n", " ") if labels else "none"
for key, value in out.items():
    print(key + "=" + value)
PY
}

# Prometheus's answer to the instant query $1: one line per series, its labels other than the
# name, job and instance (see e2e_prom_api).
prom_api() { e2e_prom_api "$HOST" "$PPORT" "$@"; }
query() { prom_api query "$1"; }

await() { e2e_await "$@"; }

# Prometheus ready (its storage open) before the program starts, however loaded the machine.
for _ in $(seq 1 240); do
  prom_api ready 2>/dev/null && break
  kill -0 "$PROM_PID" 2>/dev/null || { show_logs; e2e_fail "prometheus ended at start"; }
  sleep 0.25
done
prom_api ready || { show_logs; e2e_fail "prometheus not ready after 60 s"; }

main=$(e2e_wait_window Kalorix 20) || { show_logs; e2e_fail "no main window"; }
TX=$(e2e_exact 0.1 -20.3 1234)
TY=$(e2e_exact 0.037 1.5 4321)
echo "channel X $TX, channel Y $TY"

# The windows first, then the same through Prometheus.
want="tlx=103.1
tly=161.4
sens1=unchecked
sens1name=дверь
error=none"
await 10 readings
want="channel=x name=вода \"1\" $TX
channel=y name=печь\\2 $TY
channel=z name=воздух 7"
await 60 query kalorix_temperature
want="axis=x 4321
axis=y 1234
axis=z 7"
await 5 query kalorix_axis_position
want="target=x 1
target=y 0
target=s1 0"
await 5 query kalorix_alarm
want=" 0"
await 5 query kalorix_joystick_status
want=" 0.02"
await 5 query kalorix_poll_interval_seconds
want="bound=high channel=x 100
bound=low channel=y -5"
await 5 query kalorix_limit
# The counter grows by about 50 a second at 20 ms, and Prometheus sees every scrape succeed.
want=" 1"
await 10 query 'increase(kalorix_poll_ticks_total[5s]) > bool 50'
await 5 query 'min_over_time(up[5s])'
want=" 0"
await 5 query kalorix_poll_faults_total
# The reading is recent.
want=" 1"
await 5 query 'time() - kalorix_last_reading_timestamp_seconds < bool 5'

# Moved and a button pressed: the windows and Prometheus follow.
"$CTL" "$STATE" set ABS_Y 900 ABS_X 100
"$CTL" "$STATE" press BTN_TRIGGER
TX=$(e2e_exact 0.1 -20.3 900)
want="tlx=69.7
sens1=checked
error=none"
await 10 readings
want="channel=x name=вода \"1\" $TX"
await 10 query kalorix_temperature
want="name=дверь sensor=1 1
name=окно sensor=2 0"
await 10 query kalorix_sensor
want="target=x 0"
await 10 query kalorix_alarm

# Polling stopped in the settings window: nothing is measured, so the readings are left out and
# their series end; the sensors stay as the window shows them. The rules say it is stopped, and
# do not take the missing readings for polls that fault.
e2e_click_control Kalorix "push button" настройка
e2e_wait_window Настройка 10 >/dev/null || e2e_fail "the settings window did not open"
e2e_type_into Настройка "Время опроса, мс" 0
e2e_click_control Настройка "push button" Применить
want=" 0"
await 10 query kalorix_polling
want=" 1"
for series in kalorix_temperature kalorix_axis_position kalorix_alarm; do
  await 5 query "absent($series)"
done
want="name=дверь sensor=1 1"
await 5 query kalorix_sensor
want="alertname=KalorixPollingStopped alertstate=pending 1"
await 10 query ALERTS
fired=$(query 'ALERTS{alertname=~"KalorixReadingsFault|KalorixJoystickLost"}')
[ -z "$fired" ] || { show_logs; e2e_fail "stopped polling taken for a fault: $fired"; }

# Started again: polling at once, the readings with the next polls.
e2e_type_into Настройка "Время опроса, мс" 20
e2e_click_control Настройка "push button" Применить
want=" 1"
await 10 query kalorix_polling
want="channel=x name=вода \"1\" $TX"
await 10 query kalorix_temperature
want="alertname=KalorixPollingStopped 1"
await 10 query 'absent(ALERTS{alertname="KalorixPollingStopped"})'

# Unplugged: the Error window, and Prometheus gets the driver's code.
"$CTL" "$STATE" unplug
want="error=Джойстик отключен"
await 10 readings
want=" 167"
await 10 query kalorix_joystick_status
want="alertname=KalorixJoystickLost alertstate=pending 1"
await 10 query ALERTS
# The readings are left out and Prometheus ends their series at once (a stale series is not
# drawn on, nor does an alert on it go on firing); the last reading grows old.
want=" 1"
for series in kalorix_temperature kalorix_axis_position kalorix_sensor kalorix_alarm; do
  await 10 query "absent($series)"
done
await 10 query 'time() - kalorix_last_reading_timestamp_seconds > bool 2'

e2e_close_main_and_expect_exit "$main"

# A port that is taken (Prometheus's own): the message dialog says so, and the program goes on.
(cd "$E2E_DIR" && exec ./kalorix --metrics "$HOST:$PPORT" >"$E2E_DIR/app.log" 2>&1) &
E2E_APP_PID=$!
e2e_wait_window Kalorix 20 >/dev/null || { show_logs; e2e_fail "no main window the second time"; }
message=$(e2e_wait_window kalorix 10) || { show_logs; e2e_fail "no message about the taken port"; }
want="message=Не удалось открыть адрес мониторинга $HOST:$PPORT: Address already in use. Kalorix работает без него."
await 10 readings
xdotool windowfocus --sync "$message"
xdotool key --clearmodifiers Return
e2e_wait_gone kalorix 10 || e2e_fail "the message did not close"
e2e_close_main_and_expect_exit "$(e2e_wait_window Kalorix 5)"
echo "PASS"
