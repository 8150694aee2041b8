#!/usr/bin/env bash
# Checks the ExEdit2 package: layout, the 64-bit plug-in binary, package.ini,
# the Japanese package.txt, the English translation of every name, and one
# version number everywhere.
#   check_au2pkg.sh <zip>
set -euo pipefail
zip="$1"
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

expect_zip_name "velmora-$version.au2pkg.zip"
expect_layout Language/English.velmora.aul2 Plugin/velmora.auf2 package.ini package.txt

dll="$work/Plugin/velmora.auf2"
dump="$(LC_ALL=C x86_64-w64-mingw32-objdump -p "$dll")"
grep -q 'file format pei-x86-64' <<<"$dump" || bad "velmora.auf2 is not a 64-bit Windows DLL"
for e in GetFilterPluginTable InitializePlugin UninitializePlugin RequiredVersion InitializeLogger; do
  grep -q "\] $e\$" <<<"$dump" || bad "velmora.auf2 does not export $e"
done
expect_imports "$dump" velmora.auf2 KERNEL32.DLL MSVCRT.DLL
# The information text names the version (UTF-16LE in the DLL).
needle="$(printf '(Velmora) %s' "$version" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')"
od -An -tx1 -v "$dll" | tr -d ' \n' | grep -q "$needle" || bad "velmora.auf2 information text lacks version $version"

for f in package.ini package.txt Language/English.velmora.aul2; do
  iconv -f UTF-8 -t UTF-8 "$work/$f" >/dev/null 2>&1 || bad "$f is not valid UTF-8"
  expect_crlf "$work/$f" "$f"
done
ini="$(tr -d '\r' < "$work/package.ini")"
grep -qx '\[package\]' <<<"$ini" || bad "package.ini has no [package] section"
grep -q '^id=..*' <<<"$ini" || bad "package.ini has no id"
grep -q '^name=..*' <<<"$ini" || bad "package.ini has no name"
txt="$(tr -d '\r' < "$work/package.txt")"
grep -q 'ビートノイズ低減' <<<"$txt" || bad "package.txt does not name the filter"
grep -q 'インストール' <<<"$txt" || bad "package.txt does not say how to install"
grep -q "$version" <<<"$txt" || bad "package.txt lacks version $version"

# Every name the filter shows: the effect, its items and the select entries.
aul2="$(tr -d '\r' < "$work/Language/English.velmora.aul2")"
grep -qx '\[ビートノイズ低減\]' <<<"$aul2" || bad "English.velmora.aul2 has no [ビートノイズ低減] section"
for name in ビートノイズ低減 CH H粗 H微 V粗 V微 閾値 象限 感度 ブロック毎に処理 周期表示 周波数表示 \
    位相も表示する 方式 最小二乗 互換 自動追従 自動検出 検出結果; do
  grep -q "^$name=..*" <<<"$aul2" || bad "English.velmora.aul2 does not translate $name"
done
finish
