#!/usr/bin/env bash
# Kalorix publishing to a real mosquitto broker (the Debian package's binary, started here on a
# loopback address and ports of the test's own, stopped at the end): the program on an emulated
# event device with --mqtt, read back with mosquitto_sub. Home Assistant's discovery parses as
# JSON with its device and entities and is published again when Home Assistant says "online";
# the state follows the joystick; a broker stopped and started again mid-run is said once in the
# caption and on standard error, and the program reconnects and publishes its availability and
# discovery again; "offline" comes at once on a clean quit and, as the last will, within 1.5
# keep-alive periods of a SIGKILL. Over TLS with a CA of the test's own and a password from the
# settings file, through the README's ACL; a wrong password is said, and the poll goes on.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
MOSQUITTO=$(cd "$(dirname "$1")/.." && pwd)/tools/mosquitto
[ -x "$MOSQUITTO" ] || MOSQUITTO=$(command -v mosquitto) ||
  e2e_fail "no mosquitto binary: scripts/test puts one into the build folder's tools/"
PASSWD=$(dirname "$MOSQUITTO")/mosquitto_passwd
[ -x "$PASSWD" ] || PASSWD=$(command -v mosquitto_passwd) || e2e_fail "no mosquitto_passwd"
command -v mosquitto_sub >/dev/null || e2e_fail "mosquitto_sub is needed (mosquitto-clients)"
command -v openssl >/dev/null || e2e_fail "openssl is needed"
e2e_setup "$1"
e2e_accessibility_bus
# The instrument's windows, as the accessibility bus names its application.
E2E_ATSPI_APP=kalorix-oven
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state

BROKER_PID=
SUB_PIDS=()
stop_broker() {
  if [ -n "$BROKER_PID" ]; then
    kill "$BROKER_PID" 2>/dev/null || true
    wait "$BROKER_PID" 2>/dev/null || true
  fi
  BROKER_PID=
}
stop_all() {
  local pid
  for pid in "${SUB_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stop_broker
  e2e_cleanup
}
trap stop_all EXIT

# Three free ports on a loopback address of this run's own (all of 127/8 is loopback): the
# broker's plain and TLS listeners and the program's page.
read -r HOST BPORT TPORT KPORT < <(python3 - <<'PY'
import random, socket
host = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind((host, 0))
print(host, *(s.getsockname()[1] for s in socks))
PY
)

# Starts the broker with the configuration $1 and waits until it listens on $2.
start_broker() {
  "$MOSQUITTO" -c "$1" >>"$E2E_DIR/broker.log" 2>&1 &
  BROKER_PID=$!
  for _ in $(seq 1 100); do
    python3 -c "import socket,sys; socket.create_connection(('$HOST', $2), 0.2)" 2>/dev/null &&
      return 0
    sleep 0.05
  done
  cat "$E2E_DIR/broker.log" >&2
  e2e_fail "the broker did not start"
}

# A subscriber to every topic on port $1 writing into $2, one message a line: arrival time,
# retained flag, topic and payload, tab-separated; further mosquitto_sub options follow.
subscribe() {
  local port=$1 file=$2
  shift 2
  mosquitto_sub -h "$HOST" -p "$port" -t '#' -F '@s.@N\t%r\t%t\t%p' "$@" >"$file" 2>&1 &
  SUB_PIDS+=($!)
}

# The message the broker on port $2 retains on topic $1 (further mosquitto_sub options follow):
# "1" and its payload, or nothing.
retained() {
  local topic=$1 port=$2
  shift 2
  mosquitto_sub -h "$HOST" -p "$port" -t "$topic" -C 1 -W 2 -F '%r %p' "$@" 2>/dev/null || true
}

# What python prints of $2 for each message of file $1 on topic $3 (m: the message, d: its JSON
# payload, t: its arrival time, r: retained), one line each; a tuple's items apart by blanks.
messages() {
  python3 - "$@" <<'PY'
import json, sys
file, expr, topic = sys.argv[1], sys.argv[2], sys.argv[3]
for line in open(file, encoding="utf-8"):
    parts = line.rstrip("\n").split("\t")
    if len(parts) != 4 or parts[2] != topic:
        continue
    t, r, m = float(parts[0]), parts[1] == "1", parts[3]
    try:
        d = json.loads(m)
    except ValueError:
        d = None
    v = eval(expr)
    print(" ".join(map(str, v)) if isinstance(v, tuple) else v)
PY
}

show_logs() {
  e2e_show_log
  echo "--- broker" >&2
  cat "$E2E_DIR/broker.log" >&2 || true
}

