// The engine's speed on this system, one source for the Linux and the
// Windows engine (the Windows one cross-built and run under wine; see
// bench/windows/engine_speed.sh, which runs both in one go):
// - join: from joinChannel on the engine API to onJoinChannelSuccess on the
//   application's handler, against a loopback service at 127.0.0.1 on the
//   control port given (the Linux program), with the recording media engine
//   standing in for the media library; 50 joins, each followed by a leave
//   that is not timed (bench/join_latency_bench.cc's method, the service in
//   a process of its own);
// - vp8: one 640 x 480 frame through the engine's VP8 encoder (500 kbit/s,
//   one thread, the real-time settings a call uses) and the encoded frame
//   through its decoder, per frame pair; 300 pairs after 10 not timed, over
//   30 made pictures (a moving pattern with seeded noise, the same bytes on
//   both systems).
//
//   engine_speed join <control port>
//   engine_speed vp8
//
// Prints one line per figure: "<name> <value>", milliseconds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "bench/join_support.h"
#include "engine/commons/log.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/front/rtc_engine.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "tests/fakes/recording_chat_engine.h"

namespace {

using kovra::bench::clock_type;
using kovra::bench::JoinWaiter;
using kovra::bench::QuietLog;
using kovra::fakes::RecordingChatEngine;

constexpr int kJoins = 50;

double Ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintPercentiles(const char* name, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
  };
  double sum = 0;
  for (double s : samples) sum += s;
  std::printf("%s_n %zu\n%s_mean_ms %.3f\n%s_p50_ms %.3f\n%s_p95_ms %.3f\n%s_max_ms %.3f\n", name,
              samples.size(), name, sum / static_cast<double>(samples.size()), name, at(0.50), name,
              at(0.95), name, samples.back());
}

// --- join ---

int Join(int controlPort) {
  // The engine's configuration and data in a folder of this run's own.
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec) /
      ("kovra_engine_speed_" + std::to_string(clock_type::now().time_since_epoch().count()));
  if (ec || !std::filesystem::create_directory(dir, ec)) {
    std::fprintf(stderr, "engine_speed: no scratch folder\n");
    return 1;
  }
  QuietLog quiet;
  kovra::commons::log_bridge* previousLog = kovra::commons::set_log_bridge(&quiet);
  RecordingChatEngine media;
  RecordingChatEngine::install(&media);
  kovra::rtc::ChatEngineLib::setEntriesForTesting(kovra::bench::recordingEntries());

  JoinWaiter waiter;
  auto* engine = new kovra::rtc::RtcEngine();
  kovra::rtc::RtcEngineContextEx context;
  context.eventHandler = &waiter;
  context.appId = "0123456789abcdef0123456789abcdef";
  context.configDir = dir.string();
  context.dataDir = dir.string();
  context.pluginDir = dir.string();
  int rc = 0;
  if (engine->initializeEx(context) != 0) {
    std::fprintf(stderr, "engine_speed: the engine did not start\n");
    rc = 1;
  } else {
    const std::string zelk = "{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":" +
                             std::to_string(controlPort) + "}";
    engine->setParameters(zelk.c_str());
    std::vector<double> samples;
    for (int n = 1; n <= kJoins; ++n) {
      const auto start = clock_type::now();
      clock_type::time_point joined;
      if (engine->joinChannel(context.appId, "bench", "", 0) != 0 || !waiter.waitJoin(n, joined)) {
        std::fprintf(stderr, "engine_speed: join %d failed, error %d\n", n, waiter.lastError());
        rc = 1;
        break;
      }
      samples.push_back(Ms(joined - start));
      engine->leaveChannel();
      if (!waiter.waitLeave(n)) {
        std::fprintf(stderr, "engine_speed: no leave after join %d\n", n);
        rc = 1;
        break;
      }
    }
    if (rc == 0) PrintPercentiles("join", samples);
  }
  engine->release(true);
  kovra::rtc::ChatEngineLib::setEntriesForTesting(kovra::rtc::ChatEngineEntries::product());
  RecordingChatEngine::install(nullptr);
  kovra::commons::set_log_bridge(previousLog);
  std::filesystem::remove_all(dir, ec);
  return rc;
}

// --- vp8 ---

constexpr int kW = 640, kH = 480, kPictures = 30, kWarmup = 10, kPairs = 300;

