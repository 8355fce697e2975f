#include "media/base/common_audio/real_fourier.h"

#include <cmath>
#include <cstring>

#include "media/base/system/checks.h"
#include "media/base/common_audio/rdft.h"

namespace KovraRTC {

const size_t RealFourier::kFftBufferAlignment = 32;

std::unique_ptr<RealFourier> RealFourier::Create(int fft_order) {
  return std::unique_ptr<RealFourier>(new RealFourierOoura(fft_order));
}

int RealFourier::FftOrder(size_t length) {
  CHECK(length > 0u);
  int order = 0;
  while ((static_cast<size_t>(1) << order) < length) ++order;
  return order;
}

size_t RealFourier::FftLength(int order) {
  CHECK(order >= 0);
  return static_cast<size_t>(1) << order;
}

size_t RealFourier::ComplexLength(int order) {
  return FftLength(order) / 2 + 1;
}

RealFourier::fft_real_scoper RealFourier::AllocRealBuffer(int count) {
  CHECK(count > 0);
  return fft_real_scoper(static_cast<float*>(
      AlignedMalloc(sizeof(float) * count, kFftBufferAlignment)));
}

RealFourier::fft_cplx_scoper RealFourier::AllocCplxBuffer(int count) {
  CHECK(count > 0);
  return fft_cplx_scoper(static_cast<std::complex<float>*>(
      AlignedMalloc(sizeof(std::complex<float>) * count, kFftBufferAlignment)));
}

namespace {
size_t CheckedLength(int fft_order) {
  CHECK(fft_order >= 1);
  CHECK(fft_order < 31);
  return static_cast<size_t>(1) << fft_order;
}
}  // namespace

RealFourierOoura::RealFourierOoura(int fft_order)
    : order_(fft_order),
      length_(CheckedLength(fft_order)),
      complex_length_(ComplexLength(fft_order)),
      work_ip_(2 + static_cast<size_t>(std::ceil(std::sqrt(
                       static_cast<double>(length_)))),
               0),
      work_w_(complex_length_, 0.f) {}

RealFourierOoura::~RealFourierOoura() = default;

void RealFourierOoura::Forward(const float* src,
                               std::complex<float>* dest) const {
  float* dest_float = reinterpret_cast<float*>(dest);
  memcpy(dest_float, src, length_ * sizeof(float));
  KovraRtc_rdft(length_, 1, dest_float, work_ip_.data(), work_w_.data());
  // The Nyquist value comes back in the imaginary slot of bin 0.
  dest[complex_length_ - 1] = std::complex<float>(dest_float[1], 0.f);
  dest_float[1] = 0.f;
  // The transform's sine terms carry the opposite sign of the usual one.
  for (size_t i = 0; i < complex_length_; ++i) dest[i] = std::conj(dest[i]);
}

void RealFourierOoura::Inverse(const std::complex<float>* src,
                               float* dest) const {
  std::complex<float>* dest_complex =
      reinterpret_cast<std::complex<float>*>(dest);
  for (size_t i = 0; i + 1 < complex_length_; ++i)
    dest_complex[i] = std::conj(src[i]);
  dest[1] = src[complex_length_ - 1].real();
  KovraRtc_rdft(length_, -1, dest, work_ip_.data(), work_w_.data());
  const float scale = 2.0f / length_;
  for (size_t i = 0; i < length_; ++i) dest[i] *= scale;
}

}  // namespace KovraRTC
