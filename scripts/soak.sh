#!/usr/bin/env bash
# The soak run: the song list window auto-advances through the demo site's
# fault list, songs in real time, for about an hour (240 songs), and checks
# that threads, descriptors and memory end where they were after the first
# song. The figures are printed on a "soak:" line.
#
#   scripts/soak.sh                    # 240 songs, real time
#   SONAVI_SOAK_SONGS=400 scripts/soak.sh
#   SONAVI_SOAK_SINK="fakesink sync=false" scripts/soak.sh   # as fast as they decode
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${SONAVI_BUILD_DIR:-build}"
if [ "${SONAVI_NO_BUILD:-}" != 1 ]; then
  bash scripts/build.sh
fi
export SONAVI_SOAK_SONGS="${SONAVI_SOAK_SONGS:-240}"
export SONAVI_SOAK_SINK="${SONAVI_SOAK_SINK:-fakesink sync=true}"
export SONAVI_BIN_DIR="$PWD/$BUILD_DIR/bin"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
exec ./tests/test_shell_windows --gtest_filter=Windows.SoakAutoAdvancesWithoutGrowth
