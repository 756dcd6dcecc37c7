#!/usr/bin/env bash
# The project's test command: set-up, the format check, then the ci build and its tests, then the same tests
# under AddressSanitizer/UndefinedBehaviorSanitizer and under ThreadSanitizer, then clang's
# thread-safety analysis over the component's libraries (a lock rule broken fails the build),
# then the Windows build with its tests under Wine, then the fuzz targets' bounded runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
status=0

echo "=== format: every C++ file as clang-format leaves it"
bash scripts/format.sh || { echo "=== format FAILED"; status=1; }

for preset in ci asan tsan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "=== ${preset}: build FAILED"
    status=1
    continue
  fi
  echo "=== ${preset}: tests"
  if ! ctest --preset "$preset" -j "$jobs"; then
    echo "=== ${preset}: tests FAILED"
    status=1
  fi
done

echo "=== tsa: clang thread-safety analysis of the component's libraries"
cmake --preset tsa >/dev/null
if ! cmake --build --preset tsa -j "$jobs"; then
  echo "=== tsa: build FAILED"
  status=1
fi

echo "=== mingw32: Windows build and tests under Wine"
if ! bash scripts/windows.sh; then
  echo "=== mingw32: FAILED"
  status=1
fi

echo "=== fuzz: build and bounded runs"
bash scripts/fuzz.sh || { echo "=== fuzz FAILED"; status=1; }

exit $status
