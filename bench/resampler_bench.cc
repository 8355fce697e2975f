// Sample-rate converters of the media foundation, one 10 ms block per
// iteration. The "x_realtime" counter is seconds of audio converted per
// second of one core: 300 means 300 times faster than real time.
#include <cmath>
#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/base/common_audio/push_resampler.h"
#include "media/base/common_audio/resampler.h"
#include "media/base/signal_processing/signal_processing.h"

namespace {

// Converts the same 10 ms block over and over, first through the two resampler classes and then
// through the bare fixed-point functions. Converter, input tone and output buffer are set up
// before the timed loop, so converter state carries over from block to block and setup cost stays
// out of the figure. If a resampler class refuses its rates, the benchmark reports an error and
// leaves before the loop. The input is a 1 kHz sine with the same value in each channel; 10 ms
// hold ten whole cycles, so a repeated full block joins on without a jump.
std::vector<int16_t> Tone(int rate, int samples, int channels) {
  // samples is a count per channel: Tone(44100, 441, 2) gives 882 interleaved values.
  std::vector<int16_t> x(samples * channels);
  for (int i = 0; i < samples; ++i) {
    const int16_t v = static_cast<int16_t>(
        12000 * std::sin(2 * 3.14159265358979 * 1000 * i / rate));
    for (int c = 0; c < channels; ++c) x[i * channels + c] = v;
  }
  return x;
}

void SetRealTime(benchmark::State& state) {
  // An iteration stands for 0.01 s of audio and kIsRate divides by the measured time, so 30,000
  // iterations in one second give 300. It holds only for benchmarks that convert one 10 ms block
  // per iteration.
  state.counters["x_realtime"] =
      benchmark::Counter(state.iterations() * 0.01, benchmark::Counter::kIsRate);
}

void BM_PushResampler(benchmark::State& state) {
  const int src = static_cast<int>(state.range(0));
  const int dst = static_cast<int>(state.range(1));
  const int channels = static_cast<int>(state.range(2));
  KovraRTC::PushResampler resampler;
  if (resampler.InitializeIfNeeded(src, dst, channels) != 0) {
    state.SkipWithError("InitializeIfNeeded failed");
    return;
  }
  const std::vector<int16_t> in = Tone(src, src / 100, channels);
  // Room for exactly one converted block: 44100 to 48000 in stereo needs 480 * 2 = 960 values.
  std::vector<int16_t> out(dst / 100 * channels);
  for (auto _ : state) {
    const int n = resampler.Resample(in.data(), static_cast<int>(in.size()), out.data(),
                                     static_cast<int>(out.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  SetRealTime(state);
}
BENCHMARK(BM_PushResampler)
    ->Args({48000, 16000, 1})
    ->Args({44100, 48000, 1})
    ->Args({16000, 48000, 1})
    ->Args({48000, 48000, 1})
    ->Args({44100, 48000, 2});

void BM_FixedRatioResampler(benchmark::State& state) {
  const int src = static_cast<int>(state.range(0));
  const int dst = static_cast<int>(state.range(1));
  KovraRTC::Resampler resampler;
  if (resampler.Reset(src, dst, KovraRTC::kResamplerSynchronous) != 0) {
    state.SkipWithError("Reset failed");
    return;
  }
  const std::vector<int16_t> in = Tone(src, src / 100, 1);
  std::vector<int16_t> out(dst / 100);
  for (auto _ : state) {
    int length = 0;
    const int result = resampler.Push(in.data(), static_cast<int>(in.size()), out.data(),
                                      static_cast<int>(out.size()), length);
    benchmark::DoNotOptimize(result);
    // Makes the compiler assume that out is read, so the writes to it are not dropped.
    benchmark::ClobberMemory();
  }
  SetRealTime(state);
}
BENCHMARK(BM_FixedRatioResampler)
    ->Args({48000, 16000})
    ->Args({16000, 48000})
    ->Args({44000, 16000})
    ->Args({32000, 44000})
    ->Args({16000, 8000});

// The composite fixed-point functions on their own (no allocation).
void BM_Resample48khzTo16khz(benchmark::State& state) {
  // The state is reset once and then kept through the loop, so the blocks run on as one stream.
  KovraRtcSpl_State48khzTo16khz st;
  KovraRtcSpl_ResetResample48khzTo16khz(&st);
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_48_16_SCRATCH);
  const std::vector<int16_t> in = Tone(48000, 480, 1);
  std::vector<int16_t> out(160);
  for (auto _ : state) {
    KovraRtcSpl_Resample48khzTo16khz(in.data(), out.data(), &st, tmp.data());
    benchmark::ClobberMemory();
  }
  SetRealTime(state);
}
BENCHMARK(BM_Resample48khzTo16khz);

void BM_Resample16khzTo48khz(benchmark::State& state) {
  KovraRtcSpl_State16khzTo48khz st;
  KovraRtcSpl_ResetResample16khzTo48khz(&st);
  // Scratch space is allocated here once, which keeps the allocation out of the timing.
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_16_48_SCRATCH);
  const std::vector<int16_t> in = Tone(16000, 160, 1);
  std::vector<int16_t> out(480);
  for (auto _ : state) {
    KovraRtcSpl_Resample16khzTo48khz(in.data(), out.data(), &st, tmp.data());
    benchmark::ClobberMemory();
  }
  SetRealTime(state);
}
BENCHMARK(BM_Resample16khzTo48khz);

void BM_Resample22khzTo16khz(benchmark::State& state) {
  KovraRtcSpl_State22khzTo16khz st;
  KovraRtcSpl_ResetResample22khzTo16khz(&st);
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_22_16_SCRATCH);
  // 220 samples are 10 ms at 22,000 Hz and about 9.98 ms at 22,050 Hz; the counter books 10 ms.
  const std::vector<int16_t> in = Tone(22050, 220, 1);
  std::vector<int16_t> out(160);
  for (auto _ : state) {
    KovraRtcSpl_Resample22khzTo16khz(in.data(), out.data(), &st, tmp.data());
    benchmark::ClobberMemory();
  }
  SetRealTime(state);
}
BENCHMARK(BM_Resample22khzTo16khz);

}  // namespace

BENCHMARK_MAIN();
