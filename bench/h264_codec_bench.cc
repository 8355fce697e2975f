// H.264 per 1280 x 720 frame (testsrc2, 30 fps, 1 Mbit/s): AVEncoder beside
// x264 called directly with the parameter block the wrapper set; the
// stand-in's hardware encoder beside x264 with the stand-in's settings;
// AVDecoder and the stand-in's hardware decoder beside libavcodec on the
// same packets, in CPU time of the whole process (the stand-in decodes on
// its session's thread). Same pictures, same run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/h264/av_encoder.h"
#include "media/video_coding/codecs/h264/avc_decoder.h"
#include "media/video_coding/codecs/h264/hardware/h264_hardware_codec.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {
namespace {

// Both sides are even, so each chroma plane is exactly a quarter of the luma plane. The 30
// pictures are one second of video, which the benchmarks repeat.
constexpr int kW = 1280, kH = 720, kFrames = 30;

// Renders the pictures on the first call and keeps them in a static, so later calls return the
// same ones and the reference stays valid. An empty result is not kept: the next call runs the
// command again.
const std::vector<std::vector<uint8_t>>& Pictures() {
  static std::vector<std::vector<uint8_t>> out;
  if (!out.empty()) return out;
  const size_t size = static_cast<size_t>(kW) * kH * 3 / 2;
  // The picture size stands here as text. A change of kW or kH has to be made here as well, or the
  // reads below cut the raw stream at the wrong places.
  const std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
                          std::to_string(kFrames) + " -f rawvideo -pix_fmt yuv420p -";
  FILE* p = popen(cmd.c_str(), "r");
  // One packed I420 picture is 1382400 bytes. A short read ends the loop, so a partial picture is
  // never stored.
  std::vector<uint8_t> pic(size);
  while (p && std::fread(pic.data(), 1, size, p) == size) out.push_back(pic);
  if (p) pclose(p);
  return out;
}

// The planes lie one after the other: Y at 0, U at 921600 and V at 1152000, which is kW * kH * 5 /
// 4.
void ToFrame(const std::vector<uint8_t>& packed, uint32_t ts, I420VideoFrame* f) {
  const uint8_t* y = packed.data();
  f->CreateFrame(kW * kH, y, kW * kH / 4, y + kW * kH, kW * kH / 4, y + kW * kH * 5 / 4, kW, kH, kW,
                 kW / 2, kW / 2);
  f->set_timestamp(ts);
}

VideoCodec Settings() {
  VideoCodec c;
  // Every field not set below stays zero, so the clearing has to come first.
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecH264;
  c.width = kW;
  c.height = kH;
  c.startBitrate = 1000;
  c.maxBitrate = 1000;
  c.maxFramerate = 30;
  c.qpMax = 51;
  return c;
}

// Counts what an encoder delivers on stream 0 and ignores other streams. With keep set it also
// copies the bytes, so that the units stay usable after the callback returns.
class Sink : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*, uint32_t,
                  int stream) override {
    if (stream == 0) {
      bytes += image.length;
      ++frames;
      if (keep) units.emplace_back(image.buffer, image.buffer + image.length);
    }
    return 0;
  }
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
  uint64_t bytes = 0;
  uint64_t frames = 0;
  bool keep = false;
  std::vector<std::vector<uint8_t>> units;
};

// Sets the global mode that the codecs run in and puts g_tv_fec back at the end. It is declared
// first in its function, so it is destroyed last, after the codec objects. Nesting works: an inner
// scope saves and restores the outer one's false.
struct ModeScope {
  ModeScope() : saved(g_tv_fec.load()) {
    g_tv_fec = false;
    BcManager::SetCodingScheme(0);
  }
  ~ModeScope() { g_tv_fec = saved; }
  bool saved;
};

