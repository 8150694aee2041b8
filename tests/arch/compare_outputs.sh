#!/bin/sh
# The same jobs through two builds of velmora on the same inputs, every output
# file compared byte for byte: the x86-64 build's and another architecture's
# (the arm64 build under qemu-user). The inputs are made once, by ffmpeg and
# by the first binary's demo: a panning picture with a slanted carrier that
# drifts, in 8 and 10 bits, woven interlaced with the carrier stepping between
# the fields, and the demo's RGB PNG.
#
#   compare_outputs.sh REFERENCE_VELMORA OTHER_VELMORA WORK_DIR
#
# OTHER_VELMORA may be a script that runs the binary under an emulator.
set -eu
ref="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
other="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="$3"
rm -rf "$work"
mkdir -p "$work/in" "$work/ref" "$work/other"
in="$work/in"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
carrier="lum='clip(lum(X,Y)+5*sin(0.61*X+0.23*Y+0.004*N*X),0,255)':cb='cb(X,Y)':cr='cr(X,Y)'"
ff -f lavfi -i "testsrc2=s=352x288:r=25:d=0.4" -vf "geq=$carrier,format=yuv420p" \
  -f yuv4mpegpipe "$in/clip.y4m"
ff -i "$in/clip.y4m" -vf format=yuv420p10le -strict -1 -f yuv4mpegpipe "$in/clip10.y4m"
# Woven fields: the carrier's phase steps by half a cycle from one field to the other.
woven="lum='clip(lum(X,Y)+5*sin(0.5*X+0.3*Y+3.14159*mod(Y,2)),0,255)':cb='cb(X,Y)':cr='cr(X,Y)'"
ff -f lavfi -i "testsrc2=s=320x240:r=25:d=0.24" -vf "geq=$woven,format=yuv422p,setfield=tff" \
  -f yuv4mpegpipe "$in/woven.y4m"
"$ref" demo --out "$in/demo" --width 320 --height 240 >/dev/null
png="$in/demo/before.png"

# One job: its name, then the arguments with OUT for the output folder.
jobs="$work/jobs"
cat >"$jobs" <<JOBS
detect|detect $in/clip.y4m --json
detect-fields|detect $in/woven.y4m --json
auto|process --auto $in/clip.y4m OUT/auto.y4m --report OUT/auto.json --quiet
auto-csv|process --auto $in/clip.y4m OUT/auto2.y4m --report OUT/auto.csv --quiet
auto-local|process --auto --fit local $in/clip.y4m OUT/local.y4m --quiet
auto-whole-notrack|process --auto --fit whole --no-track $in/clip.y4m OUT/whole.y4m --quiet
auto-10bit|process --auto $in/clip10.y4m OUT/auto10.y4m --quiet
auto-fields|process --auto --fields on $in/woven.y4m OUT/fields.y4m --quiet
auto-png|process --auto $png OUT/auto.png --quiet
sliders|process --hfreq 12800 --vfreq 4800 $in/clip.y4m OUT/sliders.y4m --quiet
per-block|process --hfreq 12800 --vfreq 4800 --per-block $in/clip.y4m OUT/block.y4m --quiet
exact|process --hfreq 12800 --vfreq 4800 --exact $in/clip.y4m OUT/exact.y4m --quiet
exact-per-block|process --hfreq 12800 --vfreq 4800 --exact --per-block $in/clip.y4m OUT/exactblock.y4m --quiet
exact-cb|process --channel cb --hfreq -3000 --vfreq 9000 --exact $in/clip10.y4m OUT/exactcb.y4m --quiet
view-period|view period $png OUT/period.png --hfreq 12800 --vfreq 4800
view-spectrum|view spectrum $png OUT/spectrum.png --sensitivity 10 --show-phase
view-spectrum-y4m|view spectrum $in/clip.y4m OUT/spectrum.y4m --quadrant 1
view-removed|view removed $in/clip.y4m OUT/removed.y4m --hfreq 12800 --vfreq 4800
demo|demo --out OUT/demo --width 320 --height 240
JOBS

failed=0
compared=0
while IFS='|' read -r name args; do
  for side in ref other; do
    bin="$ref"
    [ "$side" = other ] && bin="$other"
    out="$work/$side/$name"
    mkdir -p "$out"
    # Each job runs in its own folder (OUT is "."), so the names it writes
    # into reports are the same on both sides.
    # shellcheck disable=SC2086
    set -- $(printf '%s' "$args" | sed "s#OUT#.#g")
    if ! (cd "$out" && "$bin" "$@" >stdout 2>stderr); then
      echo "FAIL $name ($side): $(head -c 400 "$out/stderr")"
      failed=1
    fi
  done
  for f in $(cd "$work/ref/$name" && find . -type f ! -name stderr | sort); do
    compared=$((compared + 1))
    if ! cmp -s "$work/ref/$name/$f" "$work/other/$name/$f"; then
      echo "DIFFERS $name: $f"
      failed=1
    fi
  done
done <"$jobs"
echo "$compared files compared"
[ "$compared" -gt 20 ] || { echo "too few outputs"; exit 1; }
exit $failed
