#!/usr/bin/env bash
# Checks (default) or applies (--fix) the tree's format with the pinned clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=clang-format-14
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
if [ "${1:-}" = --fix ]; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "format: $f is not formatted (bash scripts/format.sh --fix)"
    bad=1
  fi
done
exit $bad
