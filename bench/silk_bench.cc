// SILK: encode and decode time per 20 ms frame for the "SILK" (8 kHz,
// 8000 bit/s) and "SILKWB" (16 kHz, 16000 bit/s) rows at complexity 2,
// libopus at complexity 10 on the same speech, rate and bit rate beside it;
// decoding with one lost frame in ten; resampler real-time factors; state
// sizes; heap allocations per call (counted by a replacement of the global
// operator new, expected 0). Speech comes from the SILK test fixture script (espeak-ng, sox),
// or a synthetic vowel when those tools are missing.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_encoder.h"
#include "media/codecs/silk/silk_resampler.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

// Every heap allocation of the process; the codec calls must add none.
// (The replacement pairs malloc with free; GCC cannot see that through the
// inlined operators.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<long> g_allocations{0};

// Relaxed ordering is enough because the counter guards no other data. The benchmarks load it just
// before and after a codec call and add up the difference, so allocations made elsewhere in the
// loop stay out of the sum.
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion and throw; asking for one byte
  // instead gives a zero-size new a real pointer.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Returns mono 16-bit samples at the given rate. The fixture directory is a function-local static,
// so the script runs at most once per process and both rates read from the same directory.
std::vector<int16_t> Speech(int rate) {
  static const std::string dir = [] {
    std::string d = codec_test::MakeTempDir();
    // A failed script empties the path, and that empty path is what sends later calls straight to
    // the synthetic vowel without another try.
    if (!d.empty() && codec_test::Run(std::string("sh ") + KOVRA_SOURCE_DIR +
                                      "/tests/fixtures/audio/make_silk_fixtures.sh '" + d + "'") != 0)
      d.clear();
    return d;
  }();
  std::vector<int16_t> s;
  // The file name carries the rate in kHz: 16000 gives speech_16k.raw. An empty result falls
  // through to the vowel below.
  if (!dir.empty()) s = codec_test::ReadS16(dir + "/speech_" + std::to_string(rate / 1000) + "k.raw");
  if (s.empty()) {
    s.resize(static_cast<size_t>(rate) * 4);
    for (size_t i = 0; i < s.size(); i++) {
      double v = 0, t = static_cast<double>(i) / rate;
      // Twelve harmonics of 140 Hz reach 1680 Hz, well under the 4000 Hz limit of the 8 kHz rate,
      // so nothing aliases.
      for (int h = 1; h <= 12; h++) v += std::sin(2 * M_PI * 140 * h * t) / h;
      // The weights 1/h add up to about 3.1 and the envelope moves between 0.2 and 1.0, so the
      // peak stays below 6000 * 3.11 = 18660 and the cast to int16_t cannot overflow.
      s[i] = static_cast<int16_t>(6000 * v * (0.6 + 0.4 * std::sin(6 * t)));
    }
  }
  return s;
}

// One iteration is one 20 ms frame. The encoder state carries over from frame to frame, also when
// the speech starts again from the beginning.
void BM_SilkEncode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t> in = Speech(rate);
  int32_t size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&size);
  std::vector<uint8_t> mem(static_cast<size_t>(size));
  SKP_SILK_SDK_EncControlStruct c = {};
  SKP_Silk_SDK_InitEncoder(mem.data(), &c);
  // Filled in after the init call, which receives the address of c, so these settings are the ones
  // the encode calls see. The argument serves as sample rate and as bit rate; rate / 50 is 20 ms
  // in samples, 160 at 8 kHz and 320 at 16 kHz.
  c = {rate, rate, rate / 50, rate, 0, 2, 0, 0};
  const int frame = rate / 50;
  // Rounds down, so a partial frame at the end of the speech is left out and &in[frame * f] has a
  // full frame behind it.
  const size_t frames = in.size() / frame;
  std::vector<uint8_t> out(7680);
  size_t f = 0;
  long allocs = 0, calls = 0;
  for (auto _ : state) {
    // Goes in as the room in out and comes back as the payload size, so it must be set again
    // before every call; otherwise one payload's size would become the next call's limit.
    int16_t n = 7680;
    const long before = g_allocations.load(std::memory_order_relaxed);
    SKP_Silk_SDK_Encode(mem.data(), &c, &in[frame * f], frame, out.data(), &n, nullptr);
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    calls++;
    benchmark::DoNotOptimize(n);
    f = (f + 1) % frames;
  }
  state.counters["state_bytes"] = size;
  state.counters["allocs_per_call"] = calls ? static_cast<double>(allocs) / calls : 0.0;
}
BENCHMARK(BM_SilkEncode)->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond);

