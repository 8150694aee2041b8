#!/usr/bin/env bash
# Checks a release zip: layout, the plug-in binary, the readmes' encodings and
# that one version number is used everywhere.
#   check_package.sh <zip> [velmora-cli]
set -euo pipefail
zip="$1"
cli="${2:-}"
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

expect_zip_name "velmora-$version.zip"
expect_layout LICENSE README.en.txt plugins/velmora.auf velmora_readme.txt

dump="$(LC_ALL=C i686-w64-mingw32-objdump -p "$work/plugins/velmora.auf")"
grep -q 'file format pei-i386' <<<"$dump" || bad "velmora.auf is not a 32-bit Windows DLL"
grep -q '\] GetFilterTable$' <<<"$dump" || bad "velmora.auf does not export GetFilterTable"
expect_imports "$dump" velmora.auf KERNEL32.DLL USER32.DLL SHLWAPI.DLL MSVCRT.DLL
# The information text inside the DLL names the version (cp932 bytes, ASCII digits).
grep -aq "(Velmora) $version" "$work/plugins/velmora.auf" || bad "velmora.auf information text lacks version $version"

readme="$work/velmora_readme.txt"
iconv -f CP932 -t UTF-8 "$readme" > "$work/readme.utf8" || bad "velmora_readme.txt is not valid cp932"
grep -q 'ビートノイズ低減' "$work/readme.utf8" || bad "velmora_readme.txt does not name the filter"
grep -q "$version" "$work/readme.utf8" || bad "velmora_readme.txt lacks version $version"
expect_crlf "$readme" velmora_readme.txt
grep -q "$version" "$work/README.en.txt" || bad "README.en.txt lacks version $version"
if [ -n "$cli" ]; then
  "$cli" --version | grep -q "$version" || bad "velmora --version does not print $version"
fi
finish
