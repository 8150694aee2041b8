#!/usr/bin/env bash
# Checks a release zip: layout, the plug-in binary, the readmes' encodings and
# that one version number is used everywhere.
#   check_package.sh <zip> [velmora-cli]
set -euo pipefail
zip="$1"
cli="${2:-}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
version="$(head -n1 "$top/VERSION")"
fail=0
bad() { echo "package check: $*" >&2; fail=1; }

[ "$(basename "$zip")" = "velmora-$version.zip" ] || bad "zip name $(basename "$zip") does not carry version $version"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"

expected=$'LICENSE\nREADME.en.txt\nplugins/velmora.auf\nvelmora_readme.txt'
actual="$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$actual" = "$expected" ] || bad "layout differs:"$'\n'"$actual"

dump="$(LC_ALL=C i686-w64-mingw32-objdump -p "$work/plugins/velmora.auf")"
grep -q 'file format pei-i386' <<<"$dump" || bad "velmora.auf is not a 32-bit Windows DLL"
grep -q '\] GetFilterTable$' <<<"$dump" || bad "velmora.auf does not export GetFilterTable"
imports="$(grep 'DLL Name:' <<<"$dump" | awk '{print toupper($3)}' | LC_ALL=C sort -u | tr '\n' ' ')"
for dll in $imports; do
  case "$dll" in KERNEL32.DLL|USER32.DLL|SHLWAPI.DLL|MSVCRT.DLL) ;; *) bad "velmora.auf imports $dll";; esac
done
# The information text inside the DLL names the version (cp932 bytes, ASCII digits).
grep -aq "(Velmora) $version" "$work/plugins/velmora.auf" || bad "velmora.auf information text lacks version $version"

readme="$work/velmora_readme.txt"
iconv -f CP932 -t UTF-8 "$readme" > "$work/readme.utf8" || bad "velmora_readme.txt is not valid cp932"
grep -q 'ビートノイズ低減' "$work/readme.utf8" || bad "velmora_readme.txt does not name the filter"
grep -q "$version" "$work/readme.utf8" || bad "velmora_readme.txt lacks version $version"
lines="$(wc -l < "$readme")"
crlf="$(grep -c $'\r$' "$readme" || true)"
[ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || bad "velmora_readme.txt must use CRLF line ends ($crlf of $lines)"
grep -q "$version" "$work/README.en.txt" || bad "README.en.txt lacks version $version"
if [ -n "$cli" ]; then
  "$cli" --version | grep -q "$version" || bad "velmora --version does not print $version"
fi
[ "$fail" = 0 ] && echo "package check: $(basename "$zip") ok"
exit "$fail"
