// HVXC through the uniform functions: encode of one 20 ms frame (160
// samples) at 2000 and 4000 bit/s, and decode of one frame at speeds 1.0
// and 0.2 (one call: one block at 1.0, about five at 0.2; the figure per
// 160-sample block is the time per call divided by the blocks). Input: a
// speech-like signal (glottal pulses through formant resonators, noise
// stretches and pauses). "allocs_per_frame" counts the codec's own
// allocations inside the timed loop; the codebook and constant tables'
// sizes are reported as counters too.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/codecs/hvxc/hvxc_bitstream.h"
#include "media/codecs/hvxc/hvxc_decoder.h"
#include "media/codecs/hvxc/hvxc_signal.h"
#include "media/codecs/hvxc/hvxc_tables.h"
#include "media/codecs/hvxc_interface.h"
#include "tests/media/codecs/hvxc/hvxc_test_signal.h"

namespace {

constexpr int kFrames = 500;  // 10 s

double TableBytes() {
  return sizeof(hvxc_lsp_cb1) + sizeof(hvxc_lsp_cb2d_lo) + sizeof(hvxc_lsp_cb2d_hi) +
         sizeof(hvxc_lsp_cb2p_lo) + sizeof(hvxc_lsp_cb2p_hi) + sizeof(hvxc_lsp_enh) +
         sizeof(hvxc_env_gain) + sizeof(hvxc_env_shape1) + sizeof(hvxc_env_shape2) +
         sizeof(hvxc_env_enh1) + sizeof(hvxc_env_enh2) + sizeof(hvxc_env_enh3) +
         sizeof(hvxc_env_enh4) + sizeof(hvxc_exc_gain) + sizeof(hvxc_exc_shape) +
         sizeof(hvxc_exc_gain_l1) + sizeof(hvxc_exc_shape_l1) + sizeof(HvxcConstTables);
}

void BM_HvxcEncode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  std::vector<int16_t> in = hvxc_test::SpeechLike(kFrames, 3);
  HVXC_encinst_t* enc = nullptr;
  KovraRtcHvxc_CreateEncoder(&enc);
  KovraRtcHvxc_EncoderInit(enc, rate);
  uint8_t out[10];
  long frames = 0;
  int64_t allocs = HvxcAllocationCount();
  for (auto _ : state) {
    int n = KovraRtcHvxc_Encode(enc, &in[160 * (frames % kFrames)], 160, 7680, out);
    benchmark::DoNotOptimize(n);
    frames++;
  }
  state.counters["allocs_per_frame"] =
      frames ? static_cast<double>(HvxcAllocationCount() - allocs) / frames : 0.0;
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(frames) * 0.02, benchmark::Counter::kIsRate);
  state.counters["table_bytes"] = TableBytes();
  KovraRtcHvxc_FreeEncoder(enc);
}

void BM_HvxcDecode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const float speed = static_cast<float>(state.range(1)) / 10.0f;
  std::vector<int16_t> in = hvxc_test::SpeechLike(kFrames, 4);
  std::vector<std::vector<uint8_t>> stream;
  {
    HVXC_encinst_t* enc = nullptr;
    KovraRtcHvxc_CreateEncoder(&enc);
    KovraRtcHvxc_EncoderInit(enc, rate);
    for (int f = 0; f < kFrames; f++) {
      uint8_t out[10];
      int n = KovraRtcHvxc_Encode(enc, &in[160 * f], 160, 7680, out);
      stream.emplace_back(out, out + n);
    }
    KovraRtcHvxc_FreeEncoder(enc);
  }
  DecHvxcHandle* dec = DecHvxcOpen();
  HvxcDecoderConfig c{};
  c.sampleRate = 8000;
  c.bitRate = static_cast<float>(rate);
  c.delayMode = 1;
  DecHvxcInit(&c, dec, rate == 4000 ? 0x20 : 0x00);
  int16_t pcm[kHvxcMaxDecodedSamples];
  long frames = 0, blocks = 0;
  int64_t allocs = HvxcAllocationCount();
  for (auto _ : state) {
    const auto& f = stream[frames % kFrames];
    int used = 0, n = 0;
    DecHvxcFrame(dec, f.data(), static_cast<int>(f.size()), pcm, &used, &n, speed, 1.0f);
    benchmark::DoNotOptimize(pcm);
    blocks += n / 160;
    frames++;
  }
  state.counters["allocs_per_frame"] =
      frames ? static_cast<double>(HvxcAllocationCount() - allocs) / frames : 0.0;
  state.counters["blocks_per_call"] = frames ? static_cast<double>(blocks) / frames : 0.0;
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(blocks) * 0.02, benchmark::Counter::kIsRate);
  DecHvxcFree(dec);
}

BENCHMARK(BM_HvxcEncode)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HvxcDecode)
    ->Args({2000, 10})
    ->Args({4000, 10})
    ->Args({4000, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
