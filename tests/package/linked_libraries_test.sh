#!/bin/bash
# The libraries the program opens at their first use (runtimeLibrary in the source) and those
# they bring are never linked: neither the executable's own NEEDED entries nor what the dynamic
# loader loads with it at start name one. Linked, every start would load and initialise them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
program=${1:?usage: linked_libraries_test.sh KALORIX}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The sonames the source opens, and the libraries known to come with them (GnuTLS's, OpenSSL's
# for libmosquitto), which the list keeps should a call site go.
mapfile -t opened < <(grep -rhozE 'runtimeLibrary\s*<[^<>;]*>\s*\(\s*"[^"]+"' "$root/src" |
  tr '\0' '\n' | sed -n 's/.*"\(.*\)"$/\1/p' | sort -u)
[ "${#opened[@]}" -gt 0 ] || fail "no runtimeLibrary call found in $root/src"
known=(libSDL2-2.0.so.0 libcanberra.so.0 libgnutls.so.30 libyaml-0.so.2 libcrypt.so.1
  libmosquitto.so.1 libnettle.so.8 libhogweed.so.6 libgmp.so.10 libp11-kit.so.0 libidn2.so.0
  libunistring.so.2 libtasn1.so.6 libffi.so.8 libssl.so.3 libcrypto.so.3)
mapfile -t never < <(printf '%s\n' "${opened[@]}" "${known[@]}" | sort -u)

needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no NEEDED entry in $program"
loaded=$(ldd "$program" | awk '{print $1}' | sed 's,.*/,,')
grep -qx 'libQt6Core.so.6' <<<"$loaded" || fail "ldd lists no Qt: $loaded"
for library in "${never[@]}"; do
  grep -qxF "$library" <<<"$needed" && fail "$program NEEDs $library"
  grep -qxF "$library" <<<"$loaded" && fail "$program loads $library at start"
done

if [ "$failures" -ne 0 ]; then
  echo "linked_libraries_test: $failures failures" >&2
  exit 1
fi
echo "linked_libraries_test: all passed"