void Report(benchmark::State& state, uint64_t frames, uint64_t bytes) {
  state.counters["frames_out"] = static_cast<double>(frames);
  // The rate at a nominal 30 fps, whatever speed the run had: frames of 4000 bytes on average give
  // 4000 * 8 * 30 / 1000 = 960. Without frames it is 0 instead of a division by zero.
  state.counters["kbps"] = frames ? static_cast<double>(bytes) * 8 * 30 / static_cast<double>(frames) / 1000 : 0;
}

// The clock is declared before the encoder that holds its address, so it is destroyed after it.
// Copying the picture into the frame and moving the clock are kept out of the timing; only Encode
// is measured.
void BM_AVEncoder(benchmark::State& state) {
  ModeScope mode;
  const auto& pictures = Pictures();
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  Sink sink;
  VideoCodec c = Settings();
  encoder.InitEncode(&c, 1, 1200);
  encoder.RegisterEncodeCompleteCallback(&sink);
  I420VideoFrame frame;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // 3000 ticks per picture are 1/30 s on the 90 kHz RTP video clock.
    ToFrame(pictures[i % pictures.size()], static_cast<uint32_t>(i * 3000), &frame);
    ++i;
    // A little more than a frame interval: the gate passes every frame.
    clock.AdvanceTimeMilliseconds(34);
    state.ResumeTiming();
    encoder.Encode(frame, nullptr, nullptr);
  }
  Report(state, sink.frames, sink.bytes);
  encoder.Release();
}
// All four encoder benchmarks run 150 passes, five rounds of the 30 pictures, so their bit rates
// and frame counts cover the same input.
BENCHMARK(BM_AVEncoder)->Unit(benchmark::kMillisecond)->Iterations(150);

void BM_X264WithTheWrappersParameters(benchmark::State& state) {
  ModeScope mode;
  const auto& pictures = Pictures();
  // The parameter block the wrapper runs with, taken from a live encoder.
  AVEncoder probe;
  VideoCodec c = Settings();
  probe.InitEncode(&c, 1, 1200);
  x264_param_t param;
  // Copied into a local block before Release, while the wrapper still exists.
  AVCEncoder_CopyX264Params(probe.wrapper(0), &param);
  probe.Release();
  x264_param_t open = param;
  open.i_frame_reference = 16;  // opened with the whole store, as the wrapper does
  x264_t* enc = x264_encoder_open(&open);
  // Returns to the wrapper's own reference count. x264 never uses more references than it was
  // opened with, so the larger count has to come first, at opening.
  x264_encoder_reconfig(enc, &param);
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3);
  uint64_t frames = 0, bytes = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pictures[i % pictures.size()];
    x264_picture_t in, pic_out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    // No pixels are copied here: the planes point into the cached picture. The casts are needed
    // because x264 declares its plane pointers non-const.
    in.img.plane[0] = const_cast<uint8_t*>(p.data());
    in.img.plane[1] = const_cast<uint8_t*>(p.data()) + kW * kH;
    in.img.plane[2] = const_cast<uint8_t*>(p.data()) + kW * kH * 5 / 4;
    in.img.i_stride[0] = kW;
    in.img.i_stride[1] = in.img.i_stride[2] = kW / 2;
    in.i_pts = static_cast<int64_t>(i++);
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(enc, &nals, &count, &in, &pic_out);
    // Zero means that no picture came out and a negative value is an error; neither is counted.
    if (size > 0) {
      // x264 lays the NAL units of one call next to each other, so copying from the first one
      // takes the whole picture. The copy is part of the measured time.
      std::memcpy(out.data(), nals[0].p_payload, static_cast<size_t>(size));
      bytes += static_cast<uint64_t>(size);
      ++frames;
    }
  }
  Report(state, frames, bytes);
  x264_encoder_close(enc);
}
BENCHMARK(BM_X264WithTheWrappersParameters)->Unit(benchmark::kMillisecond)->Iterations(150);

