#!/bin/bash
# The Debian package as a user gets it: the source and binary packages built from a copy of the
# tree with dpkg-buildpackage, clean by lintian, appstreamcli, desktop-file-validate and man, its
# dlopen'ed libraries in Depends, then installed, run as an unprivileged user and removed as the
# README says in two fresh Debian 12 trees, one with the Recommends and one without. Runs as root
# (CI does). When no such tree can be made here (no root, no mirror), that part is skipped with a
# line saying so and the test ends with status 77 (skipped, not passed). The emulated joystick
# (KALORIX_EVDEV_CTL, KALORIX_EVDEV_PRELOAD: ctest sets them) gives the trees' runs an alarm.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
source "$root/scripts/common.sh"
install_missing build-essential dpkg-dev debhelper lintian appstream desktop-file-utils scdoc \
  man-db mmdebstrap librsvg2-bin
evdev_ctl=${KALORIX_EVDEV_CTL:?names the evdev-ctl tool; ctest sets it}
evdev_preload=${KALORIX_EVDEV_PRELOAD:?names the emulated event device library; ctest sets it}

work=$(mktemp -d "${TMPDIR:-/tmp}/kalorix-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }
seconds() { echo $(($(date +%s) - $1)); }
started=$(date +%s)

# quiet NAME COMMAND...: the command must succeed and say nothing (validators speak only of
# problems, hints included).
quiet() {
  local name=$1 output status=0
  shift
  output=$("$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    fail "$name (status $status): $output"
  fi
}

# man's warnings on a page go to standard error; the page itself is not wanted.
man_clean() {
  local name=$1 file=$2 output status=0
  output=$(man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null) || status=$?
  if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    fail "$name (status $status): $output"
  fi
}

# appstreamcli prints a summary line even when all is well: nothing above it may be an error,
# a warning or an info.
appstream_clean() {
  local name=$1 file=$2 output status=0
  output=$(appstreamcli validate --no-net "$file" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || grep -qE '^[EWI]:' <<<"$output"; then
    fail "$name: $output"
  fi
}

step "the data files and the manual in the tree"
quiet "desktop-file-validate" desktop-file-validate "$root/data/org.kalorix.Kalorix.desktop"
appstream_clean "appstreamcli validate" "$root/data/org.kalorix.Kalorix.metainfo.xml"
# One homepage, the package's and the metadata's; the screenshots software centres show are the
# tree's own, published under it.
metainfo=$root/data/org.kalorix.Kalorix.metainfo.xml
homepage=$(sed -n 's/^Homepage: //p' "$root/debian/control")
[ -n "$homepage" ] || fail "debian/control has no Homepage"
grep -qF "<url type=\"homepage\">$homepage</url>" "$metainfo" ||
  fail "the metainfo's homepage is not debian/control's $homepage"
shots=$(sed -n 's,.*<image>\([^<]*\)</image>.*,\1,p' "$metainfo")
[ -n "$shots" ] || fail "the metainfo shows no screenshot"
for url in $shots; do
  file=${url#"$homepage"}
  [ "$file" != "$url" ] && [ -f "$root/$file" ] ||
    fail "screenshot $url is not a file of the tree under $homepage"
done
scdoc <"$root/doc/kalorix.1.scd" >"$work/kalorix.1" || fail "scdoc refuses doc/kalorix.1.scd"
man_clean "man --warnings" "$work/kalorix.1"

step "the libraries opened with dlopen are in Depends"
"$root/debian/dlopen-deps" --check "$root/debian/control" || fail "debian/control says less"

step "dpkg-buildpackage -us -uc (source and binary)"
t=$(date +%s)
# A copy without build folders or the repository: what a source package would hold.
mkdir -p "$work/src/kalorix"
tar -C "$root" --exclude='./build*' --exclude=./.git --exclude=./.cache -cf - . |
  tar -C "$work/src/kalorix" -xf -
if ! (cd "$work/src/kalorix" && dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "FAIL: dpkg-buildpackage" >&2
  exit 1
fi
build_seconds=$(seconds "$t")
deb=$(echo "$work"/src/kalorix_*_amd64.deb)
dsc=$(echo "$work"/src/kalorix_*.dsc)
[ -f "$deb" ] && [ -f "$dsc" ] ||
  { echo "FAIL: no .deb or .dsc in: $(ls "$work/src")" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)

tags=0
for package in "$dsc" "$deb"; do
  step "lintian --pedantic on $(basename "$package")"
  lintian_status=0
  lintian --pedantic --fail-on warning,pedantic "$package" \
    >"$work/lintian.log" 2>&1 || lintian_status=$?
  found=$(grep -cE '^[EWPX]: ' "$work/lintian.log" || true)
  tags=$((tags + found))
  if [ "$lintian_status" -ne 0 ] || [ "$found" -ne 0 ]; then
    fail "lintian on $(basename "$package") (status $lintian_status, $found tags):" \
      "$(cat "$work/lintian.log")"
  fi
done

step "what the package installs"
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
for path in usr/bin/kalorix usr/share/kalorix/cfg.ini \
  usr/share/applications/org.kalorix.Kalorix.desktop \
  usr/share/icons/hicolor/scalable/apps/kalorix.svg \
  usr/share/metainfo/org.kalorix.Kalorix.metainfo.xml usr/share/man/man1/kalorix.1.gz \
  usr/share/doc/kalorix/copyright usr/share/doc/kalorix/changelog.gz \
  usr/share/doc/kalorix/README.md.gz usr/share/doc/kalorix/examples/70-kalorix.rules; do
  [ -e "$work/deb/$path" ] || fail "the package lacks /$path"
done
# The icon in the theme's usual sizes beside the SVG, each PNG of the size its folder says
# (width and height are the IHDR's first two words).
for size in 16 22 24 32 48 64 128 256; do
  png=$work/deb/usr/share/icons/hicolor/${size}x${size}/apps/kalorix.png
  if [ ! -f "$png" ]; then
    fail "the package lacks the ${size}x${size} icon"
  elif [ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" != "$(printf '%08x%08x' "$size" "$size")" ]; then
    fail "the ${size}x${size} icon is not ${size}x${size}"
  fi
done
[ "$(dpkg-deb -f "$deb" Homepage)" = "$homepage" ] || fail "the package's Homepage is not $homepage"
# Nothing that would act on the system by itself: no udev rule, no maintainer script.
find "$work/deb" -path '*/udev/rules.d/*' | grep -q . && fail "the package installs a udev rule"
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script"
done
cmp -s "$work/deb/usr/share/kalorix/cfg.ini" "$root/examples/cfg.ini" ||
  fail "/usr/share/kalorix/cfg.ini is not examples/cfg.ini"
# The installed copies are what the desktop and the software centre read.
if [ -f "$work/deb/usr/share/applications/org.kalorix.Kalorix.desktop" ]; then
  quiet "installed desktop entry" \
    desktop-file-validate "$work/deb/usr/share/applications/org.kalorix.Kalorix.desktop"
  grep -qx 'Exec=kalorix' "$work/deb/usr/share/applications/org.kalorix.Kalorix.desktop" ||
    fail "the installed desktop entry does not start kalorix from the PATH"
fi
[ ! -f "$work/deb/usr/share/metainfo/org.kalorix.Kalorix.metainfo.xml" ] ||
  appstream_clean "installed metainfo" "$work/deb/usr/share/metainfo/org.kalorix.Kalorix.metainfo.xml"
if [ -f "$work/deb/usr/share/man/man1/kalorix.1.gz" ]; then
  man_clean "installed manual" "$work/deb/usr/share/man/man1/kalorix.1.gz"
fi

# One version: the program's own (--version, from the build) is the package's (from the
# changelog) and the newest release the metadata lists. Here with this machine's libraries;
# again inside the fresh tree.
said=$("$work/deb/usr/bin/kalorix" --version 2>&1) || fail "the packaged kalorix --version: $said"
[ "$said" = "kalorix $version" ] ||
  fail "the packaged kalorix --version says '$said', the package is $version"
release=$(grep -o '<release version="[^"]*"' "$root/data/org.kalorix.Kalorix.metainfo.xml" |
  head -n 1 | cut -d'"' -f2)
[ "$release" = "$version" ] || fail "the metainfo's newest release is $release, the package $version"

deb_bytes=$(stat -c %s "$deb")
installed_kib=$(dpkg-deb -f "$deb" Installed-Size)

# The README's way to take the package away, run as it is written in the tree that has the
# Recommends.
removal=$(sed -n '/^## Installing the package/,/^## /p' "$root/README.md" |
  sed -n 's/^    sudo \(apt\(-get\)\? \(remove\|purge\) .*\)$/\1/p')
[ -n "$removal" ] || fail "the README gives no command that removes the package"
printf '%s\n' "$removal" >"$work/removal"

# Inside a fresh Debian 12: install as a user would, run as a user, remove. Written out here,
# run there by root as `inside.sh with` (the Recommends, as apt installs them by default; the
# hooks of mmdebstrap turn them off) or `inside.sh without` (only the Depends); it ends non-zero
# at its first failure.
cat >"$work/inside.sh" <<EOF
#!/bin/bash
set -euo pipefail
deb=/tmp/$(basename "$deb")
version=$version
EOF
cat >>"$work/inside.sh" <<'EOF'
tree=$1
say() { echo "inside $tree: $*"; }
# A failed check is said and counted, and the rest still run; die ends at once.
failed=0
bad() {
  echo "FAIL inside $tree: $*" >&2
  failed=$((failed + 1))
}
die() {
  bad "$@"
  exit 1
}
export DEBIAN_FRONTEND=noninteractive
recommends=false
[ "$tree" = without ] || recommends=true

# Every file outside the places that change anyway (home, temporary and runtime folders,
# apt's and dpkg's own records, logs, caches).
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/tmp -o -path /home -o -path /root -o -path /var/log -o -path /var/cache \
    -o -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o -print | sort
}

# The user first: useradd leaves backups of the account files.
useradd --create-home --shell /bin/bash lab
snapshot >/tmp/before
dpkg-query -W -f '${Package}\n' | sort >/tmp/packages-before
apt-get update -qq
# What apt fetches for it: one line per archive, its size third.
download=$(apt-get install --print-uris -qq -y -o "APT::Install-Recommends=$recommends" "$deb" |
  awk '{ bytes += $3 } END { print bytes + 0 }')
apt-get install -y -qq -o "APT::Install-Recommends=$recommends" "$deb" >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log; die "apt install"; }
dpkg-query -W -f '${Package}\n' | sort >/tmp/packages-after
say "pulled $(comm -13 /tmp/packages-before /tmp/packages-after | grep -vcx kalorix) packages," \
  "downloaded $download bytes"
missing=
for p in $(dpkg-deb -f "$deb" Recommends | tr -d ','); do
  dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=" $p"
done
if [ "$tree" = with ] && [ -n "$missing" ]; then
  bad "the Recommends were not installed:$missing"
fi
say "Recommends not installed:${missing:- none}"
dpkg -L kalorix | sort >/tmp/kalorix-files
snapshot >/tmp/installed

as_lab() {
  runuser -u lab -- env -i HOME=/home/lab PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}

status=0
out=$(as_lab kalorix --version) || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "kalorix $version" ]; then
  bad "kalorix --version: status $status, says '$out', the package is $version"
else
  say "$out"
fi

status=0
err=$(as_lab timeout 20 kalorix --config /home/lab/none/oven.ini 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 2 ]; then
  bad "a missing --config file: status $status, expected 2: $err"
elif ! grep -qF "Не удаётся открыть файл настроек /home/lab/none/oven.ini" <<<"$err"; then
  bad "a missing --config file: $err"
else
  say "a missing --config file: status 2"
fi

status=0
as_lab timeout 3 env QT_QPA_PLATFORM=offscreen kalorix --record /home/lab/run.csv \
  >/tmp/run.log 2>&1 || status=$?
rows=$(($(cat /home/lab/run.csv 2>/dev/null | wc -l) - 1))
if [ "$status" -ne 124 ]; then
  cat /tmp/run.log >&2
  bad "3 s offscreen start ended early: status $status"
elif [ "$rows" -lt 10 ]; then
  bad "3 s offscreen start recorded $rows rows"
else
  say "3 s offscreen start: $rows rows recorded"
fi
cfg=/home/lab/.config/kalorix/cfg.ini
seeded=no
if [ ! -f "$cfg" ]; then
  bad "$cfg was not seeded"
elif ! cmp -s "$cfg" /usr/share/kalorix/cfg.ini; then
  bad "$cfg differs from the example"
elif [ "$(stat -c %a /home/lab/.config/kalorix)" != 700 ]; then
  bad "~/.config/kalorix is not mode 0700"
elif [ "$(stat -c %U "$cfg")" != lab ]; then
  bad "$cfg does not belong to the user"
else
  seeded=yes
  say "$cfg seeded from the example"
fi

# An alarm from the first tick on (channel X far below its lower limit) on the emulated joystick,
# with no sound server: every tick asks for a sound, which libcanberra cannot play (with the
# Recommends through its PulseAudio output), and polling goes on. LD_DEBUG says, in one file per
# process, which libraries were loaded.
cat >/home/lab/oven.ini <<'INI'
[SOME]
zader=100
zader_fx=100
x_fun=1
ax=0.001
bx=0
xw=1
xw1=200
xw2=300
INI
chown lab: /home/lab/oven.ini
as_lab /tmp/evdev-ctl /home/lab/evdev.state create
as_lab /tmp/evdev-ctl /home/lab/evdev.state add 0 --name "Kalorix test thermometer" \
  --key BTN_TRIGGER --key BTN_THUMB --abs ABS_X:0:65535=500 --abs ABS_Y:0:65535=500 \
  --abs ABS_Z:0:65535=700
status=0
as_lab timeout 3 env QT_QPA_PLATFORM=offscreen LD_PRELOAD=/tmp/libevdev_preload.so \
  KALORIX_EVDEV_STATE=/home/lab/evdev.state SDL_JOYSTICK_DISABLE_UDEV=1 \
  SDL_JOYSTICK_DEVICE=/dev/input/event0 LD_DEBUG=files LD_DEBUG_OUTPUT=/home/lab/ld \
  kalorix --config /home/lab/oven.ini --record /home/lab/alarm.csv >/tmp/alarm.log 2>&1 ||
  status=$?
alarmed=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "тревога t_x") c = i; next }
  c && $c == 1 { n++ } END { print n + 0 }' /home/lab/alarm.csv 2>/dev/null || echo 0)
# A library ld.so looked for and did not find is named too: only one it initialised was loaded.
outputs=$(sed -n 's,.*calling init: [^ ]*/\(libcanberra-[a-z]*\)\.so$,\1,p' /home/lab/ld.* \
  2>/dev/null | sort -u | paste -sd ' ')
processes=$(ls /home/lab/ld.* 2>/dev/null | wc -l)
if [ "$status" -ne 124 ]; then
  cat /tmp/alarm.log >&2
  bad "3 s start with an alarm ended early: status $status"
elif [ "$alarmed" -lt 10 ]; then
  cat /tmp/alarm.log >&2
  bad "3 s start with an alarm: $alarmed ticks in alarm recorded"
elif [ "$tree" = with ] && ! grep -qw libcanberra-pulse <<<"$outputs"; then
  bad "3 s start with an alarm: libcanberra's outputs loaded: ${outputs:-none}"
elif [ "$processes" -ne 1 ]; then
  bad "3 s start with an alarm: $processes processes ran (a sound server started?):" \
    "$(head -qn 3 /home/lab/ld.* | grep -o 'file=[^ ]*' | sort -u | tr '\n' ' ')"
else
  say "3 s start with an alarm: $alarmed ticks in alarm, libcanberra's outputs loaded: $outputs"
fi

# What only --web-config and --mqtt use comes with the package's Depends, opened when asked
# for: the start above initialised none of it, and each option starts rather than being
# refused.
lazy=$(sed -n 's,.*calling init: [^ ]*/\(lib\(gnutls\|yaml-0\|crypt\|mosquitto\)\.so[.0-9]*\)$,\1,p' \
  /home/lab/ld.* 2>/dev/null | sort -u | paste -sd ' ')
[ -z "$lazy" ] || bad "a start without --web-config or --mqtt initialised $lazy"
printf 'http_server_config:\n  headers:\n    X-Frame-Options: deny\n' >/home/lab/web.yml
chown lab: /home/lab/web.yml
for option in "--metrics 127.0.0.1:19435 --web-config /home/lab/web.yml" \
  "--mqtt mqtt://127.0.0.1:1"; do
  read -ra words <<<"$option"
  status=0
  as_lab timeout 3 env QT_QPA_PLATFORM=offscreen kalorix --config /home/lab/oven.ini \
    "${words[@]}" >/tmp/option.log 2>&1 || status=$?
  if [ "$status" -ne 124 ]; then
    bad "3 s start with $option: status $status: $(head -n 3 /tmp/option.log)"
  else
    say "3 s start with $option: not refused"
  fi
done

if [ "$tree" = with ]; then
  # As the README says.
  while read -r -a command; do
    [ ${#command[@]} -gt 0 ] || continue
    "${command[@]}" -y -qq >/tmp/remove.log 2>&1 ||
      die "${command[*]} (as the README says): $(cat /tmp/remove.log)"
  done </tmp/removal
  how=$(paste -sd ';' /tmp/removal)
else
  # The package has no conffiles: removing it leaves nothing to purge.
  apt-get remove -y -qq kalorix >/dev/null
  how="apt-get remove"
fi
[ ! -e /usr/bin/kalorix ] || bad "$how left /usr/bin/kalorix"
dpkg-query -W kalorix >/dev/null 2>&1 && bad "kalorix is still known to dpkg after $how"
snapshot >/tmp/after
# What is new since before the install and still there: only what the libraries it pulled in
# brought, nothing of the package's own and nothing the run made.
leftover=$(comm -13 /tmp/before /tmp/after | comm -12 - /tmp/kalorix-files | while read -r f; do
  [ -d "$f" ] && dpkg-query -S "$f" >/dev/null 2>&1 || echo "$f"; done)
[ -z "$leftover" ] || bad "$how left the package's files: $leftover"
made=$(comm -13 /tmp/installed /tmp/after)
[ -z "$made" ] || bad "the run or the removal left files outside the home: $made"
if [ "$seeded" = yes ]; then
  [ -f "$cfg" ] || bad "$how removed the user's settings (they belong to the user)"
fi
say "$how: nothing left$([ "$seeded" = no ] || echo "; the user's ~/.config/kalorix stays")"
[ "$failed" -eq 0 ] || exit 1
EOF

step "install, run and remove in fresh Debian 12 trees, with the Recommends and without"
# The Debian mirror this machine's apt already uses.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -qE '^[^#]*(deb\.debian\.org|/debian)' "$f" && sources+=("$f")
done
t=$(date +%s)
chroot_status=0
reason=
if [ "$(id -u)" -ne 0 ]; then
  chroot_status=skip
  reason="not root"
elif [ ${#sources[@]} -eq 0 ]; then
  chroot_status=skip
  reason="no Debian mirror in apt's sources"
else
  # Both trees at once, each with its own log and a marker made once the tree is there.
  trees=()
  for tree in with without; do
    mmdebstrap --variant=minbase --quiet \
      --customize-hook="touch '$work/made-$tree'" \
      --customize-hook="copy-in '$deb' '$work/inside.sh' '$work/removal' '$evdev_ctl' \
        '$evdev_preload' /tmp" \
      --customize-hook="chroot \"\$1\" bash /tmp/inside.sh $tree" \
      bookworm /dev/null "${sources[@]}" >"$work/chroot-$tree.log" 2>&1 &
    trees+=("$!")
  done
  for i in 0 1; do
    tree=$([ "$i" = 0 ] && echo with || echo without)
    status=0
    wait "${trees[$i]}" || status=$?
    if [ "$status" -ne 0 ] && [ ! -e "$work/made-$tree" ]; then
      chroot_status=skip
      reason="mmdebstrap could not make the tree: $(tail -n 3 "$work/chroot-$tree.log" |
        tr '\n' ' ')"
    elif [ "$status" -ne 0 ]; then
      cat "$work/chroot-$tree.log" >&2
      fail "in the fresh Debian 12 tree $tree Recommends"
    else
      grep '^inside' "$work/chroot-$tree.log" || true
    fi
  done
fi
chroot_seconds=$(seconds "$t")
[ "$chroot_status" != skip ] ||
  echo "SKIPPED: install, run and remove in fresh Debian 12 trees: $reason"

# What each tree pulled into a minimal system ("unknown" where it was not tried).
pulled() {
  local count bytes
  read -r count bytes < <(sed -n \
    "s/^inside $1: pulled \([0-9]*\) packages, downloaded \([0-9]*\) bytes$/\1 \2/p" \
    "$work/chroot-$1.log" 2>/dev/null || true) || true
  if [ -z "$count" ]; then
    echo "unknown"
  else
    echo "$count packages, $(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }') to download"
  fi
}
echo "figures: .deb $deb_bytes bytes, installed $installed_kib KiB; into a minimal system with the" \
  "Recommends $(pulled with), without them $(pulled without); lintian $tags tags; build" \
  "${build_seconds} s, fresh trees ${chroot_seconds} s, whole test $(seconds "$started") s"

if [ "$failures" -ne 0 ]; then
  echo "package_test: $failures failures" >&2
  exit 1
fi
if [ "$chroot_status" = skip ]; then
  echo "package_test: everything but the fresh Debian 12 trees passed; that part was skipped"
  exit 77
fi
echo "package_test: all passed"
