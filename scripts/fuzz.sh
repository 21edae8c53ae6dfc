#!/usr/bin/env bash
# Builds every libFuzzer target (clang, -DSONAVI_FUZZ=ON) into build-fuzz/
# and runs each for SECONDS (60 by default) on a working copy of its seed
# corpus (tests/fuzz/corpus/<name>/). Prints, per target, the inputs run, the
# coverage reached (edges "cov" and features "ft") and whether it found a
# fault. Exits 1 when any target found one; the input that shows it is kept
# in build-fuzz/findings/<name>/.
#   scripts/fuzz.sh [SECONDS]        every target
#   FUZZ_TARGETS="gbk skin" scripts/fuzz.sh 30
#   SONAVI_FUZZ_PARALLEL=2 scripts/fuzz.sh 600   two targets at a time
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${SONAVI_FUZZ_BUILD:-build-fuzz}
jobs=${SONAVI_JOBS:-2}
root=$PWD

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONAVI_FUZZ=ON -DSONAVI_BUILD_BENCH=OFF >/dev/null
fi

all=$(sed -n 's/^sonavi_fuzz_target(\([a-z_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
names=${FUZZ_TARGETS:-$all}
targets=()
for n in $names; do targets+=("fuzz_$n"); done
nice -n 19 cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# The libraries' own leaks (Qt's and GLib's one-time allocations) are not
# findings; the suppressions say which, each with its reason.
export ASAN_OPTIONS=${ASAN_OPTIONS:-"abort_on_error=1:detect_leaks=1"}
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizers/ubsan.supp"
export QT_QPA_PLATFORM=offscreen

# Seeds kept elsewhere in the tree, used as they are.
declare -A extra=([scraper]=tests/VidedOzuro/data)

parallel=${SONAVI_FUZZ_PARALLEL:-1}

# One target; its result line goes to $build/logs/<name>.result.
run_one() {
  local n=$1 work="$build/corpus/$1" findings="$build/findings/$1" log="$build/logs/$1.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local rc=0
  nice -n 19 "$build/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$n" ${extra[$n]:-} >"$log" 2>&1 || rc=$?
  local runs cov ft result
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  if [ $rc -eq 0 ]; then result="clean"; else result="FOUND (exit $rc, see $log)"; fi
  printf '%-18s %10s %8s %8s  %s\n' "$n" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result" >"$build/logs/$n.result"
}

mkdir -p "$build/logs"
for n in $names; do
  rm -f "$build/logs/$n.result"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$n" &
done
wait

found=0
printf '%-18s %10s %8s %8s  %s\n' target runs cov ft result
for n in $names; do
  line=$(cat "$build/logs/$n.result" 2>/dev/null || echo "$n ? ? ? FOUND (no result)")
  echo "$line"
  case $line in *FOUND*) found=1 ;; esac
done
exit $found
