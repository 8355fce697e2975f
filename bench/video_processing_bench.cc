// Video frames and preprocessing, per 1280 x 720 frame on one core. Each of
// our operations runs beside libyuv called directly on the same buffers (and
// libswscale for scaling), so the figures read as ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "media/video_processing/content_analysis.h"
#include "media/video_processing/deflickering.h"
#include "media/video_processing/denoising.h"
#include "media/video_processing/frame_preprocessor.h"
#include "media/video_processing/scaler.h"
#include "media/video_processing/video_processing_module.h"
#include "media/video_processing/video_util.h"

namespace {

using namespace KovraRTC;

// Both sides are even, so a chroma plane is exactly 640 x 360. A painted picture holds 921,600
// luma bytes and twice 230,400 chroma bytes, 1,382,400 in all.
constexpr int kW = 1280, kH = 720;
// Half the source in each direction, so the 16:9 shape is kept and a plain scale needs no
// cropping.
constexpr int kDstW = 640, kDstH = 360;

// A moving, textured picture: a diagonal ramp with a checker pattern.
void Paint(I420VideoFrame* f, int phase) {
  // The strides equal the plane widths. The index arithmetic below and the strides passed to
  // libyuv and libswscale rely on there being no padding.
  f->CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
  // The checker squares are 16 pixels wide and flip bit 5 of the ramp: at x = 16, y = 0, phase 0
  // the ramp gives 16 and the odd square makes it 48. The phase moves the ramp only; the squares
  // stay put.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      f->buffer(kYPlane)[y * kW + x] =
          static_cast<uint8_t>(((x + y + phase) & 255) ^ (((x >> 4) + (y >> 4)) & 1 ? 0x20 : 0));
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      // The product is taken before the division, so row y starts at y * 640. The mask keeps the
      // values between 64 and 191.
      f->buffer(kUPlane)[y * kW / 2 + x] = static_cast<uint8_t>(64 + (x & 127));
      f->buffer(kVPlane)[y * kW / 2 + x] = static_cast<uint8_t>(64 + (y & 127));
    }
}

// Makes the packed source for the conversion benchmarks by converting a painted frame out of I420.
// The buffer has two bytes a pixel, 1,843,200, which YUY2 fills exactly; NV12 needs only 1,382,400
// and leaves the tail at zero.
std::vector<uint8_t> Packed(VideoType type) {
  I420VideoFrame f;
  Paint(&f, 0);
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 2);
  ConvertFromI420(f, type, 0, out.data());
  return out;
}

void BM_NV12ToI420_Ours(benchmark::State& state) {
  const std::vector<uint8_t> src = Packed(kNV12);
  I420VideoFrame dst;
  dst.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
  for (auto _ : state) {
    // The size given is that of an NV12 picture, 1,382,400 bytes, not src.size(), because the
    // vector is longer than the picture.
    benchmark::DoNotOptimize(
        ConvertToI420(kNV12, src.data(), 0, 0, kW, kH, kW * kH * 3 / 2, kRotateNone, &dst));
  }
}
BENCHMARK(BM_NV12ToI420_Ours);

void BM_NV12ToI420_Libyuv(benchmark::State& state) {
  const std::vector<uint8_t> src = Packed(kNV12);
  I420VideoFrame dst;
  dst.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
  for (auto _ : state) {
    // The interleaved UV plane follows the luma at offset 921,600. Its stride is the full kW
    // because a row holds 640 pairs of U and V.
    benchmark::DoNotOptimize(libyuv::NV12ToI420(
        src.data(), kW, src.data() + kW * kH, kW, dst.buffer(kYPlane), kW, dst.buffer(kUPlane),
        kW / 2, dst.buffer(kVPlane), kW / 2, kW, kH));
  }
}
BENCHMARK(BM_NV12ToI420_Libyuv);

void BM_YUY2ToI420_Ours(benchmark::State& state) {
  const std::vector<uint8_t> src = Packed(kYUY2);
  I420VideoFrame dst;
  dst.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
  for (auto _ : state) {
    // Here the vector's size is exactly one YUY2 picture, so it can be passed as it is.
    benchmark::DoNotOptimize(
        ConvertToI420(kYUY2, src.data(), 0, 0, kW, kH, src.size(), kRotateNone, &dst));
  }
}
BENCHMARK(BM_YUY2ToI420_Ours);

void BM_YUY2ToI420_Libyuv(benchmark::State& state) {
  const std::vector<uint8_t> src = Packed(kYUY2);
  I420VideoFrame dst;
  dst.CreateEmptyFrame(kW, kH, kW, kW / 2, kW / 2);
  for (auto _ : state) {
    // YUY2 stores two bytes a pixel in a single plane, hence a source stride of 2,560 bytes.
    benchmark::DoNotOptimize(libyuv::YUY2ToI420(src.data(), kW * 2, dst.buffer(kYPlane), kW,
                                                dst.buffer(kUPlane), kW / 2, dst.buffer(kVPlane),
                                                kW / 2, kW, kH));
  }
}
BENCHMARK(BM_YUY2ToI420_Libyuv);

