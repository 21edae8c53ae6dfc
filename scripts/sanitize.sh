#!/usr/bin/env bash
# Builds the whole tree with a sanitizer into its own folder and runs the
# whole suite there.
#   scripts/sanitize.sh asan [ctest options]   AddressSanitizer + UBSan + LeakSanitizer, build-asan/
#   scripts/sanitize.sh tsan [ctest options]   ThreadSanitizer, build-tsan/
#   SANITIZE_TARGETS="test_nglib test_platform_tree" scripts/sanitize.sh asan -R 'NG|VirtualTree'
#                                             builds only those targets first
# The system libraries' own leaks and races are suppressed by the files in
# tests/sanitizers/ (each entry with its reason); nothing of ours is. The
# same settings hold while building, because the build runs its own tools
# (the demo song generator) under the sanitizer. Expensive: on a shared
# machine run it with few jobs (SONAVI_JOBS, 2 by default); it runs niced.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
case "$kind" in
  asan) flags="address,undefined" ;;
  tsan) flags="thread" ;;
  *) echo "usage: scripts/sanitize.sh asan|tsan [ctest options]" >&2; exit 2 ;;
esac
shift
build=build-$kind
jobs=${SONAVI_JOBS:-2}
supp=$PWD/tests/sanitizers

export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
# The longest history: with a shorter one the stack of an older write inside
# GStreamer's streaming threads is lost, and a hand-over through GLib's own
# locks (which TSan cannot see) shows up with only our reading frame.
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:history_size=7"

# Instrumented code runs several times slower: longer time-outs per test
# and per test listing than the normal build's.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONAVI_SANITIZE="$flags" -DSONAVI_BUILD_BENCH=OFF \
  -DSONAVI_TEST_TIMEOUT=900 -DSONAVI_TEST_DISCOVERY_TIMEOUT=300 >/dev/null
targets=()
for t in ${SANITIZE_TARGETS:-}; do targets+=(--target "$t"); done
nice -n 19 cmake --build "$build" -j "$jobs" "${targets[@]}"
nice -n 19 ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "$@"
