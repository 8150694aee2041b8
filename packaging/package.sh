#!/usr/bin/env bash
# Makes dist/velmora-<version>.zip for AviUtl users:
#   plugins/velmora.auf, velmora_readme.txt (Japanese, cp932, CRLF), README.en.txt, LICENSE
#   package.sh [dist]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"
dll="build/win32/velmora.auf"
require_built "$dll"

mkdir -p "$stage/plugins"
cp "$dll" "$stage/plugins/velmora.auf"
# Notepad users expect the Japanese readme in cp932 with CRLF line ends;
# iconv fails on any character cp932 cannot hold.
crlf_text packaging/velmora_readme.ja.txt | iconv -f UTF-8 -t CP932 > "$stage/velmora_readme.txt"
crlf_text packaging/README.en.txt > "$stage/README.en.txt"
crlf_text LICENSE > "$stage/LICENSE"

write_zip "${1:-dist}" "velmora-$version.zip" plugins velmora_readme.txt README.en.txt LICENSE
