#!/usr/bin/env bash
# Where cfg.ini is without --config, with the program as each layout builds it.
# System layout (KALORIX_SYSTEM_LAYOUT, built in the test tree):
# 1. A first start makes the user's file from the site's example (XDG_CONFIG_DIRS) in a private
#    folder, reads it (no message) and saves into it; a later start never rewrites it.
# 2. XDG_CONFIG_HOME absolute is used, a relative one is not; a cfg.ini beside the program wins.
# 3. Without HOME, and in a home the user may not write (as an unprivileged user): the reason on
#    standard error, then the start goes on as without cfg.ini. The user's file a link to a stick
#    not mounted: the link and where it leads on standard error and in the message, nothing made.
# 4. Two first starts at once leave one file and no temporary.
# 5. A missing --config file is answered with the copy of the packaged example to make; the help
#    says where cfg.ini is.
# Folder layout ($1): the user's file is never looked at; the message of a missing cfg.ini.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "${KALORIX_SYSTEM_LAYOUT:?names the system layout build; ctest sets it}"
D=$E2E_DIR
umask 022
chmod 755 "$D"  # for the unprivileged user
mkdir -p "$D/work" "$D/site/kalorix" "$D/folder"
cp "$1" "$D/folder/kalorix"
printf '[SOME]\r\nzader=100\r\nname_x=site\r\n' >"$D/site/kalorix/cfg.ini"
chmod -R a+rX "$D/site"
export XDG_CONFIG_DIRS=$D/site
unset XDG_CONFIG_HOME
e2e_accessibility_bus


# Starts the program (default the system layout's) from $D/work with the environment
# changes "$@" (env's arguments), its output in $D/app.log; PID in E2E_APP_PID.
start() {
  (cd "$D/work" && exec env "$@" "${PROGRAM:-$D/kalorix}" >"$D/app.log" 2>&1) &
  E2E_APP_PID=$!
}

# The text of the message dialog on the screen; "none" without one.
message_text() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$E2E_LIB_DIR" /usr/bin/python3 - <<'PY'
import atspi_tree
app = atspi_tree.find_app("kalorix", timeout=5)
box = app and atspi_tree.window(app, "kalorix")
labels = [n.name for n in atspi_tree.nodes(box) if n.role == "label"] if box else []
print(labels[0] if labels else "none")
PY
}

# Expects the message dialog to say $1 (unless $1 is empty: only that it is up), closes it.
expect_message() {
  local id said
  id=$(e2e_wait_window kalorix 20) || { e2e_show_log; e2e_fail "no message: expected '$1'"; }
  if [ -n "$1" ]; then
    said=$(message_text)
    [ "$said" = "$1" ] || e2e_fail "the message says '$said', not '$1'"
  fi
  xdotool windowfocus --sync "$id"
  xdotool key --clearmodifiers Return
  e2e_wait_gone kalorix 10 || e2e_fail "the message did not close"
}

# Waits for the main window, expects no message on the way, closes it.
expect_quiet_start() {
  local main
  main=$(e2e_wait_window Kalorix 20) || { e2e_show_log; e2e_fail "no main window"; }
  [ -z "$(e2e_visible_exactly kalorix)" ] || { e2e_show_log; e2e_fail "a message came up"; }
  if grep -v QStandardPaths "$D/app.log" | grep -q .; then e2e_fail "said: $(cat "$D/app.log")"; fi
  e2e_close_main_and_expect_exit "$main"
}

modes() { stat -c %a "$@" | tr '\n' ' '; }

# --- 1. The first start makes the file; it is read and saved into; a later start leaves it be.
user=$D/home1/.config/kalorix/cfg.ini
start HOME="$D/home1"
main=$(e2e_wait_window Kalorix 20) || { e2e_show_log; e2e_fail "no main window"; }
[ -z "$(e2e_visible_exactly kalorix)" ] || e2e_fail "the made file was not read"
cmp -s "$user" "$D/site/kalorix/cfg.ini" || e2e_fail "not the site's example: $(cat "$user")"
[ "$(modes "$D/home1/.config" "$D/home1/.config/kalorix" "$user")" = "700 700 644 " ] ||
  e2e_fail "modes $(modes "$D/home1/.config" "$D/home1/.config/kalorix" "$user")"
[ "$(ls -A "$D/home1/.config/kalorix")" = cfg.ini ] || e2e_fail "left: $(ls -A "$D/home1/.config/kalorix")"
e2e_click_control Kalorix "push button" настройка
e2e_wait_window "Настройка" 10 >/dev/null || e2e_fail "no settings window"
e2e_click_control "Настройка" "push button" Применить
for _ in $(seq 1 100); do
  grep -q '^zader_fx=' "$user" && break
  sleep 0.05
done
grep -q '^zader_fx=' "$user" || e2e_fail "Apply did not save into the user's file: $(cat "$user")"
grep -q '^name_x=site' "$user" || e2e_fail "the file read was not the user's: $(cat "$user")"
e2e_close_main_and_expect_exit "$main"
cp "$user" "$D/saved"
touch -d '2000-01-01 00:00:00' "$user"
start HOME="$D/home1"
expect_quiet_start
cmp -s "$user" "$D/saved" && [ "$(stat -c %Y "$user")" = 946684800 ] ||
  e2e_fail "a start rewrote the user's file"

# --- 2. XDG_CONFIG_HOME, absolute and relative; the portable file.
start HOME="$D/home2" XDG_CONFIG_HOME="$D/xdg"
expect_quiet_start
[ -f "$D/xdg/kalorix/cfg.ini" ] && [ ! -e "$D/home2" ] || e2e_fail "XDG_CONFIG_HOME was not used"
start HOME="$D/home2" XDG_CONFIG_HOME=rel
expect_quiet_start
[ -f "$D/home2/.config/kalorix/cfg.ini" ] && [ ! -e "$D/work/rel" ] ||
  e2e_fail "a relative XDG_CONFIG_HOME was used"
