// VP8 over libvpx per 1280 x 720 frame (testsrc2, 1 Mbit/s, one thread):
// our encoder in both packet modes and our decoder, each beside libvpx
// called directly with the same configuration, flags and frames in the same
// run; the small-picture denoiser at 320 x 180.
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/denoiser/video_denoiser.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {
namespace {

// kFrames is one second of the 30 fps clip. The timed loops cycle through it by index modulo, so
// 300 encode iterations pass over it ten times and 600 decode iterations twenty times.
constexpr int kW = 1280, kH = 720, kFrames = 30;

// Runs ffmpeg once per size and keeps the result for the whole process, so callers may hold the
// returned reference. The slot is picked by width alone: 1280 goes to the first, any other width
// to the second, which leaves room for one small size besides the default.
const std::vector<std::vector<uint8_t>>& Pictures(int w = kW, int h = kH) {
  static std::vector<std::vector<uint8_t>> pictures[2];
  std::vector<std::vector<uint8_t>>& out = pictures[w == kW ? 0 : 1];
  if (!out.empty()) return out;
  // Packed I420 takes 12 bits per pixel: 1280 x 720 x 3 / 2 = 1382400 bytes.
  const size_t size = static_cast<size_t>(w) * h * 3 / 2;
  std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(w) +
                    "x" + std::to_string(h) + ":rate=30 -frames:v " + std::to_string(kFrames) +
                    " -f rawvideo -pix_fmt yuv420p -";
  FILE* p = popen(cmd.c_str(), "r");
  // One buffer takes each picture in turn and is copied into the list. A read shorter than a full
  // picture ends the loop, so a truncated last picture is dropped.
  std::vector<uint8_t> pic(size);
  while (p && std::fread(pic.data(), 1, size, p) == size) out.push_back(pic);
  if (p) pclose(p);
  return out;
}

// Splits a packed picture into its planes. For 1280 x 720, Y starts at 0, U at 921600 and V at
// 921600 + 230400 = 1152000, which is w * h * 5 / 4. Width and height must be even for these
// offsets to hold.
void ToFrame(const std::vector<uint8_t>& packed, int w, int h, uint32_t ts, I420VideoFrame* f) {
  const uint8_t* y = packed.data();
  f->CreateFrame(w * h, y, w * h / 4, y + w * h, w * h / 4, y + w * h * 5 / 4, w, h, w, w / 2, w / 2);
  f->set_timestamp(ts);
}

VideoCodec Settings() {
  VideoCodec c;
  // Must come before the assignments: every field not set below is then zero rather than
  // indeterminate.
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecVP8;
  c.width = kW;
  c.height = kH;
  c.startBitrate = 1000;
  c.maxBitrate = 1000;
  c.maxFramerate = 30;
  c.qpMax = 56;
  c.codecSpecific.VP8.numberOfTemporalLayers = 1;
  c.codecSpecific.VP8.resilience = kResilientStream;
  return c;
}

class Sink : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*,
                  uint32_t frame_number, int) override {
    bytes += image.length;
    last_frame = frame_number;
    // Only Stream() sets keep. The encode benchmarks leave it off, so no copy of the payload is
    // added to their timed calls.
    if (keep) frames.emplace_back(image.buffer, image.buffer + image.length);
    return 0;
  }
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
  size_t bytes = 0;
  // Stays 0 until a frame with a higher number arrives; the private mode loop reads 0 as nothing
  // to acknowledge yet.
  uint32_t last_frame = 0;
  bool keep = false;
  std::vector<std::vector<uint8_t>> frames;
};

