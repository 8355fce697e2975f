// Real-input FFT with the usual sign convention: Forward gives bins
// X[k] = sum_j x[j] e^{-2 pi i jk/N} for k = 0..N/2 (Nyquist bin included,
// imaginary parts of bins 0 and N/2 zero); Inverse undoes it with the 1/N
// scaling, so Inverse(Forward(x)) = x.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "media/base/system/aligned_malloc.h"

namespace KovraRTC {

class RealFourier {
 public:
  typedef std::unique_ptr<float[], AlignedFreeDeleter> fft_real_scoper;
  typedef std::unique_ptr<std::complex<float>[], AlignedFreeDeleter>
      fft_cplx_scoper;

  // Alignment of the FFT buffers, for vector code.
  static const size_t kFftBufferAlignment;

  // A transform of 2^fft_order points; fft_order >= 1.
  static std::unique_ptr<RealFourier> Create(int fft_order);
  // The smallest order whose length covers `length` (> 0).
  static int FftOrder(size_t length);
  static size_t FftLength(int order);
  // Bins of a transform of that order: length / 2 + 1.
  static size_t ComplexLength(int order);
  static fft_real_scoper AllocRealBuffer(int count);
  static fft_cplx_scoper AllocCplxBuffer(int count);

  virtual ~RealFourier() {}

  // src holds FftLength(order()) samples, dest ComplexLength(order()) bins.
  virtual void Forward(const float* src, std::complex<float>* dest) const = 0;
  // src holds ComplexLength bins, dest FftLength samples.
  virtual void Inverse(const std::complex<float>* src, float* dest) const = 0;
  virtual int order() const = 0;
};

class RealFourierOoura : public RealFourier {
 public:
  explicit RealFourierOoura(int fft_order);
  ~RealFourierOoura() override;

  void Forward(const float* src, std::complex<float>* dest) const override;
  void Inverse(const std::complex<float>* src, float* dest) const override;
  int order() const override { return order_; }

 private:
  const int order_;
  const size_t length_;
  const size_t complex_length_;
  // Work tables of the transform, built on the first call and kept.
  mutable std::vector<size_t> work_ip_;
  mutable std::vector<float> work_w_;
};

}  // namespace KovraRTC
