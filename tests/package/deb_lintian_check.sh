#!/usr/bin/env bash
# The Debian package made from this build tree passes lintian with no error
# and no warning. Lintian's whole output is printed, its informational tags
# included, so that a failure shows every tag at once. The tags the package
# overrides, with the reason, are in resources/debian/lintian-overrides (not
# shown: lintian counts a shown override as a failure).
#   deb_lintian_check.sh BUILD_DIR
set -uo pipefail
# shellcheck source=make_deb.sh
source "$(dirname "$0")/make_deb.sh"

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
# --fail-on: the exit status says whether an error or a warning was found.
# The tag lines are read as well, in case another lintian version counts the
# levels otherwise.
lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1
status=$?
cat "$scratch/lintian.log"
[ "$status" -eq 0 ] || fail "lintian ended with status $status on $(basename "$deb")"
! grep -qE '^[EW]: ' "$scratch/lintian.log" || fail "lintian reports errors or warnings"
echo "deb_lintian_check: PASS ($(basename "$deb"))"
