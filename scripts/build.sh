#!/usr/bin/env bash
# Configures and builds Velmora into build/ (or $VELMORA_BUILD_DIR) against the
# bundled demo site on loopback, with an update signing key pair made for the
# build folder (its private half stays there, in update-signing/). Extra
# arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$root/build}
# shellcheck source=demo_hosts.sh
source "$root/scripts/demo_hosts.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_ALBUM_SITE_HOST="$VELMORA_DEMO_ALBUM_HOST" \
  -DVELMORA_UPDATE_SITE_HOST="$VELMORA_DEMO_UPDATE_HOST" -DVELMORA_DEMO_UPDATE_SIGNING=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
