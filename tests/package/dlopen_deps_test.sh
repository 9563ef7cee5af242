#!/bin/bash
# debian/dlopen-deps: the versions it computes from the names the source looks up, and its check
# that debian/control's Depends asks for no less.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tool=$root/debian/dlopen-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME STATUS [ARGS...]: runs the tool, keeps its output in $out and $err.
run() {
  local name=$1 want=$2
  shift 2
  local status=0
  "$tool" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  [ "$status" -eq "$want" ] || fail "$name: status $status, expected $want; stderr: $err"
}

# The tree as it is: both libraries found, and control agrees.
run "tree" 0 --check "$root/debian/control"
for package in libsdl2-2.0-0 libcanberra0; do
  grep -q "^$package (>= [0-9]" <<<"$out" || fail "tree: no relation for $package in: $out"
done
while read -r relation; do
  grep -qF "$relation" "$root/debian/control" || fail "tree: control lacks '$relation'"
done <<<"$out"

# Control files that say less than the source needs, or enough.
sdl=$(grep '^libsdl2-2.0-0 ' <<<"$out" | sed 's/.*>= \(.*\))/\1/')
control_case() {
  local name=$1 want=$2 expr=$3 message=${4:-}
  sed "$expr" "$root/debian/control" >"$work/control"
  cmp -s "$work/control" "$root/debian/control" && fail "$name: the edit '$expr' changed nothing"
  run "$name" "$want" --check "$work/control"
  [ -z "$message" ] || grep -qF -- "$message" <<<"$err" || fail "$name: stderr lacks '$message': $err"
}
control_case "older sdl" 1 "s/libsdl2-2.0-0 (>= $sdl)/libsdl2-2.0-0 (>= 2.0.12)/" "SDL_JoystickPath"
control_case "sdl without version" 1 "s/libsdl2-2.0-0 (>= $sdl)/libsdl2-2.0-0/" "any version"
control_case "sdl at most" 1 "s/libsdl2-2.0-0 (>= $sdl)/libsdl2-2.0-0 (<= 9)/" "<= 9"
control_case "canberra missing" 1 "/libcanberra0 (>=/d; s/\${misc:Depends},/\${misc:Depends}/" \
  "lacks libcanberra0"
control_case "newer sdl" 0 "s/libsdl2-2.0-0 (>= $sdl)/libsdl2-2.0-0 (>= 2.26.5)/"
control_case "sdl as an alternative" 0 \
  "s/libsdl2-2.0-0 (>= $sdl)/libsdl2-2.0-0 (>= $sdl) | libsdl2-compat (>= 2.30)/"

# A made-up tree and symbols files: versions compare as Debian's, not as text; names through a
# helper and given to dlsym directly both count; comments do not.
mkdir -p "$work/src/a" "$work/symbols"
cat >"$work/symbols/libfoo1:amd64.symbols" <<'EOF'
libfoo.so.1 libfoo1 #MINVER#
* Build-Depends-Package: libfoo-dev
 foo_old@Base 1.9
 foo_new@Base 1.10
 foo_rc@Base 2.0~rc1
 foo_later@Base 2.0
 (optional)foo_direct@Base 1.2
EOF
cat >"$work/symbols/libbar0:amd64.symbols" <<'EOF'
libbar.so.0 libbar0 #MINVER#
 bar_open@Base 0.9
 bar_close@Base 0.10
EOF
cat >"$work/src/a/foo.cpp" <<'EOF'
void* lib = dlopen("libfoo.so.1", RTLD_NOW);
auto take = [lib](auto& fn, const char* name) { fn = dlsym(lib, name); return fn != nullptr; };
ok = take(api.old_, "foo_old") && ok;
ok = take(api.new_, "foo_new") && ok;
ok = take(api.rc, "foo_rc") && ok;
// ok = take(api.later, "foo_later") && ok;  (not yet: the comment must not count)
/* take(api.later, "foo_later"); */
void* direct = dlsym(lib, "foo_direct");
const char* sound = "bell";
EOF
cat >"$work/src/bar.cpp" <<'EOF'
static void* load(void* lib, const char* symbol) { return dlsym(lib, symbol); }
void open() {
  void* lib = dlopen("libbar.so.0", RTLD_LAZY);
  load(lib, "bar_open");
  load(lib, "bar_close");
}
EOF
run "made-up tree" 0 --source "$work/src" --symbols-dir "$work/symbols"
[ "$out" = $'libbar0 (>= 0.10)\nlibfoo1 (>= 2.0~rc1)' ] || fail "made-up tree printed: $out"

