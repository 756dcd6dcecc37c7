#!/usr/bin/env bash
# Instructions per operation of the save, page and by-id cases, and the ratios between them,
# counted by callgrind over a fixed number of operations. Instruction counts do not move with the
# load of the machine, so they settle ratios near 1 that the timed figures leave open.
#
#   bench/callgrind.sh [-j JOBS] [-o OUT_DIR] [-i | -J] [-l LOGS] [-x ARG] [-v NAME] [ZD_BENCH]
#
# With -i it counts instead what each index added beside the given ones (and the clean-up's
# verdict trigger) costs the floor's save and repeat: the cost/ cases, each without one of them.
# With -J it counts the journal/ cases, the write-ahead log without syncs beside the journal in
# memory, on the log of 10^5 records; give them kept logs (-l DIR, zd_bench --zd_logs), which
# would otherwise be built under valgrind for every run. -x passes one more argument to zd_bench
# (as --zd_wal_variant=NAME:SQL; its cases are then named with +NAME and counted with -v NAME).
#
# ZD_BENCH is a zd_bench binary; without it build-callgrind/ (RelWithDebInfo) is configured and
# built in the checkout. Each case runs under valgrind twice, with N and with 2N operations
# (zd_bench --zd_fixed), collecting only inside zd_bench::measured::*, the calls of the operation
# itself; the difference over N is the figure, so a case's one-time costs (the first reads of a
# cold page cache, the first fill of record slots) cancel. The callgrind files stay in OUT_DIR for
# callgrind_annotate. JOBS valgrind runs at a time (default 4). Takes about two minutes.
set -euo pipefail

jobs=4
out=
index_costs=
journal=
extra=()
variants=()
while getopts "j:o:iJl:x:v:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    o) out=$OPTARG ;;
    i) index_costs=1 ;;
    J) journal=1 ;;
    l) extra+=("--zd_logs=$OPTARG") ;;
    x) extra+=("$OPTARG") ;;
    v) variants+=("$OPTARG") ;;
    *) echo "usage: $0 [-j JOBS] [-o OUT_DIR] [-i | -J] [-l LOGS] [-x ARG] [-v NAME] [ZD_BENCH]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-}
if [ -z "$bench" ]; then
  cmake -S "$root" -B "$root/build-callgrind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build-callgrind" --target zd_bench >/dev/null
  bench=$root/build-callgrind/bench/zd_bench
