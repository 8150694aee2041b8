#!/usr/bin/env bash
# The fuzz runner end to end on one target: a short run writes the target's
# line in the summary (runs and coverage counted, nothing found), `merge` folds
# the kept corpus into a copy of the seeds and adds only small inputs, and an
# unknown target or a bad length is refused before anything is built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
run="$here/tests/fuzz/run.sh"
build="${VELMORA_FUZZ_BUILD_DIR:-$here/build/fuzz}"
fail() { echo "check_run: $*" >&2; exit 1; }

status=0
"$run" 5 nosuch 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "an unknown target gave exit $status, not 2"
status=0
"$run" 5s y4m 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "a bad length gave exit $status, not 2"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz-check.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
cp -R "$here/tests/fuzz/corpus/y4m" "$tmp/y4m"
VELMORA_FUZZ_CORPUS="$tmp" "$run" 5 y4m
line="$(grep '^y4m ' "$build/summary.txt")" || fail "no y4m line in $build/summary.txt"
read -r _ runs edges features files findings <<<"$line"
[ "$runs" -gt 0 ] && [ "$edges" -gt 0 ] && [ "$features" -gt 0 ] && [ "$files" -gt 0 ] ||
  fail "summary line without counts: $line"
[ "$findings" -eq 0 ] || fail "findings in a clean run: $line"

VELMORA_FUZZ_CORPUS="$tmp" "$run" merge y4m
for f in "$tmp"/y4m/*; do
  [ -e "$here/tests/fuzz/corpus/y4m/$(basename "$f")" ] && continue
  [ "$(stat -c %s "$f")" -le 4096 ] || fail "merge added $(basename "$f") of $(stat -c %s "$f") bytes"
done
echo "check_run: ok ($line)"