printf '[SOME]\r\nzader=100\r\n' >"$D/cfg.ini"
start HOME="$D/home3"
expect_quiet_start
[ ! -e "$D/home3" ] || e2e_fail "the home was used beside a portable cfg.ini"
rm "$D/cfg.ini"

# --- 3. No HOME; a home that may not be written.
start -u HOME
expect_message "Файл конфигурации отсутствует"
e2e_wait_window Kalorix 10 >/dev/null || e2e_fail "no main window without HOME"
grep -qxF "Не удаётся найти папку для файла настроек: переменная HOME не задана или не абсолютна" \
  "$D/app.log" || e2e_fail "without HOME: $(cat "$D/app.log")"
e2e_close_main_and_expect_exit "$(e2e_visible_exactly Kalorix)"
mkdir -m 755 "$D/rohome"
if [ "$(id -u)" = 0 ]; then
  (cd "$D/work" && exec env -u DBUS_SESSION_BUS_ADDRESS -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON \
    -u XDG_RUNTIME_DIR HOME="$D/rohome" setpriv --reuid=nobody --regid="$(id -g nobody)" \
    --clear-groups "$D/kalorix" >"$D/app.log" 2>&1) &
  E2E_APP_PID=$!
else
  chmod 555 "$D/rohome"
  start HOME="$D/rohome"
fi
expect_message ""
e2e_wait_window Kalorix 10 >/dev/null || e2e_fail "no main window in a read-only home"
grep -qxF "Не удаётся создать файл настроек $D/rohome/.config/kalorix/cfg.ini: Permission denied" \
  "$D/app.log" || e2e_fail "in a read-only home: $(cat "$D/app.log")"
e2e_close_main_and_expect_exit "$(e2e_visible_exactly Kalorix)"
[ -z "$(ls -A "$D/rohome")" ] || e2e_fail "something was made in the read-only home"
mkdir -p "$D/home5/.config/kalorix"
ln -s "$D/stick/cfg.ini" "$D/home5/.config/kalorix/cfg.ini"
start HOME="$D/home5"
leads="$D/home5/.config/kalorix/cfg.ini — ссылка на $D/stick/cfg.ini: No such file or directory"
expect_message "Файл конфигурации отсутствует
$leads"
grep -qxF "Не удаётся открыть файл настроек $leads" "$D/app.log" ||
  e2e_fail "a link leading nowhere: $(cat "$D/app.log")"
e2e_close_main_and_expect_exit "$(e2e_wait_window Kalorix 10)"
[ ! -e "$D/stick" ] && [ -L "$D/home5/.config/kalorix/cfg.ini" ] ||
  e2e_fail "something was made for a link leading nowhere"

# --- 4. Two first starts at once.
(cd "$D/work" && exec env HOME="$D/home4" "$D/kalorix" >"$D/a.log" 2>&1) &
E2E_PIDS+=($!)
(cd "$D/work" && exec env HOME="$D/home4" "$D/kalorix" >"$D/b.log" 2>&1) &
E2E_PIDS+=($!)
for _ in $(seq 1 200); do
  [ "$(e2e_visible_exactly Kalorix | wc -l)" = 2 ] && break
  sleep 0.05
done
[ "$(e2e_visible_exactly Kalorix | wc -l)" = 2 ] || e2e_fail "two first starts: not two windows"
[ "$(ls -A "$D/home4/.config/kalorix")" = cfg.ini ] || e2e_fail "left: $(ls -A "$D/home4/.config/kalorix")"
cmp -s "$D/home4/.config/kalorix/cfg.ini" "$D/site/kalorix/cfg.ini" || e2e_fail "two first starts"
! grep -v QStandardPaths "$D/a.log" "$D/b.log" || e2e_fail "a first start complained"
# The second is told that the first has the same settings.
expect_message ""
for id in $(e2e_visible_exactly Kalorix); do e2e_close_window "$id"; done
for p in "${E2E_PIDS[@]}"; do wait "$p" || e2e_fail "a first start ended with status $?"; done
E2E_PIDS=()

# --- 5. A missing --config file; the help.
cd "$D/work"
status=0
env -u DISPLAY "$D/kalorix" --config oven.ini >bad.out 2>bad.err || status=$?
[ "$status" = 2 ] || e2e_fail "a missing --config: status $status"
[ "$(sed -n 1,2p bad.err)" = "Не удаётся открыть файл настроек $D/work/oven.ini: No such file or directory
Создайте его копией примера: cp /usr/share/kalorix/cfg.ini $D/work/oven.ini" ] ||
  e2e_fail "a missing --config said: $(cat bad.err)"
sed -n 3p bad.err | grep -q '^Usage: ' || e2e_fail "no usage after the message"
"$D/kalorix" --help | tr -s ' \n' ' ' | grep -qF '(без XDG_CONFIG_HOME: ~/.config/kalorix/cfg.ini)' ||
  e2e_fail "the help does not say where cfg.ini is"

# --- The folder layout: the user's own file is not looked at.
PROGRAM=$D/folder/kalorix start HOME="$D/home1"
expect_message "Файл конфигурации отсутствует"
e2e_wait_window Kalorix 10 >/dev/null || e2e_fail "no main window in the folder layout"
e2e_close_main_and_expect_exit "$(e2e_visible_exactly Kalorix)"
cmp -s "$user" "$D/saved" || e2e_fail "the folder layout touched the user's file"
"$D/folder/kalorix" --help | tr -s ' \n' ' ' | grep -qF 'Без него: cfg.ini в папке программы.' ||
  e2e_fail "the folder layout's help"
echo "PASS"
