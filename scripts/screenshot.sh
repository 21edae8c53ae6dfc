#!/usr/bin/env bash
# Takes docs/screenshots/main.png: runs scripts/run.sh as a new user would
# (an empty home folder) on an Xvfb screen, waits for the first song to
# play for a while, grabs the screen and ends the run.
# SONAVI_BUILD_DIR names the build folder (default build); it must hold a
# build with the tests (for sonavi-grab-screen). SONAVI_SHOT_CLICK="X Y"
# clicks there first (xdotool, screen pixels) and waits 3 s more, e.g. the
# 频谱 button for docs/screenshots/spectrum.png:
#   SONAVI_SHOT_CLICK="930 93" scripts/screenshot.sh docs/screenshots/spectrum.png
# SONAVI_SHOT_SCALE=2 takes it at 200 % (QT_SCALE_FACTOR=2 on a screen twice
# as large), as
#   SONAVI_SHOT_SCALE=2 bash scripts/screenshot.sh docs/screenshots/main@2x.png
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${SONAVI_BUILD_DIR:-build}"
out="${1:-docs/screenshots/main.png}"
home="$(mktemp -d /tmp/sonavi-shot-XXXXXX)"
trap 'rm -rf "$home"' EXIT
scale="${SONAVI_SHOT_SCALE:-1}"
case "$scale" in 1|2|3|4) ;; *) echo "screenshot.sh: SONAVI_SHOT_SCALE must be 1 to 4" >&2; exit 2 ;; esac
mkdir -p "$(dirname "$out")"
# A runtime folder of its own, so that a Sonavi already running for this
# user does not take the start over.
mkdir -m 700 "$home/runtime"

HOME="$home" XDG_CONFIG_HOME="" SONAVI_NO_BUILD=1 SONAVI_BUILD_DIR="$BUILD" QT_SCALE_FACTOR="$scale" \
  XDG_RUNTIME_DIR="$home/runtime" \
  xvfb-run -a -s "-screen 0 $((1000 * scale))x$((780 * scale))x24" bash -c '
    setsid bash scripts/run.sh & run=$!
    sleep "${SONAVI_SHOT_DELAY:-9}"
    if [ -n "${SONAVI_SHOT_CLICK:-}" ]; then
      xdotool mousemove $SONAVI_SHOT_CLICK click 1
      sleep 3
    fi
    "$0/tests/sonavi-grab-screen" "$1"; status=$?
    # A background job of a script ignores SIGINT; TERM ends the run.
    kill -TERM "$run"; wait "$run"
    exit $status' "$BUILD" "$out"
echo "screenshot.sh: saved $out"
