# Shared by the run and test commands: install what is missing, then configure and build.
set -euo pipefail

KALORIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KALORIX_BUILD=${KALORIX_BUILD:-$KALORIX_ROOT/build}

# Packages the program needs to build and run.
RUN_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-translations-l10n libsdl2-dev libcanberra-dev
  libgnutls28-dev libyaml-dev libcrypt-dev libmosquitto-dev
  librsvg2-bin sound-theme-freedesktop fonts-liberation2)
# Further packages the tests need.
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth xdotool x11-utils
  clang libclang-rt-14-dev python3 locales dbus at-spi2-core python3-pyatspi openbox
  libreoffice-calc-nogui python3-pandas wrk desktop-file-utils
  build-essential dpkg-dev debhelper lintian appstream scdoc man-db mmdebstrap
  mosquitto-clients libdlt2 libwrap0 openssl curl python3-jinja2)
# Further packages the demo needs: the emulated event device is built among the tests, whose
# configuration asks for GoogleTest.
DEMO_PACKAGES=(libgtest-dev libgmock-dev)

# apt-get as root (through sudo for a user). Another apt under way (an unattended upgrade, a
# second build) is waited for, not failed on.
apt_root() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  apt_root update -qq
  apt_root install -y -qq --no-install-recommends "${missing[@]}"
}

# The end-to-end tests run real servers: Prometheus, which scrapes the program, and the MQTT
# broker mosquitto, which it publishes to; the web configuration's test asks promtool for its
# verdicts. Only their binaries, taken out of Debian's packages into the build folder, since
# installing either package enables and starts a server (on port 9090, on 1883) wherever systemd
# runs. Nothing is installed and no service set up.
PROMETHEUS_BIN=$KALORIX_BUILD/tools/prometheus
PROMTOOL_BIN=$KALORIX_BUILD/tools/promtool
MOSQUITTO_BIN=$KALORIX_BUILD/tools/mosquitto

# fetch_tool PACKAGE PATH-IN-PACKAGE TARGET: the one binary of the package, unless TARGET runs.
fetch_tool() {
  local package=$1 inside=$2 target=$3
  # mosquitto's programs have no --version: one that is there is taken.
  if [ "$package" = mosquitto ]; then [ -x "$target" ] && return 0; else
    "$target" --version >/dev/null 2>&1 && return 0
  fi
  echo "Fetching the $package binary from Debian's package into $(dirname "$target")"
  local dir=$KALORIX_BUILD/tools/download
  rm -rf "$dir"
  mkdir -p "$dir"
  local download=(apt-get -qq download "$package")
  # Root's apt would hand the download to its _apt user, who may not write into this folder.
  [ "$(id -u)" -ne 0 ] || download=(apt-get -qq -o APT::Sandbox::User=root download "$package")
  # Package lists that are missing or out of date (a fresh container) are fetched first.
  if ! (cd "$dir" && "${download[@]}" 2>/dev/null); then
    apt_root update -qq
    (cd "$dir" && "${download[@]}")
  fi
  dpkg-deb --fsys-tarfile "$dir"/"${package}"_*.deb | tar -xO ".$inside" >"$dir/binary"
  chmod 755 "$dir/binary"
  mv "$dir/binary" "$target"
  rm -rf "$dir"
}

fetch_prometheus() {
  fetch_tool prometheus /usr/bin/prometheus "$PROMETHEUS_BIN"
  fetch_tool prometheus /usr/bin/promtool "$PROMTOOL_BIN"
}

# The broker, and mosquitto_passwd beside it for the tests' password files.
fetch_mosquitto() {
  fetch_tool mosquitto /usr/sbin/mosquitto "$MOSQUITTO_BIN"
  fetch_tool mosquitto /usr/bin/mosquitto_passwd "$MOSQUITTO_BIN"_passwd
}

build() {
  cmake -S "$KALORIX_ROOT" -B "$KALORIX_BUILD" -G Ninja "$@" >/dev/null
  cmake --build "$KALORIX_BUILD"
}
