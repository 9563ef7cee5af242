#!/usr/bin/env bash
# The libraries only --web-config and --mqtt use are opened when they are asked for: a plain
# start loads (and initialises) none of them, each option loads its own. One that cannot be
# opened or lacks a function (a hollow stand-in with its soname, found first on
# LD_LIBRARY_PATH) refuses the option before any window, naming the Debian package, with
# status 2, with a display as without.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
hollow=${KALORIX_HOLLOW_LIBS:?names the hollow libraries; ctest sets it}
cd "$E2E_DIR"
# Qt's offscreen platform complains on standard error without one.
export XDG_RUNTIME_DIR=$E2E_DIR/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >cfg.ini <<'INI'
[SOME]
zader=100
zader_fx=100
INI
cat >web.yml <<'YML'
http_server_config:
  headers:
    X-Frame-Options: deny
YML
port=$((20000 + RANDOM % 20000))
web=(--metrics "127.0.0.1:$port" --web-config web.yml)
# A port nothing listens on: the client tries and fails, which is all this needs.
mqtt=(--mqtt mqtt://127.0.0.1:1)

# The libraries ld.so initialised in a 2 s offscreen run with the arguments $@, one per line.
initialised() {
  rm -f ld.*
  env -u DISPLAY QT_QPA_PLATFORM=offscreen LD_DEBUG=files LD_DEBUG_OUTPUT="$E2E_DIR/ld" \
    timeout 2 ./kalorix "$@" >run.log 2>&1 || true
  sed -n 's,.*calling init: .*/\(lib[^/]*\.so[.0-9]*\)$,\1,p' ld.* | sort -u
}
lazy='^lib(gnutls|yaml-0|crypt|mosquitto)\.so'
while IFS='|' read -r name args want; do
  read -ra argv <<<"$args"
  loaded=$(initialised "${argv[@]}" | grep -E "$lazy" | paste -sd ' ' || true)
  [ "$loaded" = "$want" ] || { cat run.log >&2; e2e_fail "$name: loaded '$loaded', not '$want'"; }
done <<ROWS
plain start||
--web-config|${web[*]}|libcrypt.so.1 libgnutls.so.30 libyaml-0.so.2
--mqtt|${mqtt[*]}|libmosquitto.so.1
ROWS

said() {
  echo "$1 не работает без библиотеки $2: её нет или она слишком старая; установите пакет $3" \
    "(sudo apt install $3)"
}
# Without a display the start is judged before Qt's application; offscreen, after it.
while IFS='|' read -r library platform args message; do
  read -ra argv <<<"$args"
  status=0
  env -u DISPLAY ${platform:+QT_QPA_PLATFORM=$platform} LD_LIBRARY_PATH="$hollow/$library" \
    timeout 10 ./kalorix "${argv[@]}" >bad.out 2>bad.err || status=$?
  row="hollow $library${platform:+ ($platform)}"
  [ "$status" = 2 ] || e2e_fail "$row: status $status, $(cat bad.err)"
  [ "$(sed -n 1p bad.err)" = "$message" ] || e2e_fail "$row said: $(cat bad.err)"
  sed -n 2p bad.err | grep -q '^Usage: ' || e2e_fail "$row: no usage after the message"
  [ ! -s bad.out ] || e2e_fail "$row printed on standard output: $(cat bad.out)"
done <<ROWS
yaml-0||${web[*]}|$(said --web-config libyaml-0.so.2 libyaml-0-2)
gnutls||${web[*]}|$(said --web-config libgnutls.so.30 libgnutls30)
crypt||${web[*]}|$(said --web-config libcrypt.so.1 libcrypt1)
mosquitto||${mqtt[*]}|$(said --mqtt libmosquitto.so.1 libmosquitto1)
gnutls|offscreen|${web[*]}|$(said --web-config libgnutls.so.30 libgnutls30)
mosquitto|offscreen|${mqtt[*]}|$(said --mqtt libmosquitto.so.1 libmosquitto1)
ROWS
echo "PASS"
