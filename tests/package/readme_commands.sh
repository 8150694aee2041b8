#!/usr/bin/env bash
# Runs every ffmpeg, melt, GStreamer and pipe command of the code blocks of
# README.md and cli/README.md, as a user copies it, on a small capture (capture.mkv: 4:2:0 video
# with a slanted carrier, PCM audio, a subtitle stream; capture.y4m: the same
# video), and checks that each writes what the text beside it says:
#   ffmpeg -vf frei0r ...  FFV1 4:2:0, audio and subtitles copied unchanged
#   the pipe               FFV1, audio and subtitles copied unchanged
#   melt                   FFV1 4:2:0 and 16-bit PCM audio
#   GStreamer              Y4M 4:2:0
# and that the filter (or the tool) changed the picture.
#   readme_commands.sh <velmora binary> <folder of velmora.so>
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
export FREI0R_PATH="$(cd "$2" && pwd)"
export PATH="$(dirname "$bin"):$PATH"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export GST_REGISTRY="$work/registry.bin"
fail=0
bad() { echo "readme command: $*" >&2; fail=1; }

# The commands: lines of the README's code blocks that run a host on capture.*.
mapfile -t commands < <(awk '/^```/{inblock=!inblock; next} inblock' "$top/README.md" "$top/cli/README.md" |
  grep -E '^(ffmpeg -i capture|melt capture|gst-launch-1.0 filesrc location=capture)')
[ "${#commands[@]}" -ge 7 ] || bad "only ${#commands[@]} commands found in the READMEs"

fix="$work/fixture"
mkdir -p "$fix"
printf '1\n00:00:00,000 --> 00:00:00,800\nbeat\n' >"$fix/sub.srt"
ffmpeg -nostdin -loglevel error -f lavfi \
  -i "testsrc2=size=320x240:rate=25,format=gray,geq=lum='p(X,Y)+5*sin(2*PI*(X*0.09+Y*0.063))',format=yuv420p" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -i "$fix/sub.srt" -t 1 \
  -map 0:v -map 1:a -map 2 -c:v ffv1 -c:a pcm_s16le -c:s srt "$fix/capture.mkv"
ffmpeg -nostdin -loglevel error -i "$fix/capture.mkv" -f yuv4mpegpipe "$fix/capture.y4m"

probe() { ffprobe -v error -show_entries "stream=$2" -select_streams "$3" -of csv=p=0 "$1" | head -n1; }
md5of() { ffmpeg -nostdin -loglevel error -i "$1" -map "$2" -f md5 - 2>/dev/null; }
in_video="$(md5of "$fix/capture.mkv" 0:v)"
in_audio="$(md5of "$fix/capture.mkv" 0:a)"

n=0
for cmd in "${commands[@]}"; do
  n=$((n + 1))
  dir="$work/run$n"
  mkdir -p "$dir"
  cp "$fix/capture.mkv" "$fix/capture.y4m" "$dir/"
  if ! (cd "$dir" && eval "$cmd" </dev/null >"$dir/log" 2>&1); then
    bad "fails: $cmd"$'\n'"$(tail -n 5 "$dir/log")"
    continue
  fi
  case "$cmd" in
    gst-launch-1.0*)
      out="$dir/clean.y4m"
      head -c 100 "$out" | head -n1 | grep -Eq ' C420' || bad "not Y4M 4:2:0: $(head -c 60 "$out" | head -n1) from: $cmd"
      ;;
    *)
      out="$dir/clean.mkv"
      [ "$(probe "$out" codec_name v:0)" = ffv1 ] || bad "video is not FFV1 from: $cmd"
      case "$cmd" in
        melt*)
          [ "$(probe "$out" pix_fmt v:0)" = yuv420p ] || bad "video is $(probe "$out" pix_fmt v:0), not 4:2:0, from: $cmd"
          [ "$(probe "$out" codec_name a:0)" = pcm_s16le ] || bad "audio is not 16-bit PCM from: $cmd"
          ;;
        *)
          [ "$(probe "$out" pix_fmt v:0)" = yuv420p ] || bad "video is $(probe "$out" pix_fmt v:0), not 4:2:0, from: $cmd"
          [ "$(md5of "$out" 0:a)" = "$in_audio" ] || bad "audio not copied unchanged by: $cmd"
          [ "$(probe "$out" codec_name s:0)" = subrip ] || bad "subtitles dropped by: $cmd"
          ;;
      esac
      ;;
  esac
  [ "$(md5of "$out" 0:v)" != "$in_video" ] || bad "the picture came out unchanged from: $cmd"
  echo "readme command ok: $cmd"
done
[ "$fail" = 0 ] || exit 1
echo "readme commands: $n run, each writes what README.md says"
