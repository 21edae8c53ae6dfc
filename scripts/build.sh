#!/usr/bin/env bash
# Configures (once) and builds into build/ with Ninja, Release with debug info.
# Arguments go to the first configuration. SONAVI_BUILD_TARGETS (space-
# separated) builds only those targets and what they need; by default
# everything is built, the tests and benchmarks included.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for t in ${SONAVI_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build build -j "$(nproc)" "${targets[@]}"
