#!/usr/bin/env bash
# Builds the release zip into a temporary folder and checks it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
zip="$("$top/packaging/package.sh" "$out")"
cli=""
[ -x "$top/build/bin/velmora" ] && cli="$top/build/bin/velmora"
"$top/tests/package/check_package.sh" "$zip" $cli
# The ExEdit2 package, when the 64-bit plug-in is built.
if [ -f "$top/build/win64/velmora.auf2" ]; then
  pkg="$("$top/packaging/package_auf2.sh" "$out")"
  "$top/tests/package/check_au2pkg.sh" "$pkg"
fi
