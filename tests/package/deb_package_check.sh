#!/usr/bin/env bash
# The Debian package: built with cpack from this build tree, it holds both
# programs, the icons and the desktop entry in their usual places, names the
# library packages it needs, unpacks into a scratch folder whose velmora-cli
# runs, and its desktop entry passes desktop-file-validate.
#   deb_package_check.sh BUILD_DIR
set -uo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "deb_package_check: FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/velmora_*.deb)
[ -f "${debs[0]}" ] || fail "no package made: $(ls "$scratch/out")"
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c cannot read $deb"
echo "$contents"
for path in ./usr/bin/velmora ./usr/bin/velmora-cli ./usr/share/applications/velmora.desktop \
            ./usr/share/icons/hicolor/16x16/apps/velmora.xpm ./usr/share/icons/hicolor/32x32/apps/velmora.xpm \
            ./usr/share/icons/hicolor/48x48/apps/velmora.xpm; do
  grep -qE " ${path//./\\.}\$" <<<"$contents" || fail "the package lacks $path"
done
# Nothing of the tests, the benchmarks or the demo site goes in.
! grep -qE "_test|_bench|demo" <<<"$contents" || fail "the package holds test or demo files"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libcurl libwxgtk libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends does not name $library: $depends"
done

dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb -x failed"
help=$("$scratch/root/usr/bin/velmora-cli" --help) || fail "the unpacked velmora-cli --help failed"
grep -q "velmora-cli albums ADDRESS" <<<"$help" || fail "unexpected help text: $help"
version=$("$scratch/root/usr/bin/velmora-cli" --version)
[ "$version" = "velmora-cli 1.1" ] || fail "unexpected version: $version"

entry=$scratch/root/usr/share/applications/velmora.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$scratch/root/usr/bin/$exec_program" ] || fail "the desktop entry starts $exec_program, which the package lacks"
grep -q -- "--config-in-user-folder" "$entry" || fail "the desktop entry keeps cfg.ini in the working directory"
grep -q "^Comment\[zh_CN\]=" "$entry" || fail "the desktop entry has no Chinese comment"
echo "deb_package_check: PASS"