// A picture of a pattern that moves a little each frame, with noise from a
// seeded generator: a camera's detail and motion, the same bytes anywhere.
std::vector<std::vector<uint8_t>> Pictures() {
  std::vector<std::vector<uint8_t>> out;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int t = 0; t < kPictures; ++t) {
    std::vector<uint8_t> pic(static_cast<size_t>(kW) * kH * 3 / 2);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        int v = ((x + 3 * t) ^ (y + t)) & 0xff;
        if (((x + 8 * t) / 64 + y / 64) % 2 == 0) v = 255 - v / 2;
        v += static_cast<int>(next() % 9) - 4;
        pic[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    uint8_t* u = pic.data() + kW * kH;
    uint8_t* v = u + kW * kH / 4;
    for (int y = 0; y < kH / 2; ++y) {
      for (int x = 0; x < kW / 2; ++x) {
        u[y * kW / 2 + x] = static_cast<uint8_t>(128 + ((x + 2 * t) % 64) - 32);
        v[y * kW / 2 + x] = static_cast<uint8_t>(128 + ((y + t) % 48) - 24);
      }
    }
    out.push_back(std::move(pic));
  }
  return out;
}

KovraRTC::VideoCodec Settings() {
  KovraRTC::VideoCodec c;
  std::memset(&c, 0, sizeof(c));
  c.codecType = KovraRTC::kVideoCodecVP8;
  c.width = kW;
  c.height = kH;
  c.startBitrate = 500;
  c.maxBitrate = 500;
  c.maxFramerate = 30;
  c.qpMax = 56;
  c.codecSpecific.VP8.numberOfTemporalLayers = 1;
  c.codecSpecific.VP8.resilience = KovraRTC::kResilientStream;
  return c;
}

// Keeps the last encoded frame for the decoder.
class Sink : public KovraRTC::EncodedImageCallback {
 public:
  int32_t Encoded(KovraRTC::EncodedImage& image, const KovraRTC::CodecSpecificInfo*,
                  const KovraRTC::RTPFragmentationHeader*, uint32_t, int) override {
    frame.assign(image.buffer, image.buffer + image.length);
    bytes += image.length;
    return 0;
  }
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
  std::vector<uint8_t> frame;
  size_t bytes = 0;
};

class DecodedCount : public KovraRTC::DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t, KovraRTC::I420VideoFrame& frame) override {
    ++frames;
    width = frame.width();
    return 0;
  }
  int frames = 0;
  int width = 0;
};

int Vp8() {
  KovraRTC::g_tv_fec = false;
  const auto pictures = Pictures();
  std::vector<std::unique_ptr<KovraRTC::I420VideoFrame>> frames;
  for (const auto& pic : pictures) {
    frames.emplace_back(new KovraRTC::I420VideoFrame());
    const uint8_t* y = pic.data();
    frames.back()->CreateFrame(kW * kH, y, kW * kH / 4, y + kW * kH, kW * kH / 4, y + kW * kH * 5 / 4,
                               kW, kH, kW, kW / 2, kW / 2);
  }
  KovraRTC::VideoCodec codec = Settings();
  KovraRTC::VP8EncoderImpl encoder;
  KovraRTC::VP8DecoderImpl decoder;
  Sink sink;
  DecodedCount decoded;
  if (encoder.InitEncode(&codec, 1, 1200) != 0 || decoder.InitDecode(&codec, 1) != 0) {
    std::fprintf(stderr, "engine_speed: the VP8 coder did not start\n");
    return 1;
  }
  encoder.RegisterEncodeCompleteCallback(&sink);
  decoder.RegisterDecodeCompleteCallback(&decoded);
  std::vector<double> pairs, encodes, decodes;
  for (int i = 0; i < kWarmup + kPairs; ++i) {
    KovraRTC::I420VideoFrame& frame = *frames[static_cast<size_t>(i) % frames.size()];
    frame.set_timestamp(static_cast<uint32_t>(i) * 3000);
    sink.frame.clear();
    const auto t0 = clock_type::now();
    encoder.Encode(frame, nullptr, nullptr);
    const auto t1 = clock_type::now();
    if (!sink.frame.empty()) {
      KovraRTC::EncodedImage image(sink.frame.data(), static_cast<uint32_t>(sink.frame.size()),
                                   static_cast<uint32_t>(sink.frame.size()));
      image.completeFrame = true;
      decoder.Decode(image, false, nullptr, nullptr, 0);
    }
    const auto t2 = clock_type::now();
    if (i < kWarmup) continue;
    pairs.push_back(Ms(t2 - t0));
    encodes.push_back(Ms(t1 - t0));
    decodes.push_back(Ms(t2 - t1));
  }
  if (decoded.frames < kPairs || decoded.width != kW) {
    std::fprintf(stderr, "engine_speed: %d frames decoded of %d\n", decoded.frames, kWarmup + kPairs);
    return 1;
  }
  PrintPercentiles("vp8_pair", pairs);
  PrintPercentiles("vp8_encode", encodes);
  PrintPercentiles("vp8_decode", decodes);
  std::printf("vp8_kbit_per_s %.0f\n", static_cast<double>(sink.bytes) * 8 * 30 / 1000 /
                                           (kWarmup + kPairs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "join") == 0) return Join(std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "vp8") == 0) return Vp8();
  std::fprintf(stderr, "usage: engine_speed join <control port> | engine_speed vp8\n");
  return 2;
}