fi
[ -x "$bench" ] || { echo "callgrind.sh: no zd_bench at $bench" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
if [ -z "$out" ]; then out=$(mktemp -d /tmp/zd-callgrind-XXXXXX); else mkdir -p "$out"; fi

# case and N. Saves: 2N stays within the generated log's first 1000 repeats and below the 2048
# heuristics, as the timed cases' first saves do. A page of 100 joins and sorts all 10^4 records
# (about 10^8 instructions), so two suffice.
cases=(
  "base/save_new 500"
  "zd/save_new/trace_off/no_listener 500"
  "zd/save_new/trace_off/listener 500"
  "zd/save_new/no_tracer/no_listener 500"
  "zd/save_new/no_tracer/listener 500"
  "ifc/save_new 500"
  "base/save_repeat 500"
  "zd/save_repeat/trace_off/no_listener 500"
  "zd/save_repeat/trace_off/listener 500"
  "zd/save_repeat/no_tracer/listener 500"
  "ifc/save_repeat 500"
  "base/page/100 2"
  "zd/page/100/trace_off 2"
  "zd/page/100/no_tracer 2"
  "ifc/page/100 2"
  "zd/by_id/10/trace_off 200"
  "zd/by_id/10/no_tracer 200"
  "ifc/by_id/10 200"
)

# The cost/ cases: the floor with everything added, with the given schema only, and without each
# added index or the trigger in turn.
without=(all given cleanUpVerdict idx_detect_userId idx_detect_srcObjId idx_detect_dstObjId idx_detect_srcProcId
  idx_detect_dstProcId idx_object_hashId idx_process_hashId idx_detect_verdictId idx_detect_timestamp)
if [ -n "$index_costs" ]; then
  cases=()
  for w in "${without[@]}"; do
    cases+=("cost/base_save_new/without/$w 500" "cost/base_save_repeat/without/$w 500")
  done
fi

# The journal/ cases: N of a save at the cap is a multiple of its 100 saves a trim, so N and 2N
# hold whole trims; the trimming case counts only its trims.
journal_modes=(wal_nosync memory)
for v in ${variants[@]+"${variants[@]}"}; do journal_modes+=("wal_nosync+$v"); done
if [ -n "$journal" ]; then
  cases=()
  for m in "${journal_modes[@]}"; do
    cases+=("journal/save_new/100000/$m 500" "journal/save_repeat/100000/$m 500"
      "journal/cap_amortised/100000/$m 300" "journal/cap_trimming/100000/$m 3"
      "journal/page_100/100000/$m 5" "journal/by_id/10/100000/$m 200" "journal/by_id/100/100000/$m 50")
  done
fi

file_of() { echo "$out/$(echo "$1" | tr / _).$2"; }

# One valgrind run of case $1 with $2 operations; its total collected instructions in .ir.
run_one() {
  local name=$1 n=$2 base pattern
  base=$(file_of "$name" "$n")
  # A variant's "+" taken literally.
  pattern=${name//+/\\+}
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect='zd_bench::measured::*' \
    --callgrind-out-file="$base.callgrind" \
    "$bench" --zd_fixed="$n" --benchmark_filter="^${pattern}(/|\$)" ${extra[@]+"${extra[@]}"} >"$base.log" 2>&1 || {
    echo "callgrind.sh: $name ($n) failed, see $base.log" >&2; return 1; }
  # The case must have run, without error, exactly n iterations.
  if grep -q "ERROR OCCURRED" "$base.log" || ! grep -Eq "^${pattern}/iterations:${n}(/manual_time)? .* ${n}( |\$)" "$base.log"; then
    echo "callgrind.sh: $name ($n) did not run $n operations, see $base.log" >&2
    return 1
  fi
  awk '/^totals:/ { print $2 }' "$base.callgrind" >"$base.ir"
}

rm -f "$out"/*.ir
for c in "${cases[@]}"; do
  read -r name n <<<"$c"
  for k in "$n" $((2 * n)); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$name" "$k" &
  done
done
wait

declare -A per_op
echo "| case | N | instructions per operation |"
echo "|---|---|---|"
for c in "${cases[@]}"; do
  read -r name n <<<"$c"
  # A failed run left no .ir (and said why).
  one=$(cat "$(file_of "$name" "$n").ir" 2>/dev/null) || exit 1
  two=$(cat "$(file_of "$name" $((2 * n))).ir" 2>/dev/null) || exit 1
  if [ -z "$one" ] || [ -z "$two" ] || [ "$two" -le "$one" ]; then
    echo "callgrind.sh: $name collected nothing it could count ($one, $two)" >&2
    exit 1
  fi
  per_op[$name]=$(( (two - one) / n ))
  printf '| %s | %d | %d |\n' "$name" "$n" "${per_op[$name]}"
done

if [ -n "$index_costs" ]; then
  echo
  echo "| without | save new: cost | save repeat: cost |"
  echo "|---|---|---|"
  for w in "${without[@]:1}"; do
    new_all=${per_op[cost/base_save_new/without/all]} rep_all=${per_op[cost/base_save_repeat/without/all]}
    printf '| %s | %d | %d |\n' "$w" $((new_all - per_op[cost/base_save_new/without/$w])) \
      $((rep_all - per_op[cost/base_save_repeat/without/$w]))
  done
  echo
  echo "callgrind files: $out"
  exit 0
fi

if [ -n "$journal" ]; then
  echo
  echo "| case | write-ahead log, no syncs | journal in memory | ratio |"
  echo "|---|---|---|---|"
  for c in "${cases[@]}"; do
    read -r name n <<<"$c"
    mode=${name##*/}
    [ "$mode" = memory ] && continue
    stem=${name%/*}
    awk -v l="$stem/$mode" -v a="${per_op[$name]}" -v b="${per_op[$stem/memory]}" 'BEGIN {
      printf "| %s | %d | %d | %.3fx |\n", l, a, b, a / b }'
  done
  echo
  echo "callgrind files: $out (callgrind_annotate --inclusive=yes <file>.callgrind)"
  exit 0
fi

echo
echo "| ratio | instructions per operation | ratio | limit |"
echo "|---|---|---|---|"
ratio() {
  local label=$1 a=$2 b=$3 limit=${4:-}
  awk -v l="$label" -v a="${per_op[$a]}" -v b="${per_op[$b]}" -v m="$limit" 'BEGIN {
    printf "| %s | %d vs %d | %.3fx | %s |\n", l, a, b, a / b, m == "" ? "" : sprintf("%.2fx", m) }'
}
ratio "save new / floor" zd/save_new/trace_off/no_listener base/save_new 1.15
ratio "  with a listener" zd/save_new/trace_off/listener base/save_new 1.15
ratio "  through the interface (listener)" ifc/save_new base/save_new 1.15
ratio "save repeat / floor" zd/save_repeat/trace_off/no_listener base/save_repeat 1.15
ratio "  with a listener" zd/save_repeat/trace_off/listener base/save_repeat 1.15
ratio "  through the interface (listener)" ifc/save_repeat base/save_repeat 1.15
ratio "page of 100 / floor's join" zd/page/100/trace_off base/page/100 1.10
ratio "  through the interface" ifc/page/100 base/page/100 1.10
ratio "interface / storage: save new" ifc/save_new zd/save_new/trace_off/listener
ratio "interface / storage: save repeat" ifc/save_repeat zd/save_repeat/trace_off/listener
ratio "interface / storage: page of 100" ifc/page/100 zd/page/100/trace_off
ratio "interface / storage: by id, 10" ifc/by_id/10 zd/by_id/10/trace_off
ratio "tracing off / no tracer: save new" zd/save_new/trace_off/no_listener zd/save_new/no_tracer/no_listener 1.00
ratio "  with a listener" zd/save_new/trace_off/listener zd/save_new/no_tracer/listener 1.00
ratio "tracing off / no tracer: save repeat" zd/save_repeat/trace_off/listener zd/save_repeat/no_tracer/listener 1.00
ratio "tracing off / no tracer: page of 100" zd/page/100/trace_off zd/page/100/no_tracer 1.00
ratio "tracing off / no tracer: by id, 10" zd/by_id/10/trace_off zd/by_id/10/no_tracer 1.00
echo
echo "callgrind files: $out (callgrind_annotate --inclusive=yes <file>.callgrind)"
