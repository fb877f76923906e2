#!/usr/bin/env bash
# Builds the .deb with cpack into a temporary folder and has lintian judge it:
# no error and no warning (its informational tags are left to taste).
#   lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v lintian >/dev/null || { echo "FAIL: lintian missing (scripts/install-deps --test)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/itemfeed-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$(find "$tmp" -maxdepth 1 -name 'itemfeed_*.deb' | head -n1)
[[ -n $deb ]] || { echo "FAIL: cpack made no .deb" >&2; exit 1; }
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -qE '^[EW]: ' <<<"$report"; then
  echo "FAIL: lintian on $(basename "$deb"):" >&2
  echo "$report" >&2
  exit 1
fi
