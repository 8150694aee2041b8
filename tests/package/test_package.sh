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
