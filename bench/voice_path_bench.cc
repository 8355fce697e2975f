// The voice engine's two halves per 10 ms, each beside a yardstick built from
// speexdsp and libopus in the same binary (the product never links speexdsp).
//
// Send: a 48 kHz block through the capture callback with echo cancellation,
// noise suppression and gain control on and Opus 16 kHz as send codec, to
// the payload; the far end (what the speaker plays) is handed to the echo
// canceller at 16 kHz each block, as the playout path does. The yardstick
// resamples the same block to 16 kHz with speexdsp, runs its echo canceller
// and preprocessor (denoise and AGC) and encodes with libopus.
//
// Receive: Opus 16 kHz payloads, one per 20 ms, through ReceivedRawPacket,
// the jitter buffer, decoding and the mixer to a 48 kHz playout block
// (NeedMorePlayData). The yardstick puts the same packets into speexdsp's
// jitter buffer and decodes them with libopus straight to 48 kHz.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <speex/speex_echo.h>
#include <speex/speex_jitter.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/audio_device/audio_device.h"
#include "media/audio_common/audio_frame.h"
#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/aec_rdft.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/system/clock.h"
#include "media/base/data/config.h"

namespace {

const int kOpusType = 120;   // "OPUS", 16 kHz, 20 ms
const int kSeconds = 4;      // signal length before it repeats
const uint32_t kRemoteUid = 7;

// The far end: a voice-like mix of partials with a slow amplitude wobble and
// a little noise, as a function of time so it can be sampled at any rate.
double FarEnd(double t, uint32_t& noise) {
  noise = noise * 1664525u + 1013904223u;
  const double n = (static_cast<int32_t>(noise) / 2147483648.0) * 300.0;
  const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t);
  return env * (3000 * std::sin(2 * M_PI * 220 * t) + 1500 * std::sin(2 * M_PI * 660 * t) +
                700 * std::sin(2 * M_PI * 1870 * t)) +
         n;
}

struct Signals {
  std::vector<int16_t> near48;  // echo of the far end plus the local talker
  std::vector<int16_t> far16;   // the far end at the canceller's rate
};

Signals MakeSignals() {
  Signals s;
  uint32_t noise_a = 1, noise_b = 1;
  const int delay = 960;  // 20 ms of echo path at 48 kHz
  for (int i = 0; i < 48000 * kSeconds; ++i) {
    const double t = i / 48000.0;
    const double echo = i >= delay ? 0.4 * FarEnd((i - delay) / 48000.0, noise_a) : 0.0;
    const double talker = 2500 * std::sin(2 * M_PI * 330 * t) * (std::sin(2 * M_PI * 0.5 * t) > 0 ? 1 : 0);
    s.near48.push_back(static_cast<int16_t>(echo + talker));
  }
  for (int i = 0; i < 16000 * kSeconds; ++i) s.far16.push_back(static_cast<int16_t>(FarEnd(i / 16000.0, noise_b)));
  return s;
}

class CountingTransport : public KovraRTC::ChETransport {
 public:
  int SendPacket(const uint8_t*, uint16_t length, uint32_t, int16_t, uint32_t) override {
    ++packets;
    bytes += length;
    return 0;
  }
  int64_t packets = 0;
  int64_t bytes = 0;
};

// One engine over the dummy device on a driven clock.
struct Engine {
  Engine() : clock(1000000) {
    device = KovraRTC::CreateAudioDeviceModule(1, KovraRTC::AudioDeviceModule::kDummyAudio);
    device->AddRef();
    KovraRTC::VoiceEngineEnvironment* environment = new KovraRTC::VoiceEngineEnvironment();
    environment->audio_device = device;
    environment->clock = &clock;
    config.Set(environment);
    engine = KovraRTC::AudioEngine::Create(config);
    impl = static_cast<KovraRTC::AudioEngineImpl*>(engine);
  }
  ~Engine() {
    KovraRTC::AudioEngine::Delete(engine);
    device->Release();
  }
  KovraRTC::SimulatedClock clock;
  KovraRTC::AudioDeviceModule* device;
  KovraRTC::Config config;
  KovraRTC::AudioEngine* engine;
  KovraRTC::AudioEngineImpl* impl;
};

