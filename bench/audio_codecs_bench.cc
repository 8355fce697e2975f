// Audio codecs per frame: G.722 and PCM16B as real-time factors, the Opus
// send wrapper against raw opus_encode on the same input, and the VAD and
// comfort-noise encoder in microseconds per 10 ms.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_generic_codec.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"
#include "media/audio_processing/vad/vad.h"
#include "media/codecs/g722_interface.h"
#include "media/codecs/pcm16b/pcm16b.h"

namespace {

std::vector<int16_t> Speechlike(int n, int rate) {
  std::vector<int16_t> v(n);
  uint32_t seed = 1;
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * i / rate);
    v[i] = static_cast<int16_t>(env * (6000 * std::sin(2 * M_PI * 180.0 * i / rate) +
                                       3000 * std::sin(2 * M_PI * 720.0 * i / rate) +
                                       (static_cast<int>((seed >> 16) & 0x7FF) - 1024)));
  }
  return v;
}

void BM_G722Encode(benchmark::State& state) {
  std::vector<int16_t> pcm = Speechlike(16000, 16000);
  G722EncInst* enc = nullptr;
  KovraRtcG722_CreateEncoder(&enc);
  KovraRtcG722_EncoderInit(enc);
  uint8_t out[160];
  size_t off = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KovraRtcG722_Encode(enc, pcm.data() + off, 320, out));
    off = (off + 320) % pcm.size();
  }
  state.counters["realtime_x"] = benchmark::Counter(
      0.020 * state.iterations(), benchmark::Counter::kIsRate);
  KovraRtcG722_FreeEncoder(enc);
}
BENCHMARK(BM_G722Encode);

void BM_G722Decode(benchmark::State& state) {
  std::vector<int16_t> pcm = Speechlike(16000, 16000);
  G722EncInst* enc = nullptr;
  G722DecInst* dec = nullptr;
  KovraRtcG722_CreateEncoder(&enc);
  KovraRtcG722_EncoderInit(enc);
  KovraRtcG722_CreateDecoder(&dec);
  KovraRtcG722_DecoderInit(dec);
  std::vector<uint8_t> codes(8000);
  KovraRtcG722_Encode(enc, pcm.data(), 16000, codes.data());
  int16_t out[320];
  int16_t type;
  size_t off = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KovraRtcG722_Decode(dec, codes.data() + off, 160, out, &type));
    off = (off + 160) % codes.size();
  }
  state.counters["realtime_x"] = benchmark::Counter(
      0.020 * state.iterations(), benchmark::Counter::kIsRate);
  KovraRtcG722_FreeEncoder(enc);
  KovraRtcG722_FreeDecoder(dec);
}
BENCHMARK(BM_G722Decode);

void BM_Pcm16bEncode(benchmark::State& state) {
  std::vector<int16_t> pcm = Speechlike(32000, 32000);
  uint8_t out[1280];
  size_t off = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KovraRtcPcm16b_Encode(pcm.data() + off, 640, out));
    off = (off + 640) % pcm.size();
  }
  state.counters["realtime_x"] = benchmark::Counter(
      0.020 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pcm16bEncode);

// One 20 ms frame at 48 kHz, 64 kbit/s, voice application: the send
// wrapper (two 10 ms blocks in, one Encode) and raw opus_encode, timed in
// the same loop on the same samples.
void BM_OpusWrapperVsRaw(benchmark::State& state) {
  using namespace KovraRTC::acm2;
  std::vector<int16_t> pcm = Speechlike(48000, 48000);
  KovraRtcACMCodecParams p;
  std::memset(&p, 0, sizeof(p));
  p.codec_inst = {122, "OPUSFB", 48000, 960, 1, 64000};
  std::unique_ptr<ACMGenericCodec> codec(ACMCodecDB::CreateCodecInstance(p.codec_inst));
  codec->InitEncoder(&p, true);
  int err = 0;
  OpusEncoder* raw = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(raw, OPUS_SET_BITRATE(64000));
  std::vector<uint8_t> out(kMaxPayloadBytes);
  double wrapper_ns = 0, raw_ns = 0;
  size_t off = 0;
  uint32_t ts = 0;
  bool raw_first = false;
  for (auto _ : state) {
    // Alternate which one runs first, so that neither always meets the
    // other's cache footprint.
    auto raw_t0 = std::chrono::steady_clock::now();
    if (raw_first) {
      benchmark::DoNotOptimize(opus_encode(raw, pcm.data() + off, 960, out.data(), 1500));
    }
    auto t0 = std::chrono::steady_clock::now();
    codec->Add10MsData(ts, pcm.data() + off, 480, 1);
    codec->Add10MsData(ts + 480, pcm.data() + off + 480, 480, 1);
    int16_t len;
    uint32_t frame_ts;
    KovraRtcACMEncodingType type;
    codec->Encode(out.data(), &len, &frame_ts, &type);
    auto t1 = std::chrono::steady_clock::now();
    if (!raw_first) {
      benchmark::DoNotOptimize(opus_encode(raw, pcm.data() + off, 960, out.data(), 1500));
    }
    auto t2 = std::chrono::steady_clock::now();
    wrapper_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    raw_ns += raw_first ? std::chrono::duration<double, std::nano>(t0 - raw_t0).count()
                        : std::chrono::duration<double, std::nano>(t2 - t1).count();
    raw_first = !raw_first;
    off = (off + 960) % pcm.size();
    ts += 960;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wrapper_us"] = wrapper_ns / n / 1000.0;
  state.counters["raw_us"] = raw_ns / n / 1000.0;
  state.counters["overhead_pct"] = 100.0 * (wrapper_ns - raw_ns) / raw_ns;
  opus_encoder_destroy(raw);
}
BENCHMARK(BM_OpusWrapperVsRaw);

void BM_Vad10ms(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  std::vector<int16_t> pcm = Speechlike(rate, rate);
  VadInst* vad = KovraRtcVad_Create();
  KovraRtcVad_Init(vad);
  const int frame = rate / 100;
  size_t off = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KovraRtcVad_Process(vad, rate, pcm.data() + off, frame));
    off = (off + frame) % pcm.size();
  }
  KovraRtcVad_Free(vad);
}
BENCHMARK(BM_Vad10ms)->Arg(8000)->Arg(16000)->Arg(32000)->Arg(48000);

void BM_CngEncode10ms(benchmark::State& state) {
  std::vector<int16_t> pcm = Speechlike(16000, 16000);
  for (auto& s : pcm) s = static_cast<int16_t>(s / 20);
  CNG_enc_inst* enc = nullptr;
  KovraRtcCng_CreateEnc(&enc);
  KovraRtcCng_InitEnc(enc, 16000, 100, 8);
  uint8_t sid[13];
  int16_t bytes;
  size_t off = 0;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        KovraRtcCng_Encode(enc, pcm.data() + off, 160, sid, &bytes, (i++ % 10) == 0));
    off = (off + 160) % pcm.size();
  }
  KovraRtcCng_FreeEnc(enc);
}
BENCHMARK(BM_CngEncode10ms);

}  // namespace

BENCHMARK_MAIN();
