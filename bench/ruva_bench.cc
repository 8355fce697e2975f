// RUVA/QERD: encode time per 20 ms frame (QERD mode 3, RUVA mode 1) beside
// libopus at complexity 10 on the same speech (48 kHz at 18 kbit/s, 16 kHz
// at 9.6 kbit/s; the yardstick only), decode time with one lost frame in
// ten, state sizes. Speech comes from the RUVA test fixture script
// (espeak-ng, sox), or a synthetic vowel when those tools are missing.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/codecs/ruva/ruva_codec.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

// Times the RUVA encoder and decoder and the Opus encoder, one 20 ms frame per iteration, on
// shared mono input. Speech supplies the samples, from generated fixture files or from a synthetic
// signal, and the benchmarks cycle through its whole frames, wrapping to the start while the codec
// state runs on. The decode benchmark first encodes the entire input outside the timed loop and
// then replays the stored payloads.
std::vector<int16_t> Speech(int rate) {
  // The fixture script runs once per process, on the first call. An empty dir records that it
  // failed and sends later calls to the synthetic signal too.
  static const std::string dir = [] {
    std::string d = codec_test::MakeTempDir();
    if (!d.empty() && codec_test::Run(std::string("sh ") + KOVRA_SOURCE_DIR +
                                      "/tests/fixtures/audio/make_ruva_fixtures.sh '" + d + "'") != 0)
      d.clear();
    return d;
  }();
  std::vector<int16_t> s;
  if (!dir.empty() && (rate == 16000 || rate == 32000))
    s = codec_test::ReadS16(dir + "/speech_" + std::to_string(rate / 1000) + "k.raw");
  // Also reached when the fixture file gave no samples. The replacement is four seconds long, 200
  // frames of 20 ms.
  if (s.empty()) {
    s.resize(static_cast<size_t>(rate) * 4);
    for (size_t i = 0; i < s.size(); i++) {
      double v = 0, t = static_cast<double>(i) / rate;
      // Twelve harmonics of 140 Hz, each weaker by its number. Their sum stays below 3.11, and the
      // slow gain between 0.2 and 1.0 cannot raise it, so 6000 * v stays under 18,700 and fits 16
      // bits.
      for (int h = 1; h <= 12; h++) v += std::sin(2 * M_PI * 140 * h * t) / h;
      s[i] = static_cast<int16_t>(6000 * v * (0.6 + 0.4 * std::sin(6 * t)));
    }
  }
  return s;
}

// Args: codec rate, mode.
void BM_RuvaEncode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t> in = Speech(rate);
  const RUVA_EncoderParams p{static_cast<int32_t>(state.range(1)), rate == 32000 ? 18000 : 9600, rate, 0};
  RUVA_Encoder* enc = RUVA_Encoder_Init(&p);
  const int frame = rate / 50;
  // Whole frames only; a shorter rest at the end is not used, so the index below never reads past
  // the input.
  const size_t frames = in.size() / frame;
  std::vector<uint8_t> out(static_cast<size_t>(2 * frame));
  size_t f = 0;
  for (auto _ : state) {
    int16_t refresh = 0;
    benchmark::DoNotOptimize(RUVA_Encoder_Encode(enc, &in[frame * f], out.data(), 2 * frame, &refresh));
    f = (f + 1) % frames;
  }
  RUVA_Encoder_Uninit(enc);
  int32_t size = 0;
  RUVA_SDK_Get_Encoder_Size(&size);
  state.counters["state_bytes"] = size;
}
BENCHMARK(BM_RuvaEncode)->Args({32000, 3})->Args({16000, 1})->Unit(benchmark::kMicrosecond);

// Args: opus rate, bit rate; the input is our speech at 32 or 16 kHz
// brought to 48 kHz by repetition (timing only).
void BM_OpusEncodeComplexity10(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t> src = Speech(rate == 48000 ? 32000 : rate);
  std::vector<int16_t> in;
  if (rate == 48000) {
    // Turns each two samples into three, 32 kHz into 48 kHz: 100 and 200 become 100, 150, 200. The
    // sum is computed as int, so it cannot overflow.
    for (size_t i = 0; i + 1 < src.size(); i += 2) {
      in.push_back(src[i]);
      in.push_back(static_cast<int16_t>((src[i] + src[i + 1]) / 2));
      in.push_back(src[i + 1]);
    }
  } else {
    in = src;
  }
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(static_cast<int>(state.range(1))));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  // 20 ms: 960 samples at 48 kHz, 320 at 16 kHz.
  const int frame = rate / 50;
  const size_t frames = in.size() / frame;
  std::vector<uint8_t> out(1500);
  size_t f = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(opus_encode(enc, &in[frame * f], frame, out.data(), 1500));
    f = (f + 1) % frames;
  }
  opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusEncodeComplexity10)->Args({48000, 18000})->Args({16000, 9600})->Unit(benchmark::kMicrosecond);

void BM_RuvaDecode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t> in = Speech(rate);
  // Mode 3 is used at both rates here, while the encode benchmark runs 16 kHz in mode 1.
  const RUVA_EncoderParams ep{3, rate == 32000 ? 18000 : 9600, rate, 0};
  RUVA_Encoder* enc = RUVA_Encoder_Init(&ep);
  const int frame = rate / 50;
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t off = 0; off + frame <= in.size(); off += frame) {
    std::vector<uint8_t> out(static_cast<size_t>(2 * frame));
    int16_t refresh = 0;
    const int n = RUVA_Encoder_Encode(enc, &in[off], out.data(), 2 * frame, &refresh);
    // A result of 0 or less is stored as an empty payload, so payload numbers stay in step with
    // frame numbers.
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    payloads.push_back(out);
  }
  RUVA_Encoder_Uninit(enc);
  const RUVA_DecoderParams dp{0, rate};
  RUVA_Decoder* dec = RUVA_Decoder_Init(&dp);
  // Holds 20 ms at 32 kHz, the highest rate registered below; a higher rate needs a larger array.
  int16_t pcm[640];
  size_t f = 0;
  for (auto _ : state) {
    int16_t n = 0;
    // Frames 9, 19, 29 and so on are flagged as lost, though their payload is still passed.
    const bool lost = f % 10 == 9;
    RUVA_Decoder_Decode(dec, pcm, &n, payloads[f].data(), static_cast<int>(payloads[f].size()), lost);
    benchmark::DoNotOptimize(n);
    f = (f + 1) % payloads.size();
  }
  RUVA_Decoder_Uninit(dec);
  int32_t size = 0;
  RUVA_SDK_Get_Decoder_Size(&size);
  state.counters["state_bytes"] = size;
}
BENCHMARK(BM_RuvaDecode)->Arg(32000)->Arg(16000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
