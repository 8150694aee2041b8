#!/usr/bin/env bash
# Remakes the hostile corpus of the command line's regression table
# (tests/cli/errors_test.cpp, Hostile cases) and the fuzzers' seeds. Needs
# ffmpeg (with libx264) and python3. Each file is small and stands for a case
# where the size a header states, a damaged picture or a container's habits
# once cost memory, frames or the right file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ff() { ffmpeg -nostdin -v error -y "$@"; }

# A Y4M header asking for 8192x8192 16-bit 4:4:4 frames (384 MiB), 4.6 KB of data.
python3 -c "
import sys
sys.stdout.buffer.write(b'YUV4MPEG2 W8192 H8192 F25:1 C444p16\nFRAME\n' + bytes(range(256)) * 18)
" > y4m_8192_444p16_4k6.y4m
# One flat 8192x8192 FFV1 frame in 17 KB; one 12000x12000 in 34 KB (too large).
ff -f lavfi -i color=gray:s=8192x8192 -frames:v 1 -c:v ffv1 -pix_fmt yuv420p -fflags +bitexact ffv1_8192.mkv
ff -f lavfi -i color=gray:s=12000x12000 -frames:v 1 -c:v ffv1 -pix_fmt yuv420p -fflags +bitexact ffv1_12000.mkv
# An 8192x8192 8-bit grey PNG at deflate's best ratio: 65 KB.
python3 -c "
import struct, sys, zlib
w = h = 8192
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
ihdr = struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)
sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
    chunk(b'IDAT', zlib.compress(bytes((w + 1) * h), 9)) + chunk(b'IEND', b''))
" > png_8192_gray.png
# Three MJPEG frames in AVI, the first two with their JPEG start wiped.
ff -f lavfi -i testsrc=s=64x48:d=0.12:r=25 -c:v mjpeg -fflags +bitexact mjpeg.tmp.avi
python3 -c "
d = bytearray(open('mjpeg.tmp.avi', 'rb').read())
soi = [i for i in range(len(d) - 1) if d[i] == 0xff and d[i + 1] == 0xd8]
for k in range(2):
    d[soi[k]:soi[k] + 400] = bytes(400)
open('mjpeg_2of3_broken.avi', 'wb').write(d)
"
rm mjpeg.tmp.avi
# H.264 that goes from 16x16 to 4096x2160 after two frames.
ff -f lavfi -i color=red:s=16x16:d=0.08:r=25 -c:v libx264 -pix_fmt yuv420p -fflags +bitexact a.tmp.h264
ff -f lavfi -i color=blue:s=4096x2160:d=0.04:r=25 -c:v libx264 -pix_fmt yuv420p -fflags +bitexact b.tmp.h264
cat a.tmp.h264 b.tmp.h264 > h264_16_to_4096.h264
rm a.tmp.h264 b.tmp.h264
# HuffYUV AVI and FFV1 Matroska of 25 frames, cut at 45 % of their bytes.
ff -f lavfi -i testsrc=s=32x24:d=1:r=25 -c:v huffyuv -fflags +bitexact full.tmp.avi
ff -f lavfi -i testsrc=s=32x24:d=1:r=25 -c:v ffv1 -fflags +bitexact full.tmp.mkv
for x in avi mkv; do
  head -c $(( $(stat -c %s full.tmp.$x) * 45 / 100 )) full.tmp.$x > cut_45pc.$x
done
rm full.tmp.avi full.tmp.mkv
# A concat script naming another file.
printf 'ffconcat version 1.0\nfile cut_45pc.mkv\n' > refers_to_another.ffconcat
ls -l