void BM_SendPathEngine(benchmark::State& state) {
  const Signals sig = MakeSignals();
  Engine e;
  if (e.impl->Init() != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  KovraRTC::CodecInst opus = {kOpusType, "OPUS", 16000, 320, 1, 16000};
  if (e.impl->SetSendCodec(opus) != 0) {
    state.SkipWithError("no Opus 16 kHz");
    return;
  }
  KovraRTC::AudioProcessing* apm = e.impl->audio_processing();
  if (apm->echo_cancellation()->Enable(true) != 0 || apm->noise_suppression()->Enable(true) != 0 ||
      apm->gain_control()->Enable(true) != 0) {
    state.SkipWithError("cannot turn processing on");
    return;
  }
  CountingTransport transport;
  static_cast<KovraRTC::ChENetwork*>(e.impl)->RegisterChETransport(transport);
  // Arg 0 swaps in the echo canceller's plain C transform and filter kernels
  // after the set-up installed the default (four-wide) ones: before and
  // after in one run.
  if (state.range(0) == 0) {
    aec_rdft_use_c_kernels();
    KovraRtcAec_FilterFar = KovraRtcAec_FilterFar_C;
    KovraRtcAec_ScaleErrorSignal = KovraRtcAec_ScaleErrorSignal_C;
    KovraRtcAec_FilterAdaptation = KovraRtcAec_FilterAdaptation_C;
    KovraRtcAec_FarPower = KovraRtcAec_FarPower_C;
  }

  KovraRTC::AudioFrame far;
  size_t at48 = 0, at16 = 0;
  for (auto _ : state) {
    if (at48 + 480 > sig.near48.size()) at48 = at16 = 0;
    far.UpdateFrame(0, static_cast<uint32_t>(at16), &sig.far16[at16], 160, 16000, KovraRTC::AudioFrame::kNormalSpeech,
                    KovraRTC::AudioFrame::kVadActive, 1);
    apm->AnalyzeReverseStream(&far);
    uint32_t new_mic = 0;
    e.impl->RecordedDataIsAvailable(&sig.near48[at48], 480, 2, 1, 48000, 20, 0, 0, false, new_mic);
    at48 += 480;
    at16 += 160;
    state.PauseTiming();
    e.clock.AdvanceTimeMilliseconds(10);
    state.ResumeTiming();
  }
  // A run that sent nothing measured nothing.
  state.counters["payloads_per_block"] =
      static_cast<double>(transport.packets) / static_cast<double>(state.iterations());
  state.counters["payload_bytes"] =
      transport.packets > 0 ? static_cast<double>(transport.bytes) / static_cast<double>(transport.packets) : 0;
  if (state.iterations() >= 10 && transport.packets == 0) state.SkipWithError("no payload came out");
  if (state.range(0) == 0 && (kovra_cftmdl_128 != &kovra_cftmdl_128_C ||
                               KovraRtcAec_FilterAdaptation != &KovraRtcAec_FilterAdaptation_C))
    state.SkipWithError("the canceller reinstalled its kernels during the run");
  static_cast<KovraRTC::ChENetwork*>(e.impl)->DeRegisterChETransport();
  // Back to the default kernels for the benchmarks that follow.
  aec_rdft_init();
#if defined(KOVRA_HAVE_AEC_SSE2)
  KovraRtcAec_FilterFar = KovraRtcAec_FilterFar_SSE2;
  KovraRtcAec_ScaleErrorSignal = KovraRtcAec_ScaleErrorSignal_SSE2;
  KovraRtcAec_FilterAdaptation = KovraRtcAec_FilterAdaptation_SSE2;
  KovraRtcAec_FarPower = KovraRtcAec_FarPower_SSE2;
#endif
}
BENCHMARK(BM_SendPathEngine)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_SendPathYardstick(benchmark::State& state) {
  const Signals sig = MakeSignals();
  int err = 0;
  SpeexResamplerState* resampler = speex_resampler_init(1, 48000, 16000, SPEEX_RESAMPLER_QUALITY_VOIP, &err);
  SpeexEchoState* echo = speex_echo_state_init(160, 2048);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(160, 16000);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(16000));

  std::vector<int16_t> near16(160), clean(160), pending(320);
  std::vector<uint8_t> payload(1500);
  int64_t packets = 0, bytes = 0;
  size_t at48 = 0, at16 = 0;
  bool half = false;
  for (auto _ : state) {
    if (at48 + 480 > sig.near48.size()) at48 = at16 = 0;
    spx_uint32_t in_len = 480, out_len = 160;
    speex_resampler_process_int(resampler, 0, &sig.near48[at48], &in_len, near16.data(), &out_len);
    speex_echo_cancellation(echo, near16.data(), &sig.far16[at16], clean.data());
    speex_preprocess_run(pre, clean.data());
    std::memcpy(&pending[half ? 160 : 0], clean.data(), 160 * sizeof(int16_t));
    if (half) {
      const int n = opus_encode(enc, pending.data(), 320, payload.data(), static_cast<opus_int32>(payload.size()));
      if (n > 0) {
        ++packets;
        bytes += n;
      }
    }
    half = !half;
    at48 += 480;
    at16 += 160;
    benchmark::DoNotOptimize(payload.data());
  }
  state.counters["payloads_per_block"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
  state.counters["payload_bytes"] = packets > 0 ? static_cast<double>(bytes) / static_cast<double>(packets) : 0;
  opus_encoder_destroy(enc);
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  speex_resampler_destroy(resampler);
}
BENCHMARK(BM_SendPathYardstick)->Unit(benchmark::kMicrosecond);

// The engine's payloads: a three-byte header (level and howling flag, the
// background noise, frames << 4 | overlap) and one Opus 16 kHz frame of
// 20 ms, encoded once with libopus from the far end.
const size_t kHeader = 3;

std::vector<std::vector<uint8_t>> MakeOpusPackets() {
  const Signals sig = MakeSignals();
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(16000));
  std::vector<std::vector<uint8_t>> packets;
  for (size_t at = 0; at + 320 <= sig.far16.size(); at += 320) {
    std::vector<uint8_t> p(1500);
    p[0] = 0x40;
    p[1] = 0;
    p[2] = 1 << 4;
    const int n = opus_encode(enc, &sig.far16[at], 320, p.data() + kHeader, static_cast<opus_int32>(p.size() - kHeader));
    p.resize(n > 0 ? kHeader + static_cast<size_t>(n) : 0);
    packets.push_back(p);
  }
  opus_encoder_destroy(enc);
  return packets;
}

