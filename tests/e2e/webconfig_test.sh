#!/usr/bin/env bash
# The endpoint off the loopback, safely: two instruments with --web-config, one on TLS with a
# password, one on TLS with client certificates, scraped by a real Prometheus server over HTTPS
# with a CA made here by openssl. The right password and the right certificate get `up` 1 and
# the readings; a wrong password gets 401 and `up` 0; no client certificate where one is
# required is refused in the handshake; a certificate file replaced under the running program is
# served to the next connection; plain HTTP to the TLS port is answered 400. A file made bad
# while the program runs keeps the last good one and is said once.
# The server is the binary scripts/test takes out of Debian's package into the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
PROMETHEUS=$(cd "$(dirname "$1")/.." && pwd)/tools/prometheus
[ -x "$PROMETHEUS" ] || PROMETHEUS=$(command -v prometheus) ||
  e2e_fail "no prometheus binary: scripts/test puts one into the build folder's tools/"
e2e_setup "$1"
CTL=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
STATE=$E2E_DIR/evdev.state

PROM_PID=
stop_all() {
  if [ -n "$PROM_PID" ]; then
    kill "$PROM_PID" 2>/dev/null || true
    wait "$PROM_PID" 2>/dev/null || true
  fi
  e2e_cleanup
}
trap stop_all EXIT

# Three free ports on a loopback address of this run's own.
read -r HOST PW_PORT CC_PORT PPORT < <(python3 - <<'PY'
import random, socket
host = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
socks = [socket.socket() for _ in range(3)]
for s in socks:
    s.bind((host, 0))
print(host, *(s.getsockname()[1] for s in socks))
PY
)

