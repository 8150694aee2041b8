#!/usr/bin/env bash
# velmora.so beside Debian's frei0r `brightness` in ffmpeg at 1080p: the same
# raw RGBA clip (a moving test picture, kept off black and white so the carrier
# is not clipped, with a 3-level slanted carrier, made
# once into /dev/shm) through `-vf frei0r=...` and through `-vf null`, each run
# best of three; a filter's cost per frame is its run's time less the null
# run's, over the frames. velmora's figure once the carrier is known takes
# the difference between a long and a short run, which leaves out its search
# on the first frame (and ffmpeg's start-up).
#   bench/frei0r_ffmpeg.sh [frames (300)]     FREI0R_PATH defaults to build/native/frei0r-1
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
frames="${1:-300}"
short=50
export FREI0R_PATH="${FREI0R_PATH:-$top/build/native/frei0r-1}:/usr/lib/frei0r-1"
clip="$(mktemp /dev/shm/velmora-1080p-XXXXXX.rgba)"
trap 'rm -f "$clip"' EXIT
ffmpeg -nostdin -y -loglevel error -f lavfi \
  -i "testsrc2=size=1920x1080:rate=25,format=gray,geq=lum='24+0.8*lum(X,Y)+3*cos(0.6*X+0.35*Y+0.4*N)'" \
  -frames:v "$frames" -pix_fmt rgba -f rawvideo "$clip"

# best real time of three runs of `-vf $1` over the first $2 frames
run() {
  local best="" t
  for _ in 1 2 3; do
    t="$(ffmpeg -nostdin -hide_banner -benchmark -f rawvideo -pix_fmt rgba -s 1920x1080 -r 25 -i "$clip" \
      -frames:v "$2" -vf "$1" -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best="$t"; fi
  done
  echo "$best"
}
null_n="$(run null "$frames")" null_s="$(run null "$short")"
bright_n="$(run frei0r=filter_name=brightness:filter_params=0.6 "$frames")"
bright_s="$(run frei0r=filter_name=brightness:filter_params=0.6 "$short")"
vel_n="$(run frei0r=filter_name=velmora "$frames")" vel_s="$(run frei0r=filter_name=velmora "$short")"
awk -v n="$frames" -v s="$short" -v a="$null_n" -v as="$null_s" -v b="$bright_n" -v bs="$bright_s" \
    -v v="$vel_n" -v vs="$vel_s" 'BEGIN {
  bw = (b - a) / n * 1e3; vw = (v - a) / n * 1e3
  bk = ((b - bs) - (a - as)) / (n - s) * 1e3; vk = ((v - vs) - (a - as)) / (n - s) * 1e3
  printf "whole run of %d frames, ms per frame: brightness %.2f, velmora %.2f (%.2fx)\n", n, bw, vw, vw / bw
  printf "carrier known (frames %d..%d), ms per frame: brightness %.2f, velmora %.2f (%.2fx)\n", s, n, bk, vk, vk / bk
}'
