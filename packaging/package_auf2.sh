#!/usr/bin/env bash
# Makes dist/velmora-<version>.au2pkg.zip for AviUtl ExEdit2 users:
#   Plugin/velmora.auf2, Language/English.velmora.aul2, package.ini, package.txt
# (UTF-8 text, CRLF line ends; ExEdit2 unpacks the folders under its data folder).
#   package_auf2.sh [dist]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"
dll="build/win64/velmora.auf2"
require_built "$dll"

mkdir -p "$stage/Plugin" "$stage/Language"
cp "$dll" "$stage/Plugin/velmora.auf2"
crlf_text packaging/aviutl2/package.ini > "$stage/package.ini"
crlf_text packaging/aviutl2/package.txt > "$stage/package.txt"
crlf_text packaging/aviutl2/English.velmora.aul2 > "$stage/Language/English.velmora.aul2"

write_zip "${1:-dist}" "velmora-$version.au2pkg.zip" Plugin Language package.ini package.txt
