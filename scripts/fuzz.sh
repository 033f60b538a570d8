#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UBSan, and runs each one for a fixed time, starting from its seed corpus.
# Fails when a target finds an input that crashes it, hangs it, leaks or
# breaks one of its properties; that input is kept under
# $VELMORA_FUZZ_BUILD_DIR/findings/TARGET/ and the command that replays it is
# printed.
#   scripts/fuzz.sh                  every target, VELMORA_FUZZ_SECONDS (15) each
#   scripts/fuzz.sh url history      only these targets
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${VELMORA_FUZZ_SECONDS:-15}

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$(nproc)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for seeds in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

failed=()
for target in "${targets[@]}"; do
  # New inputs go to the build's own corpus, never into the seeds in the tree.
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  log="$build/fuzz_$target.log"
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  if "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $target: ${runs:-?} inputs in ${seconds}s, nothing found"
  else
    failed+=("$target")
    echo "fuzz $target: FOUND A FAULT" >&2
    grep -v -E '^#[0-9]+|^INFO:' "$log" | tail -n 40 >&2
    for input in "$findings"/*; do
      [ -e "$input" ] && echo "  replay: $build/fuzz_$target $input" >&2
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: faults found by ${failed[*]}" >&2
  exit 1
fi
