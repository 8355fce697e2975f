// Real FFT of the media foundation: time per transform.
#include <complex>
#include <memory>
#include <random>

#include "benchmark/benchmark.h"
#include "media/base/common_audio/real_fourier.h"

namespace {

using KovraRTC::RealFourier;

void BM_RealFourierForward(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  std::unique_ptr<RealFourier> fft = RealFourier::Create(order);
  const size_t n = RealFourier::FftLength(order);
  RealFourier::fft_real_scoper in = RealFourier::AllocRealBuffer(static_cast<int>(n));
  RealFourier::fft_cplx_scoper out =
      RealFourier::AllocCplxBuffer(static_cast<int>(RealFourier::ComplexLength(order)));
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  for (size_t i = 0; i < n; ++i) in[i] = dist(rng);
  for (auto _ : state) {
    fft->Forward(in.get(), out.get());
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(n) + " points");
}
BENCHMARK(BM_RealFourierForward)->Arg(7)->Arg(9);

void BM_RealFourierInverse(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  std::unique_ptr<RealFourier> fft = RealFourier::Create(order);
  const size_t n = RealFourier::FftLength(order);
  const size_t bins = RealFourier::ComplexLength(order);
  RealFourier::fft_cplx_scoper in = RealFourier::AllocCplxBuffer(static_cast<int>(bins));
  RealFourier::fft_real_scoper out = RealFourier::AllocRealBuffer(static_cast<int>(n));
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  for (size_t i = 0; i < bins; ++i) in[i] = std::complex<float>(dist(rng), dist(rng));
  for (auto _ : state) {
    fft->Inverse(in.get(), out.get());
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(n) + " points");
}
BENCHMARK(BM_RealFourierInverse)->Arg(7)->Arg(9);

}  // namespace

BENCHMARK_MAIN();