# Waits up to $1 seconds until the command $2... prints the line $want among its output.
await() {
  local timeout=$1 shown=''
  shift
  for _ in $(seq 1 $((timeout * 4))); do
    shown=$("$@" 2>&1 || true)
    grep -qxF -- "$want" <<<"$shown" && return 0
    sleep 0.25
  done
  echo "--- wanted: $want" >&2
  echo "--- got from $*" >&2
  echo "$shown" >&2
  show_logs
  e2e_fail "$* did not show what was wanted"
}

# The program's page: the sample of $1.
page() { e2e_page "$HOST" "$KPORT" | awk -v name="$1" 'index($0, name " ") == 1 || index($0, name "{") == 1'; }

cat >"$E2E_DIR/oven.ini" <<'INI'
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
ay=1
by=0
z_fun=1
az=1
bz=0
xw=1
xw1=0
xw2=100
yw=0
zw=0
INI

cat >"$E2E_DIR/plain.conf" <<CONF
listener $BPORT $HOST
allow_anonymous true
persistence false
user root
CONF

# Starts the program on the emulated device with the instrument's settings and $@.
run_kalorix() {
  (cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix --config oven.ini "$@" \
    >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# Waits for the main window, whatever its caption says beside "Kalorix (oven)"; prints its id.
main_window() {
  local id
  for _ in $(seq 1 400); do
    id=$(xdotool search --onlyvisible --name '^Kalorix \(oven\)' 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$E2E_APP_PID" 2>/dev/null || break
    sleep 0.05
  done
  show_logs
  e2e_fail "no main window"
}

# The poll goes on at its pace (20 ms) whatever the broker does: 100 polls in 3 s at least.
poll_goes_on() {
  local ticks now
  ticks=$(page kalorix_poll_ticks_total | awk '{print $2}')
  sleep 3
  now=$(page kalorix_poll_ticks_total | awk '{print $2}')
  [ $((now - ticks)) -gt 100 ] || { show_logs; e2e_fail "the poll held up: $ticks, then $now"; }
}

"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB \
  --abs ABS_X:0:65535=4321 --abs ABS_Y:0:65535=1234 --abs ABS_Z:0:65535=7

start_broker "$E2E_DIR/plain.conf" "$BPORT"
subscribe "$BPORT" "$E2E_DIR/sub1"
AVAIL=kalorix/oven/availability
STATE_TOPIC=kalorix/oven/state
DISCOVERY=homeassistant/device/kalorix_oven/config

run_kalorix --mqtt "mqtt://$HOST:$BPORT" --metrics "$HOST:$KPORT"
main=$(main_window)

want="online"
await 10 messages "$E2E_DIR/sub1" m "$AVAIL"
want="1 online"
await 5 retained "$AVAIL" "$BPORT"
# The discovery: the device, its origin, the topics and the entities with their classes.
want="kalorix_oven|Kalorix oven|Kalorix|kalorix/oven/state|kalorix/oven/availability"
await 10 messages "$E2E_DIR/sub1" "'|'.join([d['device']['identifiers'], d['device']['name'],
  d['origin']['name'], d['state_topic'], d['availability_topic']])" "$DISCOVERY"
[ "$(retained "$DISCOVERY" "$BPORT" | cut -c1-3)" = "1 {" ] || e2e_fail "the discovery not retained"
want="t_x sensor вода \"1\" temperature measurement °C
t_y sensor печь\\2 temperature measurement °C
t_z sensor воздух temperature measurement °C
axis_x sensor Ось X джойстика measurement diagnostic
s1 binary_sensor дверь
s2 binary_sensor окно
alarm_x binary_sensor Тревога: вода \"1\" problem
alarm_s2 binary_sensor Тревога: окно problem"
entities="'\n'.join(' '.join([k, c['platform'], c['name']] + [c[o] for o in ('device_class',
  'state_class', 'unit_of_measurement', 'entity_category') if o in c])
  for k, c in d['components'].items())"
shown=$(messages "$E2E_DIR/sub1" "$entities" "$DISCOVERY")
while IFS= read -r line; do
  grep -qxF -- "$line" <<<"$shown" || { echo "$shown" >&2; e2e_fail "no entity: $line"; }
done <<<"$want"
[ "$(messages "$E2E_DIR/sub1" "len(d['components'])" "$DISCOVERY" | tail -n 1)" = 13 ] ||
  e2e_fail "not 13 entities: $shown"

# The state follows the joystick: channel X is 0.1 y - 20.3, every bit of it, channel Y the
# raw x.
want="{'x': $(e2e_exact 0.1 -20.3 1234), 'y': 4321, 'z': 7} {'x': 4321, 'y': 1234, 'z': 7} {'s1': False, 's2': False} True"
await 10 messages "$E2E_DIR/sub1" "d['temperature'], d['axis'], d['sensor'], d['alarm']['x']" \
  "$STATE_TOPIC"
