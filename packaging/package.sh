#!/usr/bin/env bash
# Makes dist/velmora-<version>.zip for AviUtl users:
#   plugins/velmora.auf, velmora_readme.txt (Japanese, cp932, CRLF), README.en.txt, LICENSE
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
version="$(head -n1 VERSION)"
dll="build/win32/velmora.auf"
[ -f "$dll" ] || { echo "package: $dll is missing; run ./build.sh build first" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/plugins"
cp "$dll" "$stage/plugins/velmora.auf"
# Notepad users expect the Japanese readme in cp932 with CRLF line ends;
# iconv fails on any character cp932 cannot hold.
sed "s/@VERSION@/$version/g" packaging/velmora_readme.ja.txt | sed 's/$/\r/' |
  iconv -f UTF-8 -t CP932 > "$stage/velmora_readme.txt"
sed "s/@VERSION@/$version/g" packaging/README.en.txt | sed 's/$/\r/' > "$stage/README.en.txt"
sed 's/$/\r/' LICENSE > "$stage/LICENSE"

dist="${1:-dist}"
mkdir -p "$dist"
dist="$(cd "$dist" && pwd)"
out="$dist/velmora-$version.zip"
rm -f "$out"
(cd "$stage" && zip -q -X -r "$out" plugins velmora_readme.txt README.en.txt LICENSE)
echo "$out"
