#!/usr/bin/env bash
# Builds the libFuzzer targets (in build/fuzz, when anything changed) and runs
# every target for the given number of seconds (default an hour), one process
# per target, as many at once as there are cores (VELMORA_FUZZ_JOBS caps it;
# targets beyond the cap wait for a free slot).
#
#   tests/fuzz/run.sh [seconds] [target...]   targets: y4m png media cli frame kernels
#                                             (0 seconds: nothing is run)
#   tests/fuzz/run.sh merge [target...]       fold what the kept corpora add into the
#                                             repository's corpus (libFuzzer -merge=1; inputs
#                                             up to VELMORA_FUZZ_MERGE_MAX_BYTES, default 4096)
#
# Each target fuzzes its kept corpus in build/fuzz/corpus/<name>, seeded from
# tests/fuzz/corpus/<target> and grown from run to run; the repository's corpus
# changes only through `merge`. A crash, a sanitizer finding, a leak, a
# timeout, an out-of-memory or a mismatch is a finding: its input is kept in
# build/fuzz/artifacts/, its log in build/fuzz/logs/, and the target starts
# again on its corpus for the time left (up to 8 findings a target). The run
# ends with one line per target (runs, coverage as libFuzzer's edges and
# features, corpus size, findings), also written to build/fuzz/summary.txt,
# and fails when anything was found.
#
# VELMORA_FUZZ_CORPUS names another folder of seed corpora (one folder a target)
# in place of tests/fuzz/corpus, for the seeds and for `merge`.
#
# frame runs once per instruction-set level the processor has (VELMORA_CPU=sse2,
# avx2), comparing the frame entry on that level with a model built from the
# scalar references; kernels checks every level in one process. VELMORA_FUZZ_BUILD_DIR
# overrides the build folder. To replay a failing frame input with its geometry
# printed:
#   VELMORA_FUZZ_TRACE=1 VELMORA_CPU=avx2 build/fuzz/bin/frame_fuzz build/fuzz/artifacts/<file>
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fuzzdir="$here/tests/fuzz"
seeds="${VELMORA_FUZZ_CORPUS:-$fuzzdir/corpus}"
build="${VELMORA_FUZZ_BUILD_DIR:-$here/build/fuzz}"
cores="$(nproc 2>/dev/null || echo 2)"
slots="${VELMORA_FUZZ_JOBS:-$cores}"
build_jobs="${VELMORA_JOBS:-$cores}"
all_targets=(y4m png media cli frame kernels)
max_findings=8
merge_max_bytes="${VELMORA_FUZZ_MERGE_MAX_BYTES:-4096}"

log() { printf '==> %s\n' "$*" >&2; }
usage() {
  echo "usage: tests/fuzz/run.sh [seconds] [target...] | merge [target...]" >&2
  exit 2
}

mode=run
seconds=3600
if [ "${1:-}" = merge ]; then
  mode=merge
  shift
elif [ $# -gt 0 ]; then
  seconds="$1"
  shift
fi
case "$seconds" in '' | *[!0-9]*) usage ;; esac
case "$slots" in '' | *[!0-9]* | 0) echo "VELMORA_FUZZ_JOBS must be a positive number" >&2; exit 2 ;; esac
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
  case " ${all_targets[*]} " in *" $t "*) ;; *) echo "unknown fuzz target '$t' (${all_targets[*]})" >&2; exit 2 ;; esac
done

# libFuzzer reads -max_total_time=0 as "no limit": 0 seconds means no fuzzing.
if [ "$mode" = run ] && [ "$seconds" -eq 0 ]; then
  log "fuzzing skipped (0 seconds)"
  exit 0
fi

log "building the fuzzers in $build"
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$fuzzdir" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$build_jobs" >"$build/build.log" 2>&1 || { tail -n 60 "$build/build.log" >&2; exit 1; }

levels=(sse2)
if grep -qw avx2 /proc/cpuinfo 2>/dev/null && grep -qw bmi2 /proc/cpuinfo 2>/dev/null; then levels+=(avx2); fi

# The runs of a target: name, fuzzer, environment, libFuzzer flags.
runs=()
add_run() { runs+=("$1|$2|$3|$4"); }
for t in "${targets[@]}"; do
  case "$t" in
    frame) for l in "${levels[@]}"; do add_run "frame-$l" frame "VELMORA_CPU=$l" "-max_len=8192"; done ;;
    kernels) add_run kernels kernels "" "-max_len=8192" ;;
    # One allocation above 600 MB is a finding for the readers: the largest
    # frame they accept is 384 MB (2^26 pixels of 4:4:4 at 16 bits).
    y4m) add_run y4m y4m "" "-max_len=16384 -malloc_limit_mb=600" ;;
    png) add_run png png "" "-max_len=16384 -malloc_limit_mb=600" ;;
    # Decoded containers hold one frame of up to 2^26 pixels, copied once.
    media) add_run media media "" "-max_len=65536 -malloc_limit_mb=1600" ;;
    cli) add_run cli cli "" "-max_len=1024 -malloc_limit_mb=600 -close_fd_mask=3" ;;
  esac
done

mkdir -p "$build/artifacts" "$build/logs" "$build/corpus"
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz.XXXXXX")"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do
    pkill -TERM -P "$p" 2>/dev/null || true
    kill "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# merge <name> <target> <flags>: the kept corpus's inputs that add coverage to