void BM_I420ToARGB_Ours(benchmark::State& state) {
  I420VideoFrame src;
  Paint(&src, 0);
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFromI420(src, kARGB, 0, dst.data()));
}
BENCHMARK(BM_I420ToARGB_Ours);

void BM_I420ToARGB_Libyuv(benchmark::State& state) {
  I420VideoFrame src;
  Paint(&src, 0);
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::I420ToARGB(src.buffer(kYPlane), kW, src.buffer(kUPlane),
                                                kW / 2, src.buffer(kVPlane), kW / 2, dst.data(),
                                                kW * 4, kW, kH));
  }
}
BENCHMARK(BM_I420ToARGB_Libyuv);

void BM_ScaleTo640x360_Ours(benchmark::State& state) {
  I420VideoFrame src, dst;
  Paint(&src, 0);
  Scaler scaler;
  // Configured once outside the loop, so the setup is not timed. dst gets no planes here, so
  // whatever sizing it needs falls into the first timed call.
  scaler.Set(kW, kH, kDstW, kDstH, kI420, kI420, kScaleBilinear);
  for (auto _ : state) benchmark::DoNotOptimize(scaler.Scale(src, &dst));
}
BENCHMARK(BM_ScaleTo640x360_Ours);

void BM_ScaleTo640x360_Libyuv(benchmark::State& state) {
  I420VideoFrame src, dst;
  Paint(&src, 0);
  // libyuv writes through bare plane pointers, so the destination must be allocated before the
  // loop.
  dst.CreateEmptyFrame(kDstW, kDstH, kDstW, kDstW / 2, kDstW / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::I420Scale(
        src.buffer(kYPlane), kW, src.buffer(kUPlane), kW / 2, src.buffer(kVPlane), kW / 2, kW, kH,
        dst.buffer(kYPlane), kDstW, dst.buffer(kUPlane), kDstW / 2, dst.buffer(kVPlane),
        kDstW / 2, kDstW, kDstH, libyuv::kFilterBilinear));
  }
}
BENCHMARK(BM_ScaleTo640x360_Libyuv);

void BM_ScaleTo640x360_Swscale(benchmark::State& state) {
  I420VideoFrame src, dst;
  Paint(&src, 0);
  dst.CreateEmptyFrame(kDstW, kDstH, kDstW, kDstW / 2, kDstW / 2);
  // The context is built once, since creating it costs far more than reusing it, and it is a C
  // object that has to be freed by hand after the loop.
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kDstW, kDstH, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  // The plane pointers are taken once. They stay valid because neither frame is reallocated while
  // the loop runs.
  const uint8_t* src_planes[3] = {src.buffer(kYPlane), src.buffer(kUPlane), src.buffer(kVPlane)};
  const int src_strides[3] = {kW, kW / 2, kW / 2};
  uint8_t* dst_planes[3] = {dst.buffer(kYPlane), dst.buffer(kUPlane), dst.buffer(kVPlane)};
  const int dst_strides[3] = {kDstW, kDstW / 2, kDstW / 2};
  for (auto _ : state)
    benchmark::DoNotOptimize(sws_scale(ctx, src_planes, src_strides, 0, kH, dst_planes, dst_strides));
  sws_freeContext(ctx);
}
BENCHMARK(BM_ScaleTo640x360_Swscale);

void BM_PreprocessRotate90To640x360_Ours(benchmark::State& state) {
  I420VideoFrame src;
  Paint(&src, 0);
  VPMFramePreprocessor pre;
  // The loop offers frames far faster than the 30 a second set below, so dropping frames by rate
  // would distort the time per frame.
  pre.EnableTemporalDecimation(false);
  pre.SetTargetResolution(kDstW, kDstH, 30);
  for (auto _ : state) {
    I420VideoFrame* out = nullptr;
    benchmark::DoNotOptimize(pre.PreprocessFrame(src, &out, 90, kDstW, kDstH));
  }
}
BENCHMARK(BM_PreprocessRotate90To640x360_Ours);

