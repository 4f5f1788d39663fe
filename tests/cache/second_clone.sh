#!/usr/bin/env bash
# The dependencies built once per machine are found again from a second
# clone in another folder, called by a relative and by an absolute path:
# the same cache folder, alone on standard output, nothing rebuilt, and a
# clean build folder in that clone configures against it.
#   second_clone.sh fltk|windows SOURCE_DIR PREFIX_THIS_BUILD_USES
set -euo pipefail
kind=$1 source_dir=$2 expected=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$expected/.complete" ] || fail "$expected is no finished cache folder"
# The cache root is the one this build used, whatever XDG_CACHE_HOME the
# test runs with (the wine stage gives its tests XDG folders of their own).
export XDG_CACHE_HOME
XDG_CACHE_HOME="$(dirname "$(dirname "$expected")")"

clone="$(mktemp -d "${TMPDIR:-/tmp}/mq-second-clone.XXXXXX")"
trap 'rm -rf "$clone"' EXIT
# What a clone holds: the tracked files, and new ones not yet committed.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$source_dir" && xargs -0 cp --parents -t "$clone" 2>/dev/null) ||
  fail "could not copy the sources"

case $kind in
  fltk) script=scripts/fltk-deps ;;
  windows) script=scripts/windows-deps ;;
  *) fail "unknown kind $kind" ;;
esac
stamp_before="$(stat -c %Y "$expected/.complete")"
# A cache keyed on anything but content would be missed here: fail rather
# than build it again.
export MQ_DEPS_CACHED_ONLY=1

for call in relative absolute; do
  if [ $call = relative ]; then
    out="$(cd "$clone" && "./$script" 2>"$clone/err")" || fail "$script failed: $(cat "$clone/err")"
  else
    out="$(cd / && "$clone/$script" 2>"$clone/err")" || fail "$script failed: $(cat "$clone/err")"
  fi
  [ "$out" = "$expected" ] ||
    fail "$call call printed '$out' on standard output, not '$expected'"
  ! grep -q "Building" "$clone/err" || fail "$call call rebuilt: $(cat "$clone/err")"
done
[ "$(stat -c %Y "$expected/.complete")" = "$stamp_before" ] || fail "the cache was rebuilt"

# A clean build folder in the second clone, configured as the scripts do.
if [ $kind = fltk ]; then
  # No prefix given: CMake asks the script itself.
  cmake -S "$clone" -B "$clone/build" -DMQ_TESTS=OFF >"$clone/configure.log" 2>&1 ||
    fail "configuring a clean build folder failed: $(tail -n 20 "$clone/configure.log")"
  grep -qxF "FLTK_DIR:PATH=$expected/share/fltk" "$clone/build/CMakeCache.txt" ||
    fail "the clean build folder uses another FLTK: $(grep FLTK_DIR "$clone/build/CMakeCache.txt")"
else
  cmake -S "$clone" -B "$clone/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$clone/cmake/mingw-w64.cmake" -DMQ_WIN_DEPS="$out" \
    -DCMAKE_BUILD_TYPE=Release -DMQ_WERROR=ON -DMQ_TESTS=ON >"$clone/configure.log" 2>&1 ||
    fail "configuring a clean build folder failed: $(tail -n 20 "$clone/configure.log")"
fi
echo "ok: the $kind cache reused from a second clone"
