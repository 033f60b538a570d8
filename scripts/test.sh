#!/usr/bin/env bash
# Installs what is needed, builds Velmora (warnings as errors) and runs every
# test: unit tests, tests against loopback HTTP servers, the real window under
# Xvfb; and the test programs once more under AddressSanitizer with
# UndefinedBehaviorSanitizer and, those that start threads, under
# ThreadSanitizer, in builds of their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$root/build}
# shellcheck source=demo_hosts.sh
source "$root/scripts/demo_hosts.sh"

bash "$root/scripts/setup.sh"
# Warnings in the project's own code fail the build here.
VELMORA_BUILD_DIR=$build bash "$root/scripts/build.sh" -DVELMORA_WERROR=ON

# The test programs once more under the sanitizers, each set in a lean build of
# its own (no benchmarks, no program, only the test programs it runs); labels
# in tests/CMakeLists.txt say which program runs where, and each build passes
# its sanitizer options to the tests. The first report fails the test.
#  - AddressSanitizer with UndefinedBehaviorSanitizer: every test program
#    (the real window on its private display included), not the end-to-end
#    scripts nor the run against a real nginx.
#  - ThreadSanitizer: the test programs that start threads.
asan_build=${VELMORA_ASAN_BUILD_DIR:-$build-asan}
tsan_build=${VELMORA_TSAN_BUILD_DIR:-$build-tsan}
sanitizer_build() {  # directory, CMake option, target
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-D$2=ON" -DVELMORA_BUILD_BENCH=OFF \
    -DVELMORA_ALBUM_SITE_HOST="$VELMORA_DEMO_ALBUM_HOST" -DVELMORA_UPDATE_SITE_HOST="$VELMORA_DEMO_UPDATE_HOST" \
    -DVELMORA_DEMO_UPDATE_SIGNING=ON >/dev/null
  cmake --build "$1" -j"$(nproc)" --target "$3"
}
started=$SECONDS
sanitizer_build "$asan_build" VELMORA_ASAN velmora_test_programs
echo "== AddressSanitizer build: $((SECONDS - started)) s"
started=$SECONDS
(cd "$asan_build" && ctest --output-on-failure -j2 -LE '^(e2e|package|servers)$')
echo "== AddressSanitizer tests: $((SECONDS - started)) s"
started=$SECONDS
sanitizer_build "$tsan_build" VELMORA_TSAN velmora_threaded_test_programs
echo "== ThreadSanitizer build: $((SECONDS - started)) s"
started=$SECONDS
(cd "$tsan_build" && ctest --output-on-failure -j2 -L '^threads$')
echo "== ThreadSanitizer tests: $((SECONDS - started)) s"

# Fuzzing: every fuzz target for a short fixed time, with libFuzzer,
# AddressSanitizer and UBSan, in a clang build of its own (scripts/fuzz.sh).
# Five seconds a target keeps the whole run near half an hour; longer runs
# are scripts/fuzz.sh's with VELMORA_FUZZ_SECONDS.
VELMORA_FUZZ_BUILD_DIR=${VELMORA_FUZZ_BUILD_DIR:-$build-fuzz} VELMORA_FUZZ_SECONDS=${VELMORA_FUZZ_SECONDS:-5} \
  bash "$root/scripts/fuzz.sh"

# Every test of the normal build, last, so that its summary closes the run.
cd "$build"
ctest --output-on-failure -j2
