# Shared by the run and test commands: install what is missing, then configure and build.
set -euo pipefail

KALORIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KALORIX_BUILD=${KALORIX_BUILD:-$KALORIX_ROOT/build}

# Packages the program needs to build and run.
RUN_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-translations-l10n libsdl2-dev libcanberra-dev
  librsvg2-bin sound-theme-freedesktop fonts-liberation2)
# Further packages the tests need.
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth xdotool x11-utils
  clang libclang-rt-14-dev python3 locales dbus at-spi2-core python3-pyatspi openbox
  libreoffice-calc-nogui python3-pandas wrk desktop-file-utils
  build-essential dpkg-dev debhelper lintian appstream scdoc man-db mmdebstrap)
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

# The end-to-end test that scrapes the program runs a real Prometheus server: only its binary,
# taken out of Debian's package into the build folder, since installing the package enables and
# starts a server on port 9090 wherever systemd runs. Nothing is installed and no service set up.
# promtool, from the same package, checks the README's alert rules.
PROMETHEUS_BIN=$KALORIX_BUILD/tools/prometheus
PROMTOOL_BIN=$KALORIX_BUILD/tools/promtool

fetch_prometheus() {
  "$PROMETHEUS_BIN" --version >/dev/null 2>&1 && "$PROMTOOL_BIN" --version >/dev/null 2>&1 &&
    return 0
  echo "Fetching the prometheus and promtool binaries from Debian's package into $KALORIX_BUILD/tools"
  local dir=$KALORIX_BUILD/tools/download
  rm -rf "$dir"
  mkdir -p "$dir"
  local download=(apt-get -qq download prometheus)
  # Root's apt would hand the download to its _apt user, who may not write into this folder.
  [ "$(id -u)" -ne 0 ] || download=(apt-get -qq -o APT::Sandbox::User=root download prometheus)
  # Package lists that are missing or out of date (a fresh container) are fetched first.
  if ! (cd "$dir" && "${download[@]}" 2>/dev/null); then
    apt_root update -qq
    (cd "$dir" && "${download[@]}")
  fi
  local bin
  for bin in prometheus promtool; do
    dpkg-deb --fsys-tarfile "$dir"/prometheus_*.deb | tar -xO ./usr/bin/$bin >"$dir/$bin"
    chmod 755 "$dir/$bin"
    mv "$dir/$bin" "$KALORIX_BUILD/tools/$bin"
  done
  rm -rf "$dir"
}

build() {
  cmake -S "$KALORIX_ROOT" -B "$KALORIX_BUILD" -G Ninja "$@" >/dev/null
  cmake --build "$KALORIX_BUILD"
}
