#!/bin/sh
# Two builds' benchmarks run in turns, old, new, old, new..., so that the load
# of the shared machine falls on both alike; then one table row per benchmark
# (bench/alternate_table.py): medians, their ratio new/old, the spread of the
# rounds' ratios, and a flag where the ratio lies outside the old build's own
# round-to-round spread.
#
#   alternate.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS] [FILTER]
#
# Build dirs are preset folders such as build/native. ROUNDS defaults to 5,
# FILTER (a --benchmark_filter regex) to every benchmark. The dll/ entries run
# the plug-in under wine and are left out. Environment: BENCH_MIN_TIME (seconds
# per benchmark, default 0.02), BENCH_CPUS (a taskset -c list to pin both
# builds to), BENCH_OUT (folder for the rounds' JSON, default a new temp dir).
set -eu
export LC_ALL=C
[ $# -ge 2 ] || { echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS] [FILTER]" >&2; exit 2; }
old="$1"; new="$2"; rounds="${3:-5}"; filter="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
out="${BENCH_OUT:-$(mktemp -d /tmp/velmora-alternate.XXXXXX)}"
mkdir -p "$out"
pin=""
[ -z "${BENCH_CPUS:-}" ] || pin="taskset -c $BENCH_CPUS"

# The same names in both builds: every *_bench binary under bench/, each
# benchmark named exactly (names carry regex characters, so they are escaped).
names() { "$1" --benchmark_list_tests ${filter:+--benchmark_filter="$filter"} | grep -v '^dll/' | sort || true; }
found=0
for ob in "$old"/bench/*_bench; do
  name="$(basename "$ob")"; nb="$new/bench/$name"
  [ -x "$ob" ] && [ -x "$nb" ] || continue
  names "$ob" >"$out/$name.old.list"; names "$nb" >"$out/$name.new.list"
  cmp -s "$out/$name.old.list" "$out/$name.new.list" ||
    echo "$name: the builds list different benchmarks; running those in both" >&2
  common="$(comm -12 "$out/$name.old.list" "$out/$name.new.list")"
  [ -n "$common" ] || continue
  regex="^($(printf '%s\n' "$common" | sed 's/[].^$*+?(){}|\\[]/\\&/g' | paste -sd'|'))\$"
  found=1
  i=1
  while [ "$i" -le "$rounds" ]; do
    for side in old new; do
      bin="$ob"; [ "$side" = old ] || bin="$nb"
      echo "$name round $i/$rounds: $side" >&2
      $pin "$bin" --benchmark_format=json --benchmark_min_time="${BENCH_MIN_TIME:-0.02}" \
        --benchmark_filter="$regex" >"$out/$name.$side.$i.json" 2>>"$out/stderr.log"
    done
    i=$((i + 1))
  done
done
[ "$found" = 1 ] || { echo "no benchmark binary common to $old/bench and $new/bench" >&2; exit 1; }
echo "rounds' JSON in $out" >&2
python3 "$here/alternate_table.py" "$out"
