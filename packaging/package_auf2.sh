#!/usr/bin/env bash
# Makes dist/velmora-<version>.au2pkg.zip for AviUtl ExEdit2 users:
#   Plugin/velmora.auf2, Language/English.velmora.aul2, package.ini, package.txt
# (UTF-8 text, CRLF line ends; ExEdit2 unpacks the folders under its data folder).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
version="$(head -n1 VERSION)"
dll="build/win64/velmora.auf2"
[ -f "$dll" ] || { echo "package: $dll is missing; run ./build.sh build first" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/Plugin" "$stage/Language"
cp "$dll" "$stage/Plugin/velmora.auf2"
for f in package.ini package.txt English.velmora.aul2; do
  sed "s/@VERSION@/$version/g" "packaging/aviutl2/$f" | sed 's/$/\r/' > "$stage/$f"
done
mv "$stage/English.velmora.aul2" "$stage/Language/"

dist="${1:-dist}"
mkdir -p "$dist"
dist="$(cd "$dist" && pwd)"
out="$dist/velmora-$version.au2pkg.zip"
rm -f "$out"
(cd "$stage" && zip -q -X -r "$out" Plugin Language package.ini package.txt)
echo "$out"
