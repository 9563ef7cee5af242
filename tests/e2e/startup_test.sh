#!/usr/bin/env bash
# Starting the real program as a user does, without a joystick: first without cfg.ini (the
# message captioned with the application title, then the main window), then with one (the main
# window "Kalorix" at its designed size and the joystick error window "Error"; silenced through
# its menu, the caption says so), then naming a joystick that is not there (said once on standard
# error). Closing the main window ends the program with status 0, although the error window is
# still up. Without a screen (offscreen), the start-up message goes to standard error too.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"

# 1. No cfg.ini: the message comes first, captioned with the title of the binary "kalorix".
e2e_start
message=$(e2e_wait_window kalorix 20) || { e2e_show_log; e2e_fail "the start-up message did not map"; }
[ -z "$(e2e_visible_exactly Kalorix)" ] || e2e_fail "the main window mapped before the message was closed"
xdotool windowfocus --sync "$message"
xdotool key --clearmodifiers Return
main=$(e2e_wait_window Kalorix 10) || { e2e_show_log; e2e_fail "the main window did not map after the message"; }
e2e_close_main_and_expect_exit "$main"

# 2. With cfg.ini and no joystick.
cat >"$E2E_DIR/cfg.ini" <<'INI'
[SOME]
name_x=печь
zader=100
zader_fx=100
x_fun=1
INI
e2e_start
main=$(e2e_wait_window Kalorix 20) || { e2e_show_log; e2e_fail "the main window did not map"; }
# No window manager, so no frame: the window is its designed client size.
size=$(xwininfo -id "$main" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = 207x117 ] || e2e_fail "the main window is $size, not 207x117"
# The first poll ticks find no joystick.
e2e_wait_window Error 10 >/dev/null || { e2e_show_log; e2e_fail "the joystick error window did not map"; }
[ -z "$(e2e_visible_exactly kalorix)" ] || e2e_fail "a message or error report came up"
# Silenced from the keyboard through the menu: the caption says so, and again when it is undone.
for caption in "Kalorix — без звука" Kalorix; do
  xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers shift+F10
  sleep 0.3
  xdotool key --clearmodifiers Down Down Return
  e2e_wait_window "$caption" 5 >/dev/null || { e2e_show_log; e2e_fail "the caption is not $caption"; }
done
e2e_close_main_and_expect_exit "$main"
! grep -q 'Нет джойстика' "$E2E_DIR/app.log" || e2e_fail "a joystick was waited for that nobody named"

# A joystick named on the command line that is not there: said once on standard error, and the
# joystick error window comes up as for any missing joystick.
(cd "$E2E_DIR" && exec ./kalorix --joystick "Термометр 2" >app.out 2>app.log) &
E2E_APP_PID=$!
main=$(e2e_wait_window Kalorix 20) || { e2e_show_log; e2e_fail "the main window did not map"; }
e2e_wait_window Error 10 >/dev/null || { e2e_show_log; e2e_fail "the joystick error window did not map"; }
sleep 0.5  # five more poll ticks
said=$(grep -c 'джойстик' "$E2E_DIR/app.log" || true)
grep -qxF 'Нет джойстика, подходящего к «Термометр 2»; жду его' "$E2E_DIR/app.log" && [ "$said" = 1 ] ||
  { e2e_show_log; e2e_fail "the missing joystick was not said once on standard error"; }
grep -q 'джойстик' "$E2E_DIR/app.out" && e2e_fail "the missing joystick was said on standard output"
e2e_close_main_and_expect_exit "$main"

# 3. The command line: help and version on standard output with status 0, a bad option with the
# usage on standard error and status 2; the joystick list needs no display, a start does.
cd "$E2E_DIR"
status=0
./kalorix --help >help.out 2>help.err || status=$?
[ "$status" = 0 ] && grep -q -- '--joystick' help.out && [ ! -s help.err ] ||
  e2e_fail "--help: status $status, $(cat help.out help.err)"
status=0
./kalorix --version >version.out || status=$?
[ "$status" = 0 ] && grep -qx 'kalorix 1\.[0-9.]*' version.out || e2e_fail "--version: $(cat version.out)"
for display in "$DISPLAY" ""; do
  status=0
  DISPLAY=$display ./kalorix --no-such-option >bad.out 2>bad.err || status=$?
  [ "$status" = 2 ] || e2e_fail "a bad option ended with status $status (display '$display')"
  grep -q "no-such-option" bad.err && grep -q -- '--help' bad.err && [ ! -s bad.out ] ||
    e2e_fail "a bad option printed: $(cat bad.out bad.err)"
done
status=0
env -u DISPLAY ./kalorix --list-joysticks >list.out 2>list.err || status=$?
[ "$status" = 0 ] || e2e_fail "--list-joysticks without a display: status $status, $(cat list.err)"
# Without any display, before Qt would abort: one line with the two ways round it, status 1.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
status=0
"${nodisplay[@]}" ./kalorix >none.out 2>none.err || status=$?
[ "$status" = 1 ] && [ ! -s none.out ] && [ "$(cat none.err)" = "Нет экрана (не заданы DISPLAY и \
WAYLAND_DISPLAY): запустите с виртуальным экраном, xvfb-run -a ./kalorix (пакет xvfb), или без \
окон на экране, QT_QPA_PLATFORM=offscreen ./kalorix" ] ||
  e2e_fail "without a display: status $status, $(cat none.out none.err)"
# Qt's own option naming the platform is a way round it too.
printf '[SOME]\nzader=100\n' >cfg.ini
(exec "${nodisplay[@]}" ./kalorix -platform offscreen >app.out 2>app.log) &
E2E_APP_PID=$!
sleep 1
kill -0 "$E2E_APP_PID" 2>/dev/null || e2e_fail "-platform offscreen without a display: $(cat app.log)"
kill -TERM "$E2E_APP_PID"
wait "$E2E_APP_PID" || true
E2E_APP_PID=

# 4. A station without a screen (the offscreen platform): the start-up message, which nobody
# could read in its box, goes to standard error as well, once. A kill under that box ends it.
rm -f cfg.ini
(QT_QPA_PLATFORM=offscreen exec ./kalorix >app.out 2>app.log) &
E2E_APP_PID=$!
for _ in $(seq 1 100); do
  grep -q 'Файл' app.log && break
  sleep 0.05
done
sleep 0.5  # a repeat would be said by now
[ "$(grep -v QStandardPaths app.log)" = "Файл конфигурации отсутствует" ] ||
  e2e_fail "offscreen without cfg.ini, standard error said: $(cat app.log)"
kill -TERM "$E2E_APP_PID"
e2e_wait_exit 10 || e2e_fail "a kill under the start-up message did not end it"
[ "$E2E_STATUS" = 143 ] || e2e_fail "a kill under the start-up message: status $E2E_STATUS"
echo "PASS"