// libvpx directly: the given configuration, controls and per-frame flags,
// output copied into one buffer as the wrapper does.
struct DirectEncoder {
  // Copies the configuration, so it does not depend on the wrapper instance it was read from.
  DirectEncoder(const vpx_codec_enc_cfg_t& cfg, int cpu, int max_intra, int denoise) : cfg_(cfg) {
    // With output partitions on, libvpx hands out each partition of a frame as its own packet,
    // which is why Encode has to join them.
    vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg_, VPX_CODEC_USE_OUTPUT_PARTITION);
    vpx_codec_control(&ctx, VP8E_SET_STATIC_THRESHOLD, 1);
    vpx_codec_control(&ctx, VP8E_SET_CPUUSED, cpu);
    // The value is a base-two logarithm: 0 means one token partition, so a frame arrives as the
    // first partition plus one more.
    vpx_codec_control(&ctx, VP8E_SET_TOKEN_PARTITIONS, 0);
    vpx_codec_control(&ctx, VP8E_SET_NOISE_SENSITIVITY, denoise);
    vpx_codec_control(&ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, max_intra);
    buffer.resize(kW * kH * 3 / 2);
  }
  ~DirectEncoder() { vpx_codec_destroy(&ctx); }
  // Returns the frame's size in bytes, or 0 if the encoder dropped the picture and gave no packet.
  size_t Encode(const std::vector<uint8_t>& pic, vpx_codec_pts_t pts, unsigned long duration, int flags) {
    vpx_image_t img;
    // Wraps the caller's memory without copying. Alignment 1 keeps the rows packed, with strides
    // 1280, 640 and 640 as in the ffmpeg output.
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(pic.data()));
    vpx_codec_encode(&ctx, &img, pts, duration, flags, VPX_DL_REALTIME);
    size_t n = 0;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      std::memcpy(buffer.data() + n, pkt->data.frame.buf, pkt->data.frame.sz);
      n += pkt->data.frame.sz;
      // The fragment flag is set on every partition but the last. With partitions of 900 and 3000
      // bytes, the first is copied to offset 0 and is flagged, the second to offset 900 and is
      // not, so the loop ends with n = 3900.
      if (!(pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT)) break;
    }
    return n;
  }
  vpx_codec_enc_cfg_t cfg_;
  vpx_codec_ctx_t ctx;
  std::vector<uint8_t> buffer;
};

// The pictures as frames, made before timing starts.
std::vector<std::unique_ptr<I420VideoFrame>> Frames() {
  std::vector<std::unique_ptr<I420VideoFrame>> frames;
  for (const auto& pic : Pictures()) {
    frames.emplace_back(new I420VideoFrame());
    ToFrame(pic, kW, kH, 0, frames.back().get());
  }
  return frames;
}

void BM_Vp8EncodeRtpMode(benchmark::State& state) {
  // This switch is global to the process and other benchmarks here turn it on, so each one sets
  // the value it needs before it creates an encoder.
  g_tv_fec = false;
  auto pics = Frames();
  VideoCodec codec = Settings();
  VP8EncoderImpl encoder;
  Sink sink;
  encoder.InitEncode(&codec, 1, 1200);
  encoder.RegisterEncodeCompleteCallback(&sink);
  uint32_t i = 0;
  for (auto _ : state) {
    I420VideoFrame& frame = *pics[i % pics.size()];
    // 3000 ticks of the 90 kHz clock are one frame at 30 fps. The timestamp follows i and not the
    // picture index, so it keeps rising when the clip wraps: frame 30 shows picture 0 again at
    // 90000.
    frame.set_timestamp(i * 3000);
    benchmark::DoNotOptimize(encoder.Encode(frame, nullptr, nullptr));
    ++i;
  }
  // Average bytes per frame scaled to 30 fps: 1250000 bytes over 300 frames give 10000000 bits in
  // 10 seconds, or 1000 kbit/s.
  state.counters["kbit/s"] = sink.bytes * 8.0 * 30 / 1000 / i;
}
// The iteration count is fixed so that the costly first key frame weighs the same here and in the
// libvpx run.
BENCHMARK(BM_Vp8EncodeRtpMode)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_LibvpxEncodeRtpConfig(benchmark::State& state) {
  g_tv_fec = false;
  const auto& pics = Pictures();
  VideoCodec codec = Settings();
  VP8EncoderImpl reference;  // only for its configuration
  reference.InitEncode(&codec, 1, 1200);
  // The reference encodes nothing; its settings are read as InitEncode left them.
  DirectEncoder direct(reference.config(), reference.cpu_speed(), reference.max_key_frame_size(), 0);
  uint32_t i = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // After the forced key frame, the golden and alternate references are never refreshed and keep
    // that key frame; only the last-frame reference moves on.
    const int flags = i == 0 ? VPX_EFLAG_FORCE_KF : (VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF);
    bytes += direct.Encode(pics[i % pics.size()], static_cast<vpx_codec_pts_t>(i) * 3000, 3000, flags);
    ++i;
  }
  state.counters["kbit/s"] = bytes * 8.0 * 30 / 1000 / i;
}
BENCHMARK(BM_LibvpxEncodeRtpConfig)->Unit(benchmark::kMillisecond)->Iterations(300);

