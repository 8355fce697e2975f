#!/usr/bin/env bash
# Makes the video processing tests' pictures and ffmpeg's own answers for
# them into the folder given (the tests call it once into a temporary
# folder). Every picture is one frame of ffmpeg's testsrc2 unless said.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
raw() { echo -f rawvideo -pix_fmt "$1" -s "$2"; }

# Sources, I420 (yuv420p). testsrc2 rounds to even sizes, so the odd one is
# scaled from an even one.
for s in 640x480 176x144 1280x720 2560x1440 32x32; do
  ff -f lavfi -i "testsrc2=size=$s:rate=30" -frames:v 1 -pix_fmt yuv420p -f rawvideo "src_$s.yuv"
done
ff -f lavfi -i "testsrc2=size=642x482:rate=30" -frames:v 1 -vf scale=641:481 -pix_fmt yuv420p \
  -f rawvideo src_641x481.yuv
ff -f lavfi -i "testsrc2=size=34x34:rate=30" -frames:v 1 -vf scale=33:33 -pix_fmt yuv420p \
  -f rawvideo src_33x33.yuv

# Packed and semi-planar forms of the 640x480 picture (made by ffmpeg from
# testsrc2 directly) and ffmpeg's conversion of each back to yuv420p.
for fmt in nv12 nv21 yuyv422 uyvy422; do
  ff -f lavfi -i "testsrc2=size=640x480:rate=30" -frames:v 1 -pix_fmt "$fmt" -f rawvideo "in_$fmt.raw"
  ff $(raw "$fmt" 640x480) -i "in_$fmt.raw" -pix_fmt yuv420p -f rawvideo "ff_${fmt}_to_i420.yuv"
done
# RGB with nearest chroma, as libyuv upsamples. (On odd widths ffmpeg's
# nearest-neighbour chroma scale factor is not one half, so its picks differ
# at colour edges; the RGB comparisons use even sizes.)
for s in 640x480 176x144; do
  for f in bgra bgr24 rgb565le; do
    ff $(raw yuv420p $s) -i "src_$s.yuv" -sws_flags neighbor+accurate_rnd+full_chroma_inp \
      -pix_fmt $f -f rawvideo "ff_${s}_$f.raw"
  done
done
for s in 640x480 641x481; do
  ff $(raw yuv420p $s) -i "src_$s.yuv" -vf vflip -f rawvideo "ff_${s}_vflip.yuv"
  ff $(raw yuv420p $s) -i "src_$s.yuv" -vf hflip -f rawvideo "ff_${s}_hflip.yuv"
done

# A JPEG and ffmpeg's own decode of it (full-range 4:2:0 samples as stored).
ff -f lavfi -i "testsrc2=size=640x480:rate=30" -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg -q:v 2 in.jpg
ff -i in.jpg -pix_fmt yuvj420p -f rawvideo ff_jpeg_decoded.yuv

# Noisy and blurred versions for the metrics.
ff $(raw yuv420p 640x480) -i src_640x480.yuv -vf "noise=alls=4:allf=t,format=yuv420p" -f rawvideo noisy_640x480.yuv
ff $(raw yuv420p 640x480) -i src_640x480.yuv -vf "noise=alls=20:allf=t,format=yuv420p" -f rawvideo very_noisy_640x480.yuv
ff $(raw yuv420p 640x480) -i src_640x480.yuv -vf "gblur=sigma=1.5,format=yuv420p" -f rawvideo blurred_640x480.yuv

# Preprocessing answers for a 640x480 frame.
p() { ff $(raw yuv420p 640x480) -i src_640x480.yuv -vf "$1" -pix_fmt yuv420p -f rawvideo "$2"; }
p "crop=272:480:184:0" pre_crop_272x480.yuv
p "crop=360:480:140:0,transpose=clock" pre_rot90_480x360.yuv
p "crop=360:480:140:0,transpose=cclock" pre_rot270_480x360.yuv
p "hflip,vflip" pre_rot180_640x480.yuv
p "crop=272:480:184:0,scale=360:640:flags=bilinear" pre_scaled_360x640.yuv
p "crop=360:480:140:0,transpose=clock,scale=640:360:flags=bilinear" pre_rot90_scaled_640x360.yuv

# Flicker: mains at 100 Hz seen at 30 frames a second aliases to 10 Hz.
ff -f lavfi -i "testsrc2=size=320x240:rate=30" -frames:v 120 \
  -vf "eq=brightness='0.08*sin(2*PI*10*t)':eval=frame,format=yuv420p" -f rawvideo flicker_320x240.yuv
ff -f lavfi -i "testsrc2=size=320x240:rate=30" -frames:v 90 -pix_fmt yuv420p -f rawvideo steady_320x240.yuv

# Static grey with Gaussian noise (sigma 4), and the clean grey.
/usr/bin/python3 - <<'PY'
import numpy as np
rng = np.random.default_rng(7)
w, h, frames = 176, 144, 20
clean = np.full(w * h * 3 // 2, 128, np.uint8)
clean.tofile("grey_176x144.yuv")
with open("noisy_grey_176x144.yuv", "wb") as f:
    for _ in range(frames):
        frame = clean.astype(np.float64)
        frame[: w * h] += rng.normal(0.0, 4.0, w * h)
        np.clip(np.rint(frame), 0, 255).astype(np.uint8).tofile(f)
PY