void BM_StandInEncoder(benchmark::State& state) {
  ModeScope mode;
  const auto& pictures = Pictures();
  H264VideoToolboxEncoder encoder(0);
  Sink sink;
  VideoCodec c = Settings();
  encoder.InitEncode(&c, 1, 1200);
  encoder.RegisterEncodeCompleteCallback(&sink);
  I420VideoFrame frame;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ToFrame(pictures[i % pictures.size()], static_cast<uint32_t>(i * 3000), &frame);
    ++i;
    state.ResumeTiming();
    encoder.Encode(frame, nullptr, nullptr);
    // Inside the timed part, so whatever this call costs is charged to the frame just passed in.
    encoder.session()->CompleteFrames();
  }
  Report(state, sink.frames, sink.bytes);
  encoder.Release();
}
BENCHMARK(BM_StandInEncoder)->Unit(benchmark::kMillisecond)->Iterations(150);

// x264 as the stand-in opens it: NV12 input, high profile, ABR with the
// data-rate limit as its buffer model, length-prefixed output.
void BM_X264WithTheStandInsSettings(benchmark::State& state) {
  const auto& pictures = Pictures();
  x264_param_t p;
  // Fills every field, so it has to precede the settings below, which change only some of them.
  x264_param_default(&p);
  p.i_log_level = X264_LOG_ERROR;
  p.i_csp = X264_CSP_NV12;
  p.i_width = kW;
  p.i_height = kH;
  p.i_fps_num = 30;
  p.i_fps_den = 1;
  // Without B-frames, lookahead and extra threads x264 holds no picture back: each call returns
  // the picture it was given, so the loop needs no draining at the end.
  p.i_bframe = 0;
  p.rc.i_lookahead = 0;
  p.i_sync_lookahead = 0;
  // Rate control then goes by the 30/1 frame rate and not by the timestamps, which advance by 33
  // below.
  p.b_vfr_input = 0;
  p.rc.b_mb_tree = 0;
  p.i_threads = 1;
  // With no key frame limit and no scene cut detection, the key frames after the first come only
  // from the picture type set in the loop.
  p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  p.i_scenecut_threshold = 0;
  p.b_annexb = 0;
  // Parameter sets are not repeated in front of key frames, so they are not part of the byte
  // count.
  p.b_repeat_headers = 0;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = 1000;
  // 450000 bytes are 3600 kbit of buffer, and half of that, 1800 kbit/s, is the peak. Single
  // stretches may thus exceed the 1000 kbit/s average.
  p.rc.i_vbv_buffer_size = 450000 * 8 / 1000;
  p.rc.i_vbv_max_bitrate = 450000 * 8 / 1000 / 2;
  // Comes after the other settings because it restricts what they ask for to the profile.
  x264_param_apply_profile(&p, "high");
  x264_t* enc = x264_encoder_open(&p);
  std::vector<uint8_t> nv12(static_cast<size_t>(kW) * kH * 3 / 2);
  uint64_t frames = 0, bytes = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& src = pictures[i % pictures.size()];
    // The same I420 to NV12 copy the stand-in's caller makes.
    std::memcpy(nv12.data(), src.data(), static_cast<size_t>(kW) * kH);
    const uint8_t* u = src.data() + kW * kH;
    const uint8_t* v = u + kW * kH / 4;
    uint8_t* uv = nv12.data() + kW * kH;
    // Interleaves the chroma: u[0], v[0], u[1], v[1] and so on, 230400 pairs. This is inside the
    // timed part.
    for (int k = 0; k < kW * kH / 4; ++k) {
      uv[2 * k] = u[k];
      uv[2 * k + 1] = v[k];
    }
    x264_picture_t in, pic_out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = nv12.data();
    in.img.plane[1] = uv;
    in.img.i_stride[0] = kW;
    // A chroma row has 640 pairs of two bytes, so its stride equals the luma stride.
    in.img.i_stride[1] = kW;
    in.i_pts = static_cast<int64_t>(i * 33);
    // Forces a key frame every 60 pictures: at 0, 60 and 120 in a run of 150.
    in.i_type = i == 0 || (i % 60) == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
    ++i;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(enc, &nals, &count, &in, &pic_out);
    if (size > 0) {
      bytes += static_cast<uint64_t>(size);
      ++frames;
    }
  }
  Report(state, frames, bytes);
  x264_encoder_close(enc);
}
BENCHMARK(BM_X264WithTheStandInsSettings)->Unit(benchmark::kMillisecond)->Iterations(150);