void BM_OpusEncodeComplexity10(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t> in = Speech(rate);
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(rate));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  const int frame = rate / 50;
  const size_t frames = in.size() / frame;
  std::vector<uint8_t> out(1500);
  size_t f = 0;
  for (auto _ : state) {
    // opus_encode returns the payload size in bytes, and keeping that value stops the call from
    // being optimized away. 1500 is the size of out.
    benchmark::DoNotOptimize(opus_encode(enc, &in[frame * f], frame, out.data(), 1500));
    f = (f + 1) % frames;
  }
  opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusEncodeComplexity10)->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond);

// The payloads are encoded before the timed loop with the settings of BM_SilkEncode, so only
// decoding is measured.
void BM_SilkDecode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t> in = Speech(rate);
  int32_t esize = 0, dsize = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&esize);
  SKP_Silk_SDK_Get_Decoder_Size(&dsize);
  std::vector<uint8_t> emem(static_cast<size_t>(esize)), dmem(static_cast<size_t>(dsize));
  SKP_SILK_SDK_EncControlStruct c = {};
  SKP_Silk_SDK_InitEncoder(emem.data(), &c);
  c = {rate, rate, rate / 50, rate, 0, 2, 0, 0};
  const int frame = rate / 50;
  std::vector<std::vector<uint8_t>> payloads;
  // Stops before a partial last frame; the four-second vowel gives 200 payloads at either rate.
  for (size_t off = 0; off + frame <= in.size(); off += frame) {
    std::vector<uint8_t> out(7680);
    int16_t n = 7680;
    SKP_Silk_SDK_Encode(emem.data(), &c, &in[off], frame, out.data(), &n, nullptr);
    // Cuts the buffer to the bytes the encoder reported, since payloads[f].size() is later passed
    // to the decoder as the payload length.
    out.resize(static_cast<size_t>(n));
    payloads.push_back(out);
  }
  SKP_Silk_SDK_InitDecoder(dmem.data());
  SKP_SILK_SDK_DecControlStruct d = {};
  d.API_sampleRate = rate;
  // Holds 960 samples, while a 20 ms frame needs 160 at 8 kHz and 320 at 16 kHz.
  int16_t pcm[960];
  size_t f = 0;
  long allocs = 0, calls = 0;
  for (auto _ : state) {
    int16_t n = 0;
    // Frames 9, 19, 29 and so on are flagged as lost, so the mean time mixes nine normal decodes
    // with one concealment.
    const bool lost = f % 10 == 9;
    const long before = g_allocations.load(std::memory_order_relaxed);
    SKP_Silk_SDK_Decode(dmem.data(), &d, lost, payloads[f].data(), static_cast<int32_t>(payloads[f].size()), pcm, &n);
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    calls++;
    benchmark::DoNotOptimize(n);
    f = (f + 1) % payloads.size();
  }
  state.counters["state_bytes"] = dsize;
  state.counters["allocs_per_call"] = calls ? static_cast<double>(allocs) / calls : 0.0;
}
BENCHMARK(BM_SilkDecode)->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond);

void BM_SilkResampler(benchmark::State& state) {
  const int in_rate = static_cast<int>(state.range(0)), out_rate = static_cast<int>(state.range(1));
  SKP_Silk_resampler_state_struct S;
  SKP_Silk_resampler_init(&S, in_rate, out_rate);
  // One iteration converts 10 ms: 48000 to 16000 reads 480 samples and writes 160, and 44100 reads
  // 441. The 16 extra output samples are headroom.
  std::vector<int16_t> in(static_cast<size_t>(in_rate / 100)), out(static_cast<size_t>(out_rate / 100) + 16);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
  for (auto _ : state) {
    SKP_Silk_resampler(&S, out.data(), in.data(), static_cast<int32_t>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of audio converted per second of processing.
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
  state.counters["state_bytes"] = sizeof(S);
}
BENCHMARK(BM_SilkResampler)->Args({48000, 16000})->Args({16000, 48000})->Args({44100, 16000})->Args({8000, 12000});

}  // namespace

BENCHMARK_MAIN();
