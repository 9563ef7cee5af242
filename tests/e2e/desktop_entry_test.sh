#!/usr/bin/env bash
# What a desktop matches the running windows to a menu entry by: their class (WM_CLASS), named by
# the entry's StartupWMClass, and the icon they carry themselves (_NET_WM_ICON). Without --config
# the class is the one of the entry the package installs; with it, the instrument's own, as the
# README's per-instrument entry says, so that docks give each instrument an entry of its own.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup "$1"
tree=$E2E_LIB_DIR/../..

# The README's per-instrument entry: its file name and its lines.
readme_entry=$(awk '/^## Several instruments/ { s = 1 } s && /^    \[Desktop Entry\]/ { e = 1 }
  e && !/^    / { exit } e { sub(/^    /, ""); print }' "$tree/README.md")
readme_file=$(sed -n '/^## Several instruments/,/^## /p' "$tree/README.md" |
  grep -o 'applications/[^`/]*\.desktop' | head -n 1 | sed 's,^applications/,,')
[ -n "$readme_entry" ] && [ -n "$readme_file" ] ||
  e2e_fail "the README's per-instrument desktop entry is not found"
# The instrument's settings file as the entry's Exec gives it, made in the test's folder.
readme_config=$(sed -n 's/^Exec=.*--config \([^ ]*\).*/\1/p' <<<"$readme_entry")
[ -n "$readme_config" ] || e2e_fail "the README's entry starts no instrument with --config"

entry_key() { sed -n "s/^$1=//p"; }

# The class, "instance", "class" as xprop gives it, of the main window of a run with arguments
# $@; the icon sizes it carries, one "W x H" a line, into $E2E_DIR/icons.
run_and_read() {
  (cd "$E2E_DIR" && exec ./kalorix "$@" >"$E2E_DIR/app.log" 2>&1) &
  E2E_APP_PID=$!
  local caption=Kalorix
  [ $# -eq 0 ] || caption="Kalorix ($(basename "$2" .ini))"
  main=$(e2e_wait_window "$caption" 20) || { e2e_show_log; e2e_fail "$caption did not map"; }
  xprop -id "$main" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p' >"$E2E_DIR/class"
  xprop -id "$main" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' |
    sed 's/Icon (\(.*\))/\1/' >"$E2E_DIR/icons" || true
  e2e_close_main_and_expect_exit "$main"
}

cp "$tree/examples/cfg.ini" "$E2E_DIR/cfg.ini"
cp "$tree/examples/cfg.ini" "$E2E_DIR/$(basename "$readme_config")"
packaged=$(cat "$tree/data/org.kalorix.Kalorix.desktop")

# entry text | its file name | the run's arguments
rows=(
  "packaged|org.kalorix.Kalorix.desktop|"
  "readme|$readme_file|--config $(basename "$readme_config")"
)
for row in "${rows[@]}"; do
  IFS='|' read -r which file args <<<"$row"
  if [ "$which" = packaged ]; then entry=$packaged; else entry=$readme_entry; fi
  wanted=$(entry_key StartupWMClass <<<"$entry")
  [ -n "$wanted" ] || e2e_fail "$file has no StartupWMClass"
  # shellcheck disable=SC2086 # the row's arguments, split as a shell would
  run_and_read $args
  class=$(cat "$E2E_DIR/class")
  [ "$class" = "\"$wanted\", \"$wanted\"" ] ||
    e2e_fail "${args:-a start without --config}: WM_CLASS is $class, $file says StartupWMClass=$wanted"
  # Wayland shells match by the entry's file name instead: the same name.
  [ "$which" = packaged ] || [ "$file" = "$wanted.desktop" ] ||
    e2e_fail "the README's entry is $file, its windows' class $wanted"
  icon=$(entry_key Icon <<<"$entry")
  [ "$icon" = kalorix ] || e2e_fail "$file has Icon=$icon, the icon the package installs is kalorix"
  # The window's own icon, in the sizes taskbars and window lists draw.
  for size in 16 32 48 64; do
    grep -qx "$size x $size" "$E2E_DIR/icons" ||
      e2e_fail "${args:-a start without --config}: the window carries no $size x $size icon" \
        "(_NET_WM_ICON has: $(tr '\n' ' ' <"$E2E_DIR/icons"))"
  done
  echo "desktop entry $file: class $wanted, icons $(tr '\n' ' ' <"$E2E_DIR/icons")"
done
