#!/usr/bin/env bash
# Builds the Debian package into a temporary folder and checks it (without the
# host tests on the unpacked plug-in, which ./build.sh package runs).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
deb="$("$top/packaging/package_deb.sh" "$out")"
"$top/tests/package/check_deb.sh" "$deb"