"$CTL" "$STATE" set ABS_Y 900 ABS_X 100
"$CTL" "$STATE" press BTN_TRIGGER
TX=$(e2e_exact 0.1 -20.3 900)
want="{'x': $TX, 'y': 100, 'z': 7} {'s1': True, 's2': False} False"
await 10 messages "$E2E_DIR/sub1" "d['temperature'], d['sensor'], d['alarm']['x']" \
  "$STATE_TOPIC"
want="kalorix_mqtt_connected 1"
await 5 page kalorix_mqtt_connected

# Home Assistant restarted: its birth message brings the discovery again.
discoveries() { messages "$E2E_DIR/sub1" 1 "$DISCOVERY" | wc -l; }
want=$(($(discoveries) + 1))
mosquitto_pub -h "$HOST" -p "$BPORT" -t homeassistant/status -m online
await 10 discoveries

# A channel renamed by "Применить": the discovery again, with the new name.
e2e_click_control "Kalorix (oven)" "push button" настройка
e2e_wait_window "Настройка (oven)" 10 >/dev/null || e2e_fail "the settings window did not open"
want=$(($(discoveries) + 1))
e2e_type_into "Настройка (oven)" "Название X" oil
e2e_click_control "Настройка (oven)" "push button" Применить
await 10 discoveries
want="oil"
await 5 messages "$E2E_DIR/sub1" "d['components']['t_x']['name']" "$DISCOVERY"

# The broker stopped: the caption and standard error say so, once, and the poll goes on.
stop_broker
want="Kalorix (oven) — MQTT: нет связи"
await 10 xdotool getwindowname "$main"
want="kalorix_mqtt_connected 0"
await 5 page kalorix_mqtt_connected
poll_goes_on
# Said once, though tried again and again meanwhile.
[ "$(grep -c "^MQTT: нет связи" "$E2E_DIR/app.log")" = 1 ] &&
  grep -qxF "MQTT: нет связи с mqtt://$HOST:$BPORT: связь прервана; Kalorix пробует снова" \
    "$E2E_DIR/app.log" || { show_logs; e2e_fail "the outage not said once"; }

# Started again, without the retained messages of before: the program reconnects and publishes
# its availability and discovery again, and says so.
start_broker "$E2E_DIR/plain.conf" "$BPORT"
subscribe "$BPORT" "$E2E_DIR/sub2"
want="online"
await 40 messages "$E2E_DIR/sub2" m "$AVAIL"
want="kalorix_oven"
await 10 messages "$E2E_DIR/sub2" "d['device']['identifiers']" "$DISCOVERY"
want="1 online"
await 5 retained "$AVAIL" "$BPORT"
[ "$(retained "$DISCOVERY" "$BPORT" | cut -c1-3)" = "1 {" ] || e2e_fail "the discovery not retained"
want="Kalorix (oven)"
await 10 xdotool getwindowname "$main"
grep -qxF "MQTT: связь с mqtt://$HOST:$BPORT есть" "$E2E_DIR/app.log" ||
  { show_logs; e2e_fail "the return not said"; }

# The availability said last.
availability() { messages "$E2E_DIR/sub2" m "$AVAIL" | tail -n 1; }

# A clean quit: "offline" at once.
e2e_close_window "$main"
e2e_wait_exit 10 || e2e_fail "the program did not end when its main window closed"
[ "$E2E_STATUS" = 0 ] || e2e_fail "the program ended with status $E2E_STATUS"
want="offline"
await 2 availability
want="1 offline"
await 2 retained "$AVAIL" "$BPORT"

# Killed: the broker sends the last will, within 1.5 keep-alive periods (10 s).
run_kalorix --mqtt "mqtt://$HOST:$BPORT"
want="online"
await 20 availability
kill -KILL "$E2E_APP_PID"
killed=$(date +%s.%N)
wait "$E2E_APP_PID" 2>/dev/null || true
E2E_APP_PID=
want="offline"
await 16 availability
late=$(messages "$E2E_DIR/sub2" "t" "$AVAIL" | tail -n 1)
python3 -c "import sys; sys.exit(0 if $late - $killed <= 15 else 1)" ||
  e2e_fail "offline came $(python3 -c "print($late - $killed)") s after the kill"
stop_broker