echo 'void* lost = dlsym(lib, "foo_gone");' >>"$work/src/a/foo.cpp"
run "a name the library lacks" 1 --source "$work/src" --symbols-dir "$work/symbols"
grep -qF "foo_gone not in the symbols of libfoo1" <<<"$err" || fail "missing name: stderr: $err"

rm "$work/symbols/libbar0:amd64.symbols"
sed -i '$d' "$work/src/a/foo.cpp"
run "a library without symbols file" 1 --source "$work/src" --symbols-dir "$work/symbols"
grep -qF "describes libbar.so.0" <<<"$err" || fail "no symbols file: stderr: $err"

# Through the program's run-time loader: its callers name the library and what they take of it;
# the loader's own dlopen of the name it is given names nothing.
mkdir -p "$work/loader/base"
cat >"$work/symbols/libbaz2:amd64.symbols" <<'EOF'
libbaz.so.2 libbaz2 #MINVER#
 baz_open@Base 3.0
 baz_read@Base 3.1
EOF
cat >"$work/loader/base/runtimelibrary.cpp" <<'EOF'
void* openRuntimeLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }
void* RuntimeSymbols::symbol(const char* name) const { return dlsym(m_library, name); }
EOF
cat >"$work/loader/baz.cpp" <<'EOF'
const BazApi* bazApi() {
  return runtimeLibrary<BazApi>("libbaz.so.2", [](RuntimeSymbols& lib, BazApi& api) {
    lib.take(api.open, "baz_open");
    lib.take(api.read, "baz_read");
  });
}
EOF
run "run-time loader" 0 --source "$work/loader" --symbols-dir "$work/symbols"
[ "$out" = 'libbaz2 (>= 3.1)' ] || fail "run-time loader printed: $out"
sed -i 's/"baz_read"/"baz_gone"/' "$work/loader/baz.cpp"
run "a name through the loader the library lacks" 1 --source "$work/loader" \
  --symbols-dir "$work/symbols"
grep -qF "baz_gone not in the symbols of libbaz2" <<<"$err" || fail "loader: stderr: $err"

# A name at version 0 (a library whose symbols file dates nothing) asks for no version, as
# dpkg-shlibdeps says it, and any relation to the package meets it.
mkdir -p "$work/any"
cat >"$work/symbols/libqux0:amd64.symbols" <<'EOF'
libqux.so.0 libqux0 #MINVER#
 qux_open@Base 0
EOF
cat >"$work/any/qux.cpp" <<'EOF'
const QuxApi* quxApi() {
  return runtimeLibrary<QuxApi>("libqux.so.0", [](RuntimeSymbols& lib, QuxApi& api) {
    lib.take(api.open, "qux_open");
  });
}
EOF
printf 'Package: kalorix\nDepends: libc6, libqux0\n' >"$work/any.control"
run "any version" 0 --source "$work/any" --symbols-dir "$work/symbols" --check "$work/any.control"
[ "$out" = 'libqux0' ] || fail "any version printed: $out"
printf 'Package: kalorix\nDepends: libc6\n' >"$work/any.control"
run "any version, not in Depends" 1 --source "$work/any" --symbols-dir "$work/symbols" \
  --check "$work/any.control"
grep -qF "lacks libqux0" <<<"$err" || fail "any version, not in Depends: stderr: $err"

if [ "$failures" -ne 0 ]; then
  echo "dlopen_deps_test: $failures failures" >&2
  exit 1
fi
echo "dlopen_deps_test: all passed"
