# Sourced by the package checks: makes the Debian package of the build tree
# $1 with cpack, as scripts/package.sh does, in a scratch folder that goes at
# exit. Sets scratch (the folder) and deb (the package file), and defines
# fail.
build=$1
check_name=$(basename "$0" .sh)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$check_name: FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/velmora_*.deb)
[ -f "${debs[0]}" ] || fail "no package made: $(ls "$scratch/out")"
deb=${debs[0]}