double Rms(const std::vector<int16_t>& v) {
  double sum = 0;
  for (int16_t x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

void BM_ReceivePathEngine(benchmark::State& state) {
  const auto packets = MakeOpusPackets();
  Engine e;
  if (e.impl->Init() != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  KovraRTC::ChENetwork* network = static_cast<KovraRTC::ChENetwork*>(e.impl);
  std::vector<int16_t> out(480);
  size_t k = 0;
  uint16_t seq = 0;
  uint32_t ts = 0;
  int64_t tick = 0;
  double rms_sum = 0;
  int64_t failures = 0;
  auto step = [&]() {
    if (tick++ % 2 == 0) {
      const auto& p = packets[k++ % packets.size()];
      if (network->ReceivedRawPacket(kRemoteUid, p.data(), static_cast<uint16_t>(p.size()), kOpusType, ts, seq++) < 0) {
        ++failures;
      }
      ts += 320;
    }
    uint32_t got = 0;
    e.impl->NeedMorePlayData(480, 2, 1, 48000, out.data(), got);
  };
  // Let the jitter buffer settle first.
  for (int i = 0; i < 50; ++i) {
    step();
    e.clock.AdvanceTimeMilliseconds(10);
  }
  for (auto _ : state) {
    step();
    state.PauseTiming();
    rms_sum += Rms(out);
    e.clock.AdvanceTimeMilliseconds(10);
    state.ResumeTiming();
  }
  // Silence out would mean the path short-cut its work.
  state.counters["out_rms"] = rms_sum / static_cast<double>(state.iterations());
  if (failures > 0) state.SkipWithError("a packet was refused");
}
BENCHMARK(BM_ReceivePathEngine)->Unit(benchmark::kMicrosecond);

void BM_ReceivePathYardstick(benchmark::State& state) {
  const auto packets = MakeOpusPackets();
  JitterBuffer* jb = jitter_buffer_init(320);  // 20 ms of 16 kHz timestamps
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  std::vector<char> buffer(1500);
  std::vector<int16_t> pcm(960), out(480);
  size_t k = 0;
  uint16_t seq = 0;
  uint32_t ts = 0;
  int64_t tick = 0;
  double rms_sum = 0;
  int64_t lost = 0, failures = 0;
  for (auto _ : state) {
    // One 20 ms packet in and one 20 ms frame decoded every second block;
    // each block plays its 10 ms half.
    if (tick % 2 == 0) {
      const auto& p = packets[k++ % packets.size()];
      JitterBufferPacket packet;
      // The yardstick gets the same Opus frame without our header.
      packet.data = reinterpret_cast<char*>(const_cast<uint8_t*>(p.data() + kHeader));
      packet.len = static_cast<spx_uint32_t>(p.size() - kHeader);
      packet.timestamp = ts;
      packet.span = 320;
      packet.sequence = seq++;
      packet.user_data = 0;
      jitter_buffer_put(jb, &packet);
      ts += 320;
      JitterBufferPacket got;
      got.data = buffer.data();
      got.len = static_cast<spx_uint32_t>(buffer.size());
      spx_int32_t offset = 0;
      const bool have = jitter_buffer_get(jb, &got, 320, &offset) == JITTER_BUFFER_OK;
      const int n = have ? opus_decode(dec, reinterpret_cast<const unsigned char*>(got.data),
                                       static_cast<opus_int32>(got.len), pcm.data(), 960, 0)
                         : opus_decode(dec, nullptr, 0, pcm.data(), 960, 0);
      if (!have) ++lost;
      if (n != 960) ++failures;
      jitter_buffer_tick(jb);
    }
    std::memcpy(out.data(), &pcm[tick % 2 == 0 ? 0 : 480], 480 * sizeof(int16_t));
    ++tick;
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    rms_sum += Rms(out);
    state.ResumeTiming();
  }
  state.counters["out_rms"] = rms_sum / static_cast<double>(state.iterations());
  state.counters["concealed"] = static_cast<double>(lost);
  if (failures > 0) state.SkipWithError("libopus failed to decode");
  opus_decoder_destroy(dec);
  jitter_buffer_destroy(jb);
}
BENCHMARK(BM_ReceivePathYardstick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
