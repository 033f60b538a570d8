#!/usr/bin/env bash
# The Debian package: built with cpack from this build tree, it holds both
# programs (and the window's preview module where the window looks for it)
# with their manual pages, the icons, the desktop entry, the
# copyright and the changelog in their usual places, names the library
# packages it needs, unpacks into a scratch folder whose programs answer
# without a display, and its desktop entry passes desktop-file-validate.
# (deb_lintian_check.sh holds it to Debian's rules.)
#   deb_package_check.sh BUILD_DIR
set -uo pipefail
# shellcheck source=make_deb.sh
source "$(dirname "$0")/make_deb.sh"

contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c cannot read $deb"
echo "$contents"
for path in ./usr/bin/velmora ./usr/bin/velmora-cli ./usr/share/applications/velmora.desktop \
            ./usr/share/icons/hicolor/16x16/apps/velmora.xpm ./usr/share/icons/hicolor/32x32/apps/velmora.xpm \
            ./usr/share/icons/hicolor/48x48/apps/velmora.xpm ./usr/share/man/man1/velmora.1.gz \
            ./usr/share/man/man1/velmora-cli.1.gz ./usr/share/doc/velmora/copyright \
            ./usr/share/doc/velmora/changelog.Debian.gz; do
  grep -qE " ${path//./\\.}\$" <<<"$contents" || fail "the package lacks $path"
done
# The preview module, in the program's private library folder, where the
# program looks for it (a path relative to its own, written in the program).
module=$(grep -oE " \./usr/lib/[^ ]*/velmora/velmora-preview\.so\$" <<<"$contents" | sed 's/^ \.//')
[ -n "$module" ] || fail "the package lacks the preview module"
# Nothing of the tests, the benchmarks or the demo site goes in.
! grep -qE "_test|_bench|demo" <<<"$contents" || fail "the package holds test or demo files"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# libwxgtk-webview: the preview module's, the web view.
for library in libcurl libwxgtk libwxgtk-webview libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends does not name $library: $depends"
done

dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb -x failed"
help=$("$scratch/root/usr/bin/velmora-cli" --help) || fail "the unpacked velmora-cli --help failed"
grep -q "velmora-cli albums ADDRESS" <<<"$help" || fail "unexpected help text: $help"
version=$("$scratch/root/usr/bin/velmora-cli" --version)
[ "$version" = "velmora-cli 1.1" ] || fail "unexpected version: $version"

# The linker may share the name's tail ("velmora-preview.so") with another
# string, so the path is matched without it.
from_program=$(strings "$scratch/root/usr/bin/velmora" | grep -oE '\.\./[^ ]*/velmora/velmora-preview' | head -1)
[ "$(realpath -m "/usr/bin/$from_program.so")" = "$module" ] ||
  fail "the window program looks for its preview module at /usr/bin/$from_program.so, the package holds $module"

# The window program answers --help and --version before its toolkit starts,
# so they work where no display is.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$scratch/root/usr/bin/velmora" --version) ||
  fail "the unpacked velmora --version failed without a display"
[ "$version" = "velmora 1.1" ] || fail "unexpected window program version: $version"
window_help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$scratch/root/usr/bin/velmora" --help) ||
  fail "the unpacked velmora --help failed without a display"

# Every option that a program's --help names is in its manual page, so that
# an option added to a program without a word in its manual shows here.
manual_names_every_option() {  # program, its --help text
  local manual option
  manual=$(zcat "$scratch/root/usr/share/man/man1/$1.1.gz" | sed 's/\\-/-/g') ||
    fail "cannot read the manual page of $1"
  for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$2" | sort -u); do
    grep -q -- "$option" <<<"$manual" || fail "the manual page of $1 does not name $option"
  done
}
manual_names_every_option velmora "$window_help"
manual_names_every_option velmora-cli "$help"

# The changelog's entry is this package's version, by its maintainer.
changelog=$scratch/changelog.Debian
zcat "$scratch/root/usr/share/doc/velmora/changelog.Debian.gz" >"$changelog" || fail "cannot read the changelog"
for field in Version Maintainer; do
  in_changelog=$(dpkg-parsechangelog -l "$changelog" -S "$field") || fail "dpkg-parsechangelog cannot read the changelog"
  in_control=$(dpkg-deb -f "$deb" "$field")
  [ "$in_changelog" = "$in_control" ] || fail "the changelog's $field is $in_changelog, the package's $in_control"
done
# The copyright file states the licence of LICENSE, word for word
# (the paragraph that starts with "License: Expat", less that line, its
# lines indented by one space and its empty lines written as " .").
copyright_text=$(awk 'BEGIN { RS = "" } /^License: Expat\n/' "$scratch/root/usr/share/doc/velmora/copyright" |
                 tail -n +2 | sed 's/^ //; s/^\.$//')
license_text=$(sed -n '/^Permission is hereby granted/,$p' "$(dirname "$0")/../../LICENSE")
[ -n "$license_text" ] && [ "$copyright_text" = "$license_text" ] ||
  fail "the copyright file's Expat text differs from LICENSE"

entry=$scratch/root/usr/share/applications/velmora.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$scratch/root/usr/bin/$exec_program" ] || fail "the desktop entry starts $exec_program, which the package lacks"
grep -q -- "--config-in-user-folder" "$entry" || fail "the desktop entry keeps cfg.ini in the working directory"
grep -q "^Comment\[zh_CN\]=" "$entry" || fail "the desktop entry has no Chinese comment"
echo "deb_package_check: PASS"