# The CA and certificates, as the README makes them.
TLS=$E2E_DIR/tls
mkdir "$TLS"
(
  cd "$TLS"
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=Kalorix e2e CA" -keyout ca.key -out ca.crt
  issue() { # name, subjectAltName, extendedKeyUsage
    openssl req "${ec[@]}" -subj "/CN=$1" -keyout "$1.key" -out "$1.csr"
    printf 'subjectAltName=%s\nextendedKeyUsage=%s\n' "$2" "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -extfile "$1.ext" -out "$1.crt"
  }
  issue station "DNS:localhost,IP:$HOST" serverAuth
  issue renewed "DNS:localhost,IP:$HOST" serverAuth
  issue prometheus "DNS:prometheus.lab" clientAuth
  chmod 600 ./*.key
) >"$E2E_DIR/openssl.log" 2>&1 || { cat "$E2E_DIR/openssl.log" >&2; e2e_fail "openssl"; }
cp "$TLS/station.crt" "$TLS/served.crt"
cp "$TLS/station.key" "$TLS/served.key"

HASH=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("right horse", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))')
printf 'right horse' >"$E2E_DIR/right.password"
printf 'wrong horse' >"$E2E_DIR/wrong.password"
cat >"$TLS/password.yml" <<YML
tls_server_config:
  cert_file: served.crt
  key_file: served.key
http_server_config:
  headers:
    Strict-Transport-Security: max-age=31536000
basic_auth_users:
  prometheus: '$HASH'
YML
cat >"$TLS/certificates.yml" <<YML
tls_server_config:
  cert_file: station.crt
  key_file: station.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
  client_allowed_sans: [prometheus.lab]
YML

cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=вода
zader=20
x_fun=1
ax=1
bx=0
INI
cp "$E2E_DIR/cfg.ini" "$E2E_DIR/second.ini"

mkdir "$E2E_DIR/tsdb"
tls_job() { # name, port, further tls_config lines, basic_auth lines
  cat <<YML
  - job_name: $1
    scheme: https
    tls_config:
      ca_file: $TLS/ca.crt
$3
$4
    static_configs:
      - targets: ["$HOST:$2"]
YML
}
{
  printf 'global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n'
  tls_job password "$PW_PORT" "" "    basic_auth:
      username: prometheus
      password_file: $E2E_DIR/right.password"
  tls_job wrong "$PW_PORT" "" "    basic_auth:
      username: prometheus
      password_file: $E2E_DIR/wrong.password"
  tls_job certificate "$CC_PORT" "      cert_file: $TLS/prometheus.crt
      key_file: $TLS/prometheus.key" ""
  tls_job nocertificate "$CC_PORT" "" ""
} >"$E2E_DIR/prometheus.yml"
"$PROMETHEUS" --config.file="$E2E_DIR/prometheus.yml" --storage.tsdb.path="$E2E_DIR/tsdb" \
  --web.listen-address="$HOST:$PPORT" --log.level=info >"$E2E_DIR/prometheus.log" 2>&1 &
PROM_PID=$!

"$CTL" "$STATE" create
"$CTL" "$STATE" add 0 --name "Kalorix test thermometer" --id 3:1209:0001:0100 \
  --key BTN_TRIGGER --key BTN_THUMB \
  --abs ABS_X:0:65535=4321 --abs ABS_Y:0:65535=1234 --abs ABS_Z:0:65535=7
(cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix --metrics "$HOST:$PW_PORT" \
  --web-config "$TLS/password.yml" >"$E2E_DIR/app.log" 2>&1) &
E2E_APP_PID=$!
(cd "$E2E_DIR" && exec "$CTL" "$STATE" exec -- ./kalorix --config second.ini \
  --metrics "$HOST:$CC_PORT" --web-config "$TLS/certificates.yml" \
  >"$E2E_DIR/second.log" 2>&1) &
E2E_PIDS+=($!)

show_logs() {
  e2e_show_log
  echo "--- second instrument" >&2
  cat "$E2E_DIR/second.log" >&2 || true
  echo "--- prometheus" >&2
  cat "$E2E_DIR/prometheus.log" >&2 || true
  echo "--- its scrape targets" >&2
  prom_api targets >&2 || true
}

# Prometheus's answers with the job among the labels: both instruments are on the page.
prom_api() { E2E_PROM_HIDDEN= e2e_prom_api "$HOST" "$PPORT" "$@"; }
query() { prom_api query "$1"; }

await() { e2e_await "$@"; }

# curl as a client from outside: no proxy, the test CA, and what it is given. Prints the status
# line's code, or 000 when no answer came.
code() { curl --noproxy '*' -s -o /dev/null -w '%{http_code}' --max-time 5 "$@" || true; }

for _ in $(seq 1 240); do
  prom_api ready 2>/dev/null && break
  kill -0 "$PROM_PID" 2>/dev/null || { show_logs; e2e_fail "prometheus ended at start"; }
  sleep 0.25
done
prom_api ready || { show_logs; e2e_fail "prometheus not ready after 60 s"; }

# Scraped over TLS with the password and with the client certificate: up, and the readings.
want="job=certificate 1
job=password 1"
await 60 query 'up{job=~"password|certificate"}'
want="axis=x job=certificate 4321
axis=x job=password 4321"
await 10 query 'kalorix_axis_position{axis="x"}'
want="job=password 1"
await 10 query 'kalorix_web_config_last_reload_successful{job="password"}'
# The wrong password and the missing certificate: down.
want="job=nocertificate 0
job=wrong 0"
await 10 query 'up{job=~"wrong|nocertificate"}'
prom_api targets | grep -q '^wrong .* down .*401' || { show_logs; e2e_fail "the wrong password was not told 401"; }

# What a client is told: 401 with the realm and the file's header; the right password is served.
headers=$(curl --noproxy '*' -s -D - -o /dev/null --max-time 5 --cacert "$TLS/ca.crt" \
  -u prometheus:wrong "https://$HOST:$PW_PORT/metrics" | tr -d '\r')
grep -qx 'HTTP/1.1 401 Unauthorized' <<<"$headers" || e2e_fail "no 401: $headers"
grep -qx 'WWW-Authenticate: Basic realm="Kalorix"' <<<"$headers" || e2e_fail "no realm: $headers"
grep -qx 'Strict-Transport-Security: max-age=31536000' <<<"$headers" ||
  e2e_fail "the file's header is not on the 401: $headers"
[ "$(code --cacert "$TLS/ca.crt" "https://$HOST:$PW_PORT/")" = 401 ] ||
  e2e_fail "the landing page is not behind the password"
[ "$(code --cacert "$TLS/ca.crt" -u 'prometheus:right horse' "https://$HOST:$PW_PORT/")" = 200 ] ||
  e2e_fail "the landing page refused the right password"
# Plain HTTP to the TLS port: 400 with the explanation, as Go's servers answer.
plain=$(curl --noproxy '*' -s --max-time 5 -w ' %{http_code}' "http://$HOST:$PW_PORT/metrics" || true)
[ "$plain" = $'Client sent an HTTP request to an HTTPS server.\n 400' ] ||
  e2e_fail "plain HTTP to the TLS port: '$plain'"
# No client certificate where one is required: refused in the handshake, no answer at all.
[ "$(code --cacert "$TLS/ca.crt" "https://$HOST:$CC_PORT/metrics")" = 000 ] ||
  e2e_fail "served without a client certificate"
[ "$(code --cacert "$TLS/ca.crt" --cert "$TLS/prometheus.crt" --key "$TLS/prometheus.key" \
  "https://$HOST:$CC_PORT/metrics")" = 200 ] || e2e_fail "the client certificate was refused"
# No secret on the page or in the output.
page=$(curl --noproxy '*' -s --max-time 5 --cacert "$TLS/ca.crt" -u 'prometheus:right horse' \
  "https://$HOST:$PW_PORT/metrics")
for secret in "right horse" "wrong horse" "$HASH"; do
  grep -qF -- "$secret" <<<"$page" "$E2E_DIR/app.log" && e2e_fail "a secret is out: $secret"
done

# The certificate replaced under the running program: the next connection gets the new one.
serial() {
  openssl s_client -connect "$HOST:$PW_PORT" -CAfile "$TLS/ca.crt" </dev/null 2>/dev/null |
    openssl x509 -noout -serial
}
[ "$(serial)" = "$(openssl x509 -noout -serial -in "$TLS/station.crt")" ] ||
  e2e_fail "not the first certificate served"
cp "$TLS/renewed.key" "$TLS/served.key.new"
cp "$TLS/renewed.crt" "$TLS/served.crt.new"
mv "$TLS/served.key.new" "$TLS/served.key"
mv "$TLS/served.crt.new" "$TLS/served.crt"
want=$(openssl x509 -noout -serial -in "$TLS/renewed.crt")
await 10 serial
want="job=password 1"
await 10 query 'up{job="password"} and kalorix_web_config_last_reload_successful == 1'

# A bad file while it runs: the last good one serves on, said once.
printf 'bogus: 1\n' >>"$TLS/password.yml"
want="job=password 0"
await 10 query 'kalorix_web_config_last_reload_successful{job="password"}'
sleep 2
said=$(grep -c 'Файл --web-config не перечитан' "$E2E_DIR/app.log" || true)
[ "$said" = 1 ] || { show_logs; e2e_fail "the bad file was said $said times"; }
[ "$(code --cacert "$TLS/ca.crt" -u 'prometheus:right horse' "https://$HOST:$PW_PORT/metrics")" = 200 ] ||
  e2e_fail "the last good file does not serve on"
echo "PASS"