# Over TLS, with a CA and a server certificate for this address made here, a password from the
# settings file, and the README's ACL.
(
  cd "$E2E_DIR"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kalorix test CA" \
    -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$HOST" -keyout server.key -out server.csr \
    2>/dev/null
  printf 'subjectAltName=IP:%s\n' "$HOST" >san.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile san.ext -out server.pem 2>/dev/null
) || e2e_fail "no test certificates"
touch "$E2E_DIR/passwd"
"$PASSWD" -b "$E2E_DIR/passwd" kalorix-oven "the oven's pass phrase" 2>/dev/null
"$PASSWD" -b "$E2E_DIR/passwd" homeassistant ha-pass 2>/dev/null
python3 - "$E2E_LIB_DIR/../../README.md" >"$E2E_DIR/acl" <<'PY' || e2e_fail "no ACL in the README"
import re, sys
readme = open(sys.argv[1], encoding="utf-8").read()
section = readme[readme.index("\n### A mosquitto ACL\n"):]
section = section[:section.index("\n### ", 5)]
blocks = re.findall(r"```\n(.*?)```", section, re.S)
assert len(blocks) == 1, len(blocks)
print(blocks[0], end="")
PY
cat >"$E2E_DIR/tls.conf" <<CONF
listener $TPORT $HOST
cafile $E2E_DIR/ca.pem
certfile $E2E_DIR/server.pem
keyfile $E2E_DIR/server.key
allow_anonymous false
password_file $E2E_DIR/passwd
acl_file $E2E_DIR/acl
persistence false
user root
CONF
cat >"$E2E_DIR/mqtt.conf" <<'CONF'
[mqtt]
user = kalorix-oven
password = "the oven's pass phrase"
ca_file = ca.pem
CONF
chmod 600 "$E2E_DIR/mqtt.conf"
start_broker "$E2E_DIR/tls.conf" "$TPORT"
subscribe "$TPORT" "$E2E_DIR/sub3" --cafile "$E2E_DIR/ca.pem" -u homeassistant -P ha-pass
run_kalorix --mqtt "mqtts://$HOST:$TPORT" --mqtt-config mqtt.conf --metrics "$HOST:$KPORT"
main=$(main_window)
want="online"
await 15 messages "$E2E_DIR/sub3" m "$AVAIL"
want="{'x': $TX, 'y': 100, 'z': 7}"
await 10 messages "$E2E_DIR/sub3" "d['temperature']" "$STATE_TOPIC"
want="kalorix_oven"
await 10 messages "$E2E_DIR/sub3" "d['device']['identifiers']" "$DISCOVERY"
grep -q "pass phrase" "$E2E_DIR/app.log" && e2e_fail "the password on standard error"
e2e_close_main_and_expect_exit "$main"

# A wrong password: said, once, with the reason; the poll goes on at its pace.
sed -i 's/the oven.s pass phrase/wrong/' "$E2E_DIR/mqtt.conf"
run_kalorix --mqtt "mqtts://$HOST:$TPORT" --mqtt-config mqtt.conf --metrics "$HOST:$KPORT"
main=$(main_window)
want="MQTT: нет связи с mqtts://$HOST:$TPORT: брокер не пустил: неверные user или password в файле --mqtt-config, или у пользователя нет прав; Kalorix пробует снова"
await 10 cat "$E2E_DIR/app.log"
want="Kalorix (oven) — MQTT: нет связи"
await 5 xdotool getwindowname "$main"
poll_goes_on
want="kalorix_mqtt_connected 0"
await 5 page kalorix_mqtt_connected
grep -q "wrong" "$E2E_DIR/app.log" && e2e_fail "the password on standard error"
e2e_close_main_and_expect_exit "$main"

# Refused before any window: a settings file others may read that holds a password, a bad URL.
chmod 644 "$E2E_DIR/mqtt.conf"
status=0
(cd "$E2E_DIR" && ./kalorix --mqtt "mqtts://$HOST:$TPORT" --mqtt-config mqtt.conf \
  >"$E2E_DIR/app.log" 2>&1) || status=$?
[ "$status" = 2 ] || e2e_fail "a readable password file: status $status"
grep -q "^Файл настроек MQTT $E2E_DIR/mqtt.conf хранит пароль" "$E2E_DIR/app.log" ||
  { show_logs; e2e_fail "no message for the readable password file"; }
status=0
(cd "$E2E_DIR" && ./kalorix --mqtt "tcp://$HOST" >"$E2E_DIR/app.log" 2>&1) || status=$?
[ "$status" = 2 ] || e2e_fail "a bad URL: status $status"
grep -q "^Неправильный адрес для --mqtt: tcp://$HOST" "$E2E_DIR/app.log" ||
  { show_logs; e2e_fail "no message for the bad URL"; }
echo "PASS"