// The same picture work done by hand: turn the centred 404-wide strip, then
// scale.
void BM_PreprocessRotate90To640x360_Libyuv(benchmark::State& state) {
  I420VideoFrame src, turned, dst;
  Paint(&src, 0);
  // A 90 degree turn makes the strip's width the picture's height, and 720 x 360 / 640 = 405 keeps
  // 16:9; 404 is the even value below it. The offset is 2 * (875 / 4) = 436: being even, it maps
  // to whole chroma column 218, and 436 + 404 stays inside the 1,280 columns.
  const int strip = 404, cx = 2 * ((kW - 405) / 4);
  // The turn swaps the sides: 404 x 720 becomes 720 x 404, so the luma stride is kH.
  turned.CreateEmptyFrame(kH, strip, kH, kH / 2, kH / 2);
  dst.CreateEmptyFrame(kDstW, kDstH, kDstW, kDstW / 2, kDstW / 2);
  for (auto _ : state) {
    // The size passed is that of the strip before the turn. Only the start pointers move to the
    // strip; the source strides remain those of the full frame.
    libyuv::I420Rotate(src.buffer(kYPlane) + cx, kW, src.buffer(kUPlane) + cx / 2, kW / 2,
                       src.buffer(kVPlane) + cx / 2, kW / 2, turned.buffer(kYPlane), kH,
                       turned.buffer(kUPlane), kH / 2, turned.buffer(kVPlane), kH / 2, strip, kH,
                       libyuv::kRotate90);
    benchmark::DoNotOptimize(libyuv::I420Scale(
        turned.buffer(kYPlane), kH, turned.buffer(kUPlane), kH / 2, turned.buffer(kVPlane), kH / 2,
        kH, strip, dst.buffer(kYPlane), kDstW, dst.buffer(kUPlane), kDstW / 2,
        dst.buffer(kVPlane), kDstW / 2, kDstW, kDstH, libyuv::kFilterBilinear));
  }
}
BENCHMARK(BM_PreprocessRotate90To640x360_Libyuv);

void BM_FrameStats(benchmark::State& state) {
  I420VideoFrame src;
  Paint(&src, 0);
  VideoProcessingModule::FrameStats stats;
  for (auto _ : state) benchmark::DoNotOptimize(VideoProcessingModule::GetFrameStats(&stats, src));
}
BENCHMARK(BM_FrameStats);

void BM_ContentAnalysis(benchmark::State& state) {
  I420VideoFrame a, b;
  Paint(&a, 0);
  // A phase of 3 shifts the ramp, so consecutive frames differ and the analysis sees change over
  // time.
  Paint(&b, 3);
  VPMContentAnalysis ca(true);
  int i = 0;
  // The counter is raised before the test, so the order is a, b, a, b.
  for (auto _ : state) benchmark::DoNotOptimize(ca.ComputeContentMetrics(++i & 1 ? a : b));
}
BENCHMARK(BM_ContentAnalysis);

// Statistics plus deflickering of a 10 Hz flicker at 30 frames a second,
// correcting every frame (the 1.4 MB copy that restores the frame is
// included).
void BM_Deflicker(benchmark::State& state) {
  // Three brightness levels repeated at 30 frames a second give the 10 Hz period.
  I420VideoFrame base[3], work;
  for (int p = 0; p < 3; ++p) {
    Paint(&base[p], 0);
    // The shifts come out as 0, 17 and -17, since 20 * sin(120 degrees) is 17.3.
    const int shift = static_cast<int>(std::lround(20 * std::sin(2 * M_PI * p / 3)));
    VideoProcessingModule::Brighten(&base[p], shift);
  }
  VPMDeflickering deflicker;
  VideoProcessingModule::FrameStats stats;
  // One frame lasts 3,000 ticks, which at 30 frames a second means a 90 kHz clock. The value runs
  // on from the warm-up into the timed loop, so time never jumps back.
  uint32_t ts = 3000;
  int i = 0;
  // These 40 untimed frames give the deflickering a history before the timing starts.
  for (int warm = 0; warm < 40; ++warm, ts += 3000) {
    work.CopyFrame(base[warm % 3]);
    work.set_timestamp(ts);
    VideoProcessingModule::GetFrameStats(&stats, work);
    deflicker.ProcessFrame(&work, &stats);
  }
  int corrected = 0;
  for (auto _ : state) {
    // ProcessFrame works on the frame it is handed, so each pass starts from a fresh copy and the
    // base pictures keep their flicker.
    work.CopyFrame(base[i++ % 3]);
    work.set_timestamp(ts);
    ts += 3000;
    // The statistics must describe this very frame, so they are taken after the copy and before
    // ProcessFrame reads them.
    VideoProcessingModule::GetFrameStats(&stats, work);
    deflicker.ProcessFrame(&work, &stats);
    // A frame counts as corrected when its statistics are no longer valid after ProcessFrame.
    corrected += !VideoProcessingModule::ValidFrameStats(stats);
  }
  // Averaged over the iterations, so 1 means that every timed frame was corrected.
  state.counters["corrected"] = benchmark::Counter(corrected, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Deflicker);

void BM_FrameCopy(benchmark::State& state) {
  I420VideoFrame src, work;
  Paint(&src, 0);
  // The same copy is part of each BM_Deflicker pass, so this figure can be subtracted from that
  // one.
  for (auto _ : state) benchmark::DoNotOptimize(work.CopyFrame(src));
}
BENCHMARK(BM_FrameCopy);

void BM_Denoise(benchmark::State& state) {
  I420VideoFrame src;
  Paint(&src, 0);
  VPMDenoising denoise;
  // The source is not repainted between passes, so any change one pass makes to it is the input of
  // the next.
  for (auto _ : state) benchmark::DoNotOptimize(denoise.ProcessFrame(&src));
}
BENCHMARK(BM_Denoise);

}  // namespace

BENCHMARK_MAIN();
