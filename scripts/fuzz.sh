#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz (every library compiled with
# -fsanitize=fuzzer-no-link,address) and runs each for a bounded number of runs. Fails when a
# build fails or a target finds a crash. FUZZ_RUNS overrides the runs per target.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${FUZZ_RUNS:-20000}"

# clang 16 and its fuzzer runtime come from the one install list.
bash scripts/setup.sh

targets=(fuzz_path fuzz_create_directory fuzz_trace_stream fuzz_text fuzz_update_flags fuzz_account_type fuzz_save)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"

mkdir -p build/fuzz/artifacts
status=0
for target in "${targets[@]}"; do
  echo "=== fuzz: ${target}, ${runs} runs"
  log="build/fuzz/${target}.log"
  if build/fuzz/fuzz/"$target" -runs="$runs" -max_len=512 -seed=1 \
      -artifact_prefix=build/fuzz/artifacts/"$target"- >"$log" 2>&1; then
    grep -E "^Done [0-9]+ runs" "$log" || tail -1 "$log"
  else
    echo "=== fuzz: ${target} FAILED"
    tail -40 "$log"
    status=1
  fi
done
exit $status
