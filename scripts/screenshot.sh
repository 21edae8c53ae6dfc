#!/usr/bin/env bash
# Takes docs/screenshots/main.png: runs scripts/run.sh as a new user would
# (an empty home folder) on an Xvfb screen, waits for the first song to
# play for a while, grabs the screen and ends the run.
# SONAVI_BUILD_DIR names the build folder (default build); it must hold a
# build with the tests (for sonavi-grab-screen). SONAVI_SHOT_CLICK="X Y"
# clicks there first (xdotool) and waits 3 s more, e.g. the 频谱 button for
# docs/screenshots/spectrum.png:
#   SONAVI_SHOT_CLICK="930 93" scripts/screenshot.sh docs/screenshots/spectrum.png
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${SONAVI_BUILD_DIR:-build}"
out="${1:-docs/screenshots/main.png}"
home="$(mktemp -d /tmp/sonavi-shot-XXXXXX)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$(dirname "$out")"

HOME="$home" XDG_CONFIG_HOME="" SONAVI_NO_BUILD=1 SONAVI_BUILD_DIR="$BUILD" \
  xvfb-run -a -s "-screen 0 1000x780x24" bash -c '
    setsid bash scripts/run.sh & run=$!
    sleep "${SONAVI_SHOT_DELAY:-9}"
    if [ -n "${SONAVI_SHOT_CLICK:-}" ]; then
      xdotool mousemove $SONAVI_SHOT_CLICK click 1
      sleep 3
    fi
    "$0/tests/sonavi-grab-screen" "$1"; status=$?
    kill -INT "$run"; wait "$run"
    exit $status' "$BUILD" "$out"
echo "screenshot.sh: saved $out"