// The private mode with one receiver acknowledging every frame at once.
void BM_Vp8EncodePrivateMode(benchmark::State& state) {
  g_tv_fec = true;
  auto pics = Frames();
  VideoCodec codec = Settings();
  SimulatedClock clock(1000000000000LL);
  // Declared before the encoder, so it is destroyed after the encoder that it gets registered
  // with.
  BcManager receiver(5, &clock);
  VP8EncoderImpl encoder(&clock);
  Sink sink;
  encoder.InitEncode(&codec, 1, 1200);
  encoder.RegisterEncodeCompleteCallback(&sink);
  encoder.RegisterBcManager(5, &receiver);
  uint32_t i = 0;
  for (auto _ : state) {
    I420VideoFrame& frame = *pics[i % pics.size()];
    frame.set_timestamp(i * 3000);
    // 100 ms apart: slower than any frame rate the encoder settles on, so
    // its frame limiter keeps every frame and both runs encode the same.
    clock.AdvanceTimeMilliseconds(100);
    benchmark::DoNotOptimize(encoder.Encode(frame, nullptr, nullptr));
    // Building and delivering the acknowledgement stays outside the measured time; the next Encode
    // call runs with it already received.
    state.PauseTiming();
    if (sink.last_frame > 0) {
      std::vector<uint8_t> payload = WriteGoodBadReport(sink.last_frame, {1}, {});
      // The fourth header byte carries the payload length, so a report has to stay below 256
      // bytes.
      std::vector<uint8_t> d = {0xAA, 0xAA, 8, static_cast<uint8_t>(payload.size()), 0};
      d.insert(d.end(), payload.begin(), payload.end());
      receiver.OnIncomingMessage(d.data(), static_cast<int>(d.size()));
    }
    state.ResumeTiming();
    ++i;
  }
  const unsigned long duration = encoder.main_bridge()->last_duration();
  // The rate uses the encoder's own frame duration in 90 kHz ticks, not the 100 ms clock steps. At
  // 6000 ticks (15 fps), 8000 bytes per frame come to 960 kbit/s.
  state.counters["kbit/s"] = sink.bytes * 8.0 * 90000 / duration / 1000 / i;
  state.counters["fps"] = 90000.0 / duration;
}
BENCHMARK(BM_Vp8EncodePrivateMode)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_LibvpxEncodePrivateConfig(benchmark::State& state) {
  g_tv_fec = true;
  const auto& pics = Pictures();
  VideoCodec codec = Settings();
  SimulatedClock clock(1000000000000LL);
  VP8EncoderImpl reference(&clock);
  Sink sink;
  reference.InitEncode(&codec, 1, 1200);
  reference.RegisterEncodeCompleteCallback(&sink);
  I420VideoFrame frame;
  BcManager receiver(5, &clock);
  reference.RegisterBcManager(5, &receiver);
  // Frames through the connected wrapper give the configuration its private
  // limits and the connected target.
  for (int k = 0; k < 12; ++k) {
    clock.AdvanceTimeMilliseconds(100);
    ToFrame(pics[k], kW, kH, k * 3000, &frame);
    reference.Encode(frame, nullptr, nullptr);
    std::vector<uint8_t> payload = WriteGoodBadReport(sink.last_frame, {1}, {});
    std::vector<uint8_t> d = {0xAA, 0xAA, 8, static_cast<uint8_t>(payload.size()), 0};
    d.insert(d.end(), payload.begin(), payload.end());
    receiver.OnIncomingMessage(d.data(), static_cast<int>(d.size()));
  }
  // Read only after the warm-up, since the applied configuration changes while frames and reports
  // go through the wrapper.
  DirectEncoder direct(reference.main_bridge()->applied_config(), reference.cpu_speed(),
                       reference.max_key_frame_size(), 0);
  const unsigned long duration = reference.main_bridge()->last_duration();
  // Each frame predicts from the last frame only, leaves the golden and alternate references
  // alone, and does not carry its entropy probabilities over to later frames.
  const int private_flags = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF |
                            VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_UPD_ENTROPY;
  uint32_t i = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // The direct encoder is new and has not seen the warm-up frames, so its own first frame is
    // forced to be a key frame.
    const int flags = i == 0 ? VPX_EFLAG_FORCE_KF : private_flags;
    bytes += direct.Encode(pics[i % pics.size()], static_cast<vpx_codec_pts_t>(i) * duration,
                           duration, flags);
    ++i;
  }
  state.counters["kbit/s"] = bytes * 8.0 * 90000 / duration / 1000 / i;
}
BENCHMARK(BM_LibvpxEncodePrivateConfig)->Unit(benchmark::kMillisecond)->Iterations(300);

// Encodes the clip once and shares it, so both decoders get identical bytes. The first caller pays
// for the encoding, before its timed loop begins.
const std::vector<std::vector<uint8_t>>& Stream() {
  static std::vector<std::vector<uint8_t>> frames;
  if (!frames.empty()) return frames;
  g_tv_fec = false;
  VideoCodec codec = Settings();
  VP8EncoderImpl encoder;
  Sink sink;
  sink.keep = true;
  encoder.InitEncode(&codec, 1, 1200);
  encoder.RegisterEncodeCompleteCallback(&sink);
  I420VideoFrame frame;
  const auto& pics = Pictures();
  for (size_t i = 0; i < pics.size(); ++i) {
    ToFrame(pics[i], kW, kH, static_cast<uint32_t>(i) * 3000, &frame);
    encoder.Encode(frame, nullptr, nullptr);
  }
  frames = sink.frames;
  return frames;
}

