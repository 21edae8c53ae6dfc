#!/usr/bin/env bash
# Makes the Debian package: a release build in build-release/ (the programs
# and their data only, no tests or benchmarks), then CPack, then lintian
# (errors fail the script). Prints the path of the .deb.
# SONAVI_PACKAGE_BUILD_DIR names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${SONAVI_PACKAGE_BUILD_DIR:-build-release}"

bash scripts/deps.sh
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAVI_BUILD_TESTS=OFF -DSONAVI_BUILD_BENCH=OFF \
    -DSONAVI_TRUST_DEMO_UPGRADE_KEY=OFF
fi
cmake --build "$BUILD" -j "$(nproc)"
rm -f "$BUILD"/sonavi_*.deb
(cd "$BUILD" && cpack -G DEB >&2)
deb="$(ls "$BUILD"/sonavi_*.deb)"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >&2
fi
echo "$deb"
