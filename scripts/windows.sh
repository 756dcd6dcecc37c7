#!/usr/bin/env bash
# The Windows target: the 32-bit zandrel.dll and its tests, cross-built with MinGW-w64 and run
# under Wine in a fresh 32-bit prefix. SQLite (the native build's version, from Debian's source
# package) and GoogleTest (Debian's sources) are built for the target once and kept in the
# build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh windows

jobs=$(nproc)
build="$root/build/mingw32"
deps="$build/deps"
work="$build/deps-src"
toolchain="$root/cmake/mingw32.cmake"
triple=i686-w64-mingw32
mkdir -p "$deps" "$work"

stage() { echo "=== mingw32: $1 ($(( $(date +%s) - started ))s so far)"; }
started=$(date +%s)

# ---- SQLite: the amalgamation of the same source package version as the native library ----
sqlite_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-dev)
sqlite_source=$(dpkg-query -W -f='${source:Package}' libsqlite3-dev)
sqlite_stamp="$deps/sqlite.version"
if [ "$(cat "$sqlite_stamp" 2>/dev/null)" != "$sqlite_version" ]; then
  stage "SQLite $sqlite_version: amalgamation"
  rm -rf "$work/sqlite"
  mkdir -p "$work/sqlite"
  (
    cd "$work/sqlite"
    apt-get source -qq "$sqlite_source=$sqlite_version" >/dev/null
    src=$(find . -mindepth 1 -maxdepth 1 -type d -name "$sqlite_source-*" | head -n 1)
    cd "$src"
    ./configure >/dev/null
    make -j "$jobs" sqlite3.c >/dev/null
    ${triple}-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -c sqlite3.c -o sqlite3.o
    ${triple}-ar rcs libsqlite3.a sqlite3.o
    mkdir -p "$deps/include" "$deps/lib"
    cp sqlite3.h sqlite3ext.h "$deps/include/"
    cp libsqlite3.a "$deps/lib/"
  )
  echo "$sqlite_version" >"$sqlite_stamp"
fi

# ---- GoogleTest from Debian's sources ----
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
gtest_stamp="$deps/googletest.version"
if [ "$(cat "$gtest_stamp" 2>/dev/null)" != "$gtest_version" ]; then
  stage "GoogleTest $gtest_version"
  rm -rf "$work/googletest"
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$work/googletest" -j "$jobs" >/dev/null
  cmake --install "$work/googletest" >/dev/null
  echo "$gtest_version" >"$gtest_stamp"
fi

# ---- the project ----
stage "configure and build"
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j "$jobs"

# ---- tests in a fresh 32-bit prefix ----
stage "fresh Wine prefix"
export WINEARCH=win32 WINEDEBUG=-all WINEPREFIX="$build/wine-prefix"
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
wineserver -w
# One server for the whole run, its system processes started by one process before the tests:
# otherwise the first of the tests started together starts them and waits for them as it exits
# (15-17 s here; in one CI run that test had not ended at its timeout).
wineserver -p
wine cmd /c exit

stage "tests"
status=0
if ! ctest --preset mingw32 -j "$jobs"; then
  # Wine now and then crashes a test process as it exits after its test passed (about once in
  # 1,500 processes). Only such a test, whose own output says it passed, runs once more; any other
  # failure fails the run as it stands.
  results="$build/Testing/Temporary"
  mapfile -t failed < <(cut -d: -f2- "$results/LastTestsFailed.log")
  mapfile -t died < <(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); passed = 0; failed = 0 }
    /^\[  PASSED  \] 1 test\.$/ { passed = 1 }
    /^\[  FAILED  \] / { failed = 1 }
    /^Test Failed\.$/ { if (passed && !failed) print name }
  ' "$results/LastTest.log")
  if [ "${#failed[@]}" -ne "${#died[@]}" ] || [ "${#died[@]}" -eq 0 ]; then
    status=1
  else
    echo "=== mingw32: passed, then died on the way out; once more: ${died[*]}"
    pattern=$(printf '%s\n' "${died[@]}" | sed 's/[.[\*^$()+?{}|]/\\&/g' | paste -sd '|')
    ctest --preset mingw32 -R "^($pattern)\$" || status=1
  fi
fi
wineserver -k 2>/dev/null || true
stage "done"
exit $status