// The packets every decoder below gets: AVEncoder's 1 Mbit/s stream.
const std::vector<std::vector<uint8_t>>& Packets() {
  // Encoded once, by whichever benchmark asks first and before its timed loop, then shared, so
  // every decoder gets identical bytes.
  static std::vector<std::vector<uint8_t>> units;
  if (!units.empty()) return units;
  ModeScope mode;
  SimulatedClock clock(1000000000000LL);
  AVEncoder encoder(&clock);
  Sink sink;
  // Has to be set before the first Encode, since units are stored only while it is on.
  sink.keep = true;
  VideoCodec c = Settings();
  encoder.InitEncode(&c, 1, 1200);
  encoder.RegisterEncodeCompleteCallback(&sink);
  I420VideoFrame frame;
  for (int i = 0; i < 90; ++i) {
    ToFrame(Pictures()[static_cast<size_t>(i) % Pictures().size()], static_cast<uint32_t>(i * 3000), &frame);
    clock.AdvanceTimeMilliseconds(34);
    encoder.Encode(frame, nullptr, nullptr);
  }
  encoder.Release();
  units = sink.units;
  return units;
}

// Counts pictures and leaves their pixels alone, so the callback adds next to nothing to the
// decoding time.
class NullDecoded : public DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t, I420VideoFrame&) override {
    ++frames;
    return 0;
  }
  uint64_t frames = 0;
};

void BM_AVDecoder(benchmark::State& state) {
  const auto& packets = Packets();
  AVDecoder decoder;
  BcManager bc(3);
  decoder.RegisterBcManager(&bc);
  NullDecoded out;
  decoder.RegisterDecodeCompleteCallback(&out);
  VideoCodec c = Settings();
  size_t i = 0;
  for (auto _ : state) {
    // Starts the stream afresh at each round, with 90 packets at passes 0, 90 and 180. The first
    // packet would otherwise follow the last one and meet state left from it. The set-up is not
    // timed.
    if (i % packets.size() == 0) {
      state.PauseTiming();
      decoder.InitDecode(&c, 1);
      state.ResumeTiming();
    }
    // The packet as it stands, like the library's own run (no copy here).
    const std::vector<uint8_t>& bytes = packets[i++ % packets.size()];
    // The buffer is exactly full, so its length and its size are the same number.
    EncodedImage image(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                       static_cast<uint32_t>(bytes.size()));
    image.completeFrame = true;
    decoder.Decode(image, false, nullptr, nullptr, 0);
  }
  state.counters["frames_out"] = static_cast<double>(out.frames);
}
BENCHMARK(BM_AVDecoder)->Unit(benchmark::kMillisecond)->Iterations(270)->MeasureProcessCPUTime();

