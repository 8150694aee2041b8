#!/usr/bin/env bash
# Builds the libFuzzer targets (in build/fuzz, when anything changed) and runs
# every target for the given number of seconds, all at once, each on a copy of
# its seed corpus in a temporary folder (the repository's corpus never grows).
# Fails when any run reports a crash, a sanitizer finding, a leak, a timeout,
# an out-of-memory or a mismatch; the failing input is kept in
# build/fuzz/artifacts/ and the log in build/fuzz/logs/.
#
#   tests/fuzz/run.sh [seconds] [target...]      targets: frame kernels y4m png media cli
#                                                (0 seconds: nothing is run)
#
# frame and kernels run once per instruction-set level the processor has
# (VELMORA_CPU=sse2, avx2), comparing the dispatched kernels with the scalar
# references. VELMORA_FUZZ_BUILD_DIR overrides the build folder. To replay a
# failing frame input with its geometry printed:
#   VELMORA_FUZZ_TRACE=1 VELMORA_CPU=avx2 build/fuzz/bin/frame_fuzz build/fuzz/artifacts/<file>
set -euo pipefail

seconds="${1:-60}"
shift || true
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fuzzdir="$here/tests/fuzz"
build="${VELMORA_FUZZ_BUILD_DIR:-$here/build/fuzz}"
jobs="$(nproc 2>/dev/null || echo 2)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(frame kernels y4m png media cli); fi

log() { printf '==> %s\n' "$*" >&2; }

case "$seconds" in
  '' | *[!0-9]*) echo "usage: tests/fuzz/run.sh [seconds] [target...]" >&2; exit 2 ;;
esac

# libFuzzer reads -max_total_time=0 as "no limit": 0 seconds means no fuzzing.
if [ "$seconds" -eq 0 ]; then
  log "fuzzing skipped (0 seconds)"
  exit 0
fi

log "building the fuzzers in $build"
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$fuzzdir" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { tail -n 60 "$build/build.log" >&2; exit 1; }

levels=(sse2)
if grep -qw avx2 /proc/cpuinfo 2>/dev/null && grep -qw bmi2 /proc/cpuinfo 2>/dev/null; then levels+=(avx2); fi

mkdir -p "$build/artifacts" "$build/logs"
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz.XXXXXX")"
pids=()
names=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start <name> <target> <env> <extra libFuzzer flags...>
start() {
  local name="$1" target="$2" env="$3"
  shift 3
  local bin="$build/bin/${target}_fuzz"
  [ -x "$bin" ] || { echo "no fuzzer $bin" >&2; exit 1; }
  local corpus="$work/$name/corpus"
  mkdir -p "$corpus" "$work/$name/run" "$work/$name/tmp"
  if [ -d "$fuzzdir/corpus/$target" ]; then cp -R "$fuzzdir/corpus/$target/." "$corpus/"; fi
  local flags=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$name-" "$@")
  if [ -f "$fuzzdir/$target.dict" ]; then flags+=(-dict="$fuzzdir/$target.dict"); fi
  (
    cd "$work/$name/run"
    # shellcheck disable=SC2086
    exec env TMPDIR="$work/$name/tmp" $env "$bin" "${flags[@]}" "$corpus"
  ) >"$build/logs/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
}

for t in "${targets[@]}"; do
  case "$t" in
    frame | kernels)
      for l in "${levels[@]}"; do start "$t-$l" "$t" "VELMORA_CPU=$l" -max_len=8192; done
      ;;
    # One allocation above 600 MB is a finding for the readers: the largest
    # frame they accept is 384 MB (2^26 pixels of 4:4:4 at 16 bits).
    y4m) start y4m y4m "" -max_len=16384 -malloc_limit_mb=600 ;;
    png) start png png "" -max_len=16384 -malloc_limit_mb=600 ;;
    # Decoded containers hold one frame of up to 2^26 pixels, copied once.
    media) start media media "" -max_len=65536 -malloc_limit_mb=1600 ;;
    cli) start cli cli "" -max_len=1024 -malloc_limit_mb=600 -close_fd_mask=3 ;;
    *) echo "unknown fuzz target '$t' (frame kernels y4m png media cli)" >&2; exit 2 ;;
  esac
done
log "running ${names[*]} for ${seconds}s each"

failed=0
for i in "${!pids[@]}"; do
  name="${names[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  logfile="$build/logs/$name.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logfile" | tail -n 1)"
  cov="$(grep -a -o 'cov: [0-9]*' "$logfile" | tail -n 1 || true)"
  if [ "$status" -eq 0 ]; then
    printf '    %-14s ok   %s runs, %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}" >&2
  else
    failed=1
    printf '    %-14s FAILED (exit %s), log %s\n' "$name" "$status" "$logfile" >&2
    grep -a -E 'ERROR|runtime error|mismatch|fuzz:|SUMMARY|Test unit written' "$logfile" | head -n 20 >&2 || true
  fi
done
pids=()
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a problem; reproduce with $build/bin/<target>_fuzz <artifact>" >&2
  exit 1
fi