class NullDecoded : public DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t, I420VideoFrame&) override { return 0; }
};

void DecodeOurs(benchmark::State& state, bool postproc) {
  g_tv_fec = false;
  const auto& stream = Stream();
  VideoCodec codec = Settings();
  VP8DecoderImpl decoder;
  // Set before InitDecode because libvpx takes post-processing as a flag when the decoder is
  // initialized.
  decoder.SetPostProcessing(postproc);
  decoder.InitDecode(&codec, 1);
  NullDecoded sink;
  decoder.RegisterDecodeCompleteCallback(&sink);
  size_t i = 0;
  for (auto _ : state) {
    // Wrapping from the last frame to frame 0 is sound because an encoder's first frame is a key
    // frame, which needs no earlier picture.
    const std::vector<uint8_t>& f = stream[i % stream.size()];
    EncodedImage image(const_cast<uint8_t*>(f.data()), static_cast<uint32_t>(f.size()),
                       static_cast<uint32_t>(f.size()));
    image.completeFrame = true;
    benchmark::DoNotOptimize(decoder.Decode(image, false, nullptr, nullptr, 0));
    ++i;
  }
}

void DecodeDirect(benchmark::State& state, bool postproc) {
  const auto& stream = Stream();
  vpx_codec_ctx_t ctx;
  // One thread; width and height 0 leave the picture size to be taken from the stream.
  vpx_codec_dec_cfg_t cfg = {1, 0, 0};
  vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), &cfg, postproc ? VPX_CODEC_USE_POSTPROC : 0);
  if (postproc) {
    // This control works only on a decoder initialized with the post-processing flag above.
    vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK, 3, 0};
    vpx_codec_control(&ctx, VP8_SET_POSTPROC, &pp);
  }
  I420VideoFrame out;  // the picture is copied out as the wrapper does
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& f = stream[i % stream.size()];
    vpx_codec_decode(&ctx, f.data(), static_cast<unsigned>(f.size()), nullptr, 0);
    vpx_codec_iter_t iter = nullptr;
    // A single call is enough, as VP8 gives at most one picture per decoded frame; the result is
    // null when there is none to show.
    const vpx_image_t* img = vpx_codec_get_frame(&ctx, &iter);
    if (img) {
      const int h = static_cast<int>(img->d_h);
      // Plane sizes come from the strides, which can be wider than the picture because of the
      // decoder's borders. Chroma rows round up: 720 lines give 360, 721 would give 361.
      out.CreateFrame(img->stride[0] * h, img->planes[0], img->stride[1] * ((h + 1) / 2), img->planes[1],
                      img->stride[2] * ((h + 1) / 2), img->planes[2], static_cast<int>(img->d_w), h,
                      img->stride[0], img->stride[1], img->stride[2]);
    }
    ++i;
  }
  vpx_codec_destroy(&ctx);
}

// The benchmark argument switches post-processing: 0 off, 1 on.
void BM_Vp8Decode(benchmark::State& state) { DecodeOurs(state, state.range(0) != 0); }
void BM_LibvpxDecode(benchmark::State& state) { DecodeDirect(state, state.range(0) != 0); }
BENCHMARK(BM_Vp8Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_LibvpxDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_Denoise320x180(benchmark::State& state) {
  const auto& pics = Pictures(320, 180);
  std::vector<uint8_t> pic = pics[0];
  Hqdn3dContext* ctx = video_denoiser_init(320, 180);
  video_denoiser_set_strength(ctx, 12, 0, 8, 0);
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The denoiser writes into the buffer it reads, so each iteration needs a fresh copy;
    // otherwise it would filter its own output. The copy is made with the timer paused.
    pic = pics[i++ % pics.size()];
    state.ResumeTiming();
    // U starts after 320 x 180 = 57600 bytes of Y, and V after another 160 x 90 = 14400, at 72000.
    video_denoiser_denoise_i420(ctx, pic.data(), 320, pic.data() + 57600, 160, pic.data() + 72000, 160,
                                320, 180);
    benchmark::DoNotOptimize(pic.data());
  }
  video_denoiser_destroy(ctx);
}
BENCHMARK(BM_Denoise320x180)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace KovraRTC

BENCHMARK_MAIN();