void BM_LibavcodecDirect(benchmark::State& state) {
  const auto& packets = Packets();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  uint64_t frames = 0;
  size_t i = 0;
  for (auto _ : state) {
    if (i % packets.size() == 0) {
      state.PauseTiming();
      // Does nothing on the first pass, when the context is still null. Later it discards the old
      // decoder together with any picture it still holds.
      avcodec_free_context(&ctx);
      ctx = avcodec_alloc_context3(codec);
      // Read when the codec is opened, so it has to be set before that. One thread also avoids the
      // delay of frame threading.
      ctx->thread_count = 1;
      avcodec_open2(ctx, codec, nullptr);
      state.ResumeTiming();
    }
    const auto& p = packets[i++ % packets.size()];
    // libavcodec needs padding behind the data, which the stored vectors do not have;
    // av_new_packet allocates it. This copy is therefore part of the measured time.
    av_new_packet(pkt, static_cast<int>(p.size()));
    std::memcpy(pkt->data, p.data(), p.size());
    avcodec_send_packet(ctx, pkt);
    // The decoder keeps its own reference to what it still needs, so the packet can be released at
    // once and reused.
    av_packet_unref(pkt);
    // Takes at most one picture per packet; a result other than 0 means none was ready.
    if (avcodec_receive_frame(ctx, frame) == 0) ++frames;
  }
  state.counters["frames_out"] = static_cast<double>(frames);
  avcodec_free_context(&ctx);
  av_frame_free(&frame);
  av_packet_free(&pkt);
}
BENCHMARK(BM_LibavcodecDirect)->Unit(benchmark::kMillisecond)->Iterations(270)->MeasureProcessCPUTime();

// What AVDecoder adds to libavcodec, measured apart: the reference check of
// each unit, and the copy of a 720p picture into an I420VideoFrame.
void BM_AVDecoderReferenceCheck(benchmark::State& state) {
  const auto& packets = Packets();
  std::unique_ptr<Parser_264> parser(new Parser_264());
  size_t i = 0;
  for (auto _ : state) {
    if (i % packets.size() == 0) {
      state.PauseTiming();
      // The parser carries state from unit to unit, so each round begins with a new one, made
      // outside the timing.
      parser.reset(new Parser_264());
      state.ResumeTiming();
    }
    const auto& p = packets[i % packets.size()];
    benchmark::DoNotOptimize(parser->IsDecodable(p.data(), static_cast<int>(p.size()), static_cast<int>(i)));
    ++i;
  }
}
BENCHMARK(BM_AVDecoderReferenceCheck)->Unit(benchmark::kMicrosecond)->Iterations(270);

void BM_PictureCopy720p(benchmark::State& state) {
  const std::vector<uint8_t>& pic = Pictures()[0];
  I420VideoFrame frame;
  for (auto _ : state) {
    // The same copy that the encoder benchmarks keep out of their timing: 1382400 bytes per pass,
    // into one frame that is used again each time.
    ToFrame(pic, 0, &frame);
    benchmark::DoNotOptimize(frame.buffer(kYPlane));
  }
}
BENCHMARK(BM_PictureCopy720p)->Unit(benchmark::kMicrosecond)->Iterations(270);

void BM_StandInDecoder(benchmark::State& state) {
  ModeScope mode;
  const auto& packets = Packets();
  std::unique_ptr<H264HardwareDecoder> decoder(H264HardwareDecoder::Create());
  NullDecoded out;
  decoder->RegisterDecodeCompleteCallback(&out);
  VideoCodec c = Settings();
  decoder->InitDecode(&c, 1);
  size_t i = 0;
  for (auto _ : state) {
    if (i % packets.size() == 0) {
      state.PauseTiming();
      // At passes 0, 90 and 180 the decoder is released and the callback registered again, all
      // outside the timing.
      decoder->Release();
      decoder->RegisterDecodeCompleteCallback(&out);
      state.ResumeTiming();
    }
    // The packet as it stands, like the library's own run (no copy here).
    const std::vector<uint8_t>& bytes = packets[i++ % packets.size()];
    EncodedImage image(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                       static_cast<uint32_t>(bytes.size()));
    image.completeFrame = true;
    decoder->Decode(image, false, nullptr, nullptr, 0);
    // Follows every packet inside the timed part, so its cost counts towards each frame.
    decoder->FlushRemainmingFrames();
  }
  state.counters["frames_out"] = static_cast<double>(out.frames);
}
BENCHMARK(BM_StandInDecoder)->Unit(benchmark::kMillisecond)->Iterations(270)->MeasureProcessCPUTime();

}  // namespace
}  // namespace KovraRTC

BENCHMARK_MAIN();
