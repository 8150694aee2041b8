# Shared by the package checks; sourced after `set -euo pipefail` with `zip`
# set. Sets `top`, `version`, `fail` and `work` (the zip unpacked, removed on
# exit).
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
version="$(head -n1 "$top/VERSION")"
fail=0
bad() { echo "package check: $*" >&2; fail=1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"

# expect_zip_name NAME: the zip's file name, which carries the version.
expect_zip_name() {
  [ "$(basename "$zip")" = "$1" ] || bad "zip name $(basename "$zip") does not carry version $version"
}

# expect_layout FILE...: the zip holds these files and no others.
expect_layout() {
  local expected actual
  expected="$(printf '%s\n' "$@" | LC_ALL=C sort)"
  actual="$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
  [ "$actual" = "$expected" ] || bad "layout differs:"$'\n'"$actual"
}

# expect_imports DUMP NAME DLL...: the DLL whose `objdump -p` output is DUMP
# imports from the listed DLLs (upper case) only.
expect_imports() {
  local dump="$1" name="$2" imports d a ok
  shift 2
  imports="$(grep 'DLL Name:' <<<"$dump" | awk '{print toupper($3)}' | LC_ALL=C sort -u | tr '\n' ' ')"
  for d in $imports; do
    ok=0
    for a in "$@"; do [ "$d" = "$a" ] && ok=1; done
    [ "$ok" = 1 ] || bad "$name imports $d"
  done
}

# expect_crlf FILE NAME: FILE is not empty and every line ends in CRLF.
expect_crlf() {
  local lines crlf
  lines="$(wc -l < "$1")"
  crlf="$(grep -c $'\r$' "$1" || true)"
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || bad "$2 must use CRLF line ends ($crlf of $lines)"
}

# finish: reports success when nothing failed and exits with the result.
finish() {
  [ "$fail" = 0 ] && echo "package check: $(basename "$zip") ok"
  exit "$fail"
}
