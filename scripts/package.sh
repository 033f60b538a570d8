#!/usr/bin/env bash
# Builds the Debian package of Velmora: a packaged build (VELMORA_PACKAGED:
# the update check only tells of a new version, the package manager does the
# updating) of the two programs, in build-package/ (or
# $VELMORA_PACKAGE_BUILD_DIR). Extra arguments go to CMake's configure step,
# e.g. -DVELMORA_ALBUM_SITE_HOST=... for the real album site.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_PACKAGE_BUILD_DIR:-$root/build-package}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_PACKAGED=ON \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