# the repository's corpus are copied into it.
merge_one() {
  local name="$1" target="$2" env="$3" flags="$4"
  local bin="$build/bin/${target}_fuzz" kept="$build/corpus/$name" repo="$seeds/$target"
  [ -d "$kept" ] || { log "$name: no kept corpus"; return 0; }
  mkdir -p "$repo" "$work/$name/small"
  # Only small inputs are offered: the repository keeps seeds, not bulk.
  find "$kept" -type f -size -"$((merge_max_bytes + 1))"c -exec cp -t "$work/$name/small" {} +
  local before after
  before="$(find "$repo" -type f | wc -l)"
  # Edges only (-use_counters=0): an input joins for code it reaches first, not
  # for a new hit count, which keeps the repository's share a few dozen seeds.
  # shellcheck disable=SC2086
  (cd "$work/$name" && exec env TMPDIR="$work/$name" $env "$bin" -merge=1 -use_counters=0 -timeout=25 -rss_limit_mb=2560 \
    $flags "$repo" "$work/$name/small") >"$build/logs/$name.merge.log" 2>&1 ||
    { echo "$name: merge failed, log $build/logs/$name.merge.log" >&2; return 1; }
  after="$(find "$repo" -type f | wc -l)"
  printf '    %-12s %s inputs added to %s (%s now)\n' "$name" "$((after - before))" "$repo" "$after" >&2
}

# fuzz <name> <target> <env> <flags>: runs until the time is up, starting again
# after each finding; leaves one summary line in $work/<name>.result.
fuzz_one() {
  local name="$1" target="$2" env="$3" flags="$4"
  local bin="$build/bin/${target}_fuzz" corpus="$build/corpus/$name"
  local deadline=$(($(date +%s) + seconds)) total=0 findings=0 round=0 left status logfile
  mkdir -p "$corpus" "$work/$name/run" "$work/$name/tmp"
  if [ -d "$seeds/$target" ]; then cp -Rn "$seeds/$target/." "$corpus/"; fi
  local extra=()
  if [ -f "$fuzzdir/$target.dict" ]; then extra+=(-dict="$fuzzdir/$target.dict"); fi
  rm -f "$build/logs/$name".*.log "$build/logs/$name.findings"
  : >"$build/logs/$name.findings"
  while :; do
    left=$((deadline - $(date +%s)))
    [ "$left" -gt 0 ] || break
    logfile="$build/logs/$name.$round.log"
    status=0
    # shellcheck disable=SC2086
    (cd "$work/$name/run" && exec env TMPDIR="$work/$name/tmp" $env "$bin" -max_total_time="$left" \
      -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      $flags "${extra[@]}" "$corpus") >"$logfile" 2>&1 || status=$?
    total=$((total + $(sed -n 's/^stat::number_of_executed_units: *//p' "$logfile" | tail -n 1 | grep . || echo 0)))
    round=$((round + 1))
    [ "$status" -ne 0 ] || break
    findings=$((findings + 1))
    {
      printf '%s: exit %s, log %s\n' "$name" "$status" "$logfile"
      grep -a -E 'ERROR|runtime error|mismatch|fuzz:|SUMMARY|Test unit written' "$logfile" | head -n 12 || true
    } >>"$build/logs/$name.findings"
    [ "$findings" -lt "$max_findings" ] || break
  done
  local cov ft files
  cov="$(cat "$build/logs/$name".*.log 2>/dev/null | grep -a -o 'cov: [0-9]*' | tail -n 1 | cut -d' ' -f2 || true)"
  ft="$(cat "$build/logs/$name".*.log 2>/dev/null | grep -a -o 'ft: [0-9]*' | tail -n 1 | cut -d' ' -f2 || true)"
  # libFuzzer's corpus (the folder also keeps the inputs it has since replaced)
  files="$(cat "$build/logs/$name".*.log 2>/dev/null | grep -a -o 'corp: [0-9]*' | tail -n 1 | cut -d' ' -f2 || true)"
  printf '%s %s %s %s %s %s\n' "$name" "$total" "${cov:-?}" "${ft:-?}" "${files:-?}" "$findings" >"$work/$name.result"
}

# At most $slots runs at once.
start_limited() {
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  "$@" &
  pids+=("$!")
}

if [ "$mode" = merge ]; then
  log "merging the kept corpora into $seeds"
  failed=0
  for r in "${runs[@]}"; do
    IFS='|' read -r name target env flags <<<"$r"
    merge_one "$name" "$target" "$env" "$flags" || failed=1
  done
  exit "$failed"
fi

names=()
for r in "${runs[@]}"; do names+=("${r%%|*}"); done
log "fuzzing ${names[*]} for ${seconds}s each, $slots at a time"
for r in "${runs[@]}"; do
  IFS='|' read -r name target env flags <<<"$r"
  start_limited fuzz_one "$name" "$target" "$env" "$flags"
done
for p in "${pids[@]}"; do wait "$p" || true; done
pids=()

failed=0
{
  printf '%-12s %12s %8s %9s %8s %s\n' target runs edges features corpus findings
  for name in "${names[@]}"; do
    if [ ! -f "$work/$name.result" ]; then
      printf '%-12s did not report\n' "$name"
      failed=1
      continue
    fi
    read -r _ total cov ft files findings <"$work/$name.result"
    printf '%-12s %12s %8s %9s %8s %s\n' "$name" "$total" "$cov" "$ft" "$files" "$findings"
    [ "$findings" -eq 0 ] || failed=1
  done
} | tee "$build/summary.txt" >&2
for name in "${names[@]}"; do
  if [ -s "$build/logs/$name.findings" ]; then cat "$build/logs/$name.findings" >&2; failed=1; fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a problem; reproduce with $build/bin/<target>_fuzz <artifact>" >&2
  exit 1
fi
