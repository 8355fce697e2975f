#include "media/audio_processing/three_band_filter_bank.h"

#include <cmath>
#include <cstring>

#include "media/base/system/checks.h"

namespace KovraRTC {

namespace {

const size_t kSparsity = 4;
const size_t kNumCoeffs = 4;
const size_t kNumFilters = 12;

// Prototype low-pass filter split into its 12 polyphase rows.
const float kLowpassCoeffs[kNumFilters][kNumCoeffs] = {
    {-0.00047749f, -0.00496888f, 0.16547118f, 0.00425496f},
    {-0.00173287f, -0.01585778f, 0.14989004f, 0.00994113f},
    {-0.00304815f, -0.02536082f, 0.12154542f, 0.01157993f},
    {-0.00383509f, -0.02982767f, 0.08543175f, 0.00983212f},
    {-0.00346946f, -0.02587886f, 0.04760441f, 0.00607594f},
    {-0.00154717f, -0.01136076f, 0.01387458f, 0.00186353f},
    {0.00186353f, 0.01387458f, -0.01136076f, -0.00154717f},
    {0.00607594f, 0.04760441f, -0.02587886f, -0.00346946f},
    {0.00983212f, 0.08543175f, -0.02982767f, -0.00383509f},
    {0.01157993f, 0.12154542f, -0.02536082f, -0.00304815f},
    {0.00994113f, 0.14989004f, -0.01585778f, -0.00173287f},
    {0.00425496f, 0.16547118f, -0.00496888f, -0.00047749f}};

}  // namespace

ThreeBandFilterBank::ThreeBandFilterBank(size_t length) {
  CHECK_EQ(length % kNumBands, static_cast<size_t>(0));
  in_buffer_.assign(length / kNumBands, 0.f);
  out_buffer_.assign(length / kNumBands, 0.f);
  analysis_filters_.resize(kNumFilters);
  synthesis_filters_.resize(kNumFilters);
  for (size_t s = 0; s < kSparsity; ++s) {
    for (size_t k = 0; k < kNumBands; ++k) {
      const size_t n = k + kNumBands * s;
      analysis_filters_[n].reset(new SparseFIRFilter(kLowpassCoeffs[n], kNumCoeffs, kSparsity, s));
      synthesis_filters_[n].reset(new SparseFIRFilter(kLowpassCoeffs[n], kNumCoeffs, kSparsity, s));
    }
  }
  for (size_t r = 0; r < kNumFilters; ++r) {
    for (size_t k = 0; k < kNumBands; ++k) {
      modulation_[r][k] =
          static_cast<float>(2.0 * std::cos(2.0 * M_PI * r * (2.0 * k + 1.0) / kNumFilters));
    }
  }
}

ThreeBandFilterBank::~ThreeBandFilterBank() {}

void ThreeBandFilterBank::Analysis(const float* in, size_t length, float* const* out) {
  CHECK_EQ(length % kNumBands, static_cast<size_t>(0));
  CHECK_EQ(in_buffer_.size(), length / kNumBands);
  const size_t split = in_buffer_.size();
  for (size_t k = 0; k < kNumBands; ++k) std::memset(out[k], 0, sizeof(float) * split);
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t j = 0; j < split; ++j) in_buffer_[j] = in[kNumBands * j + (kNumBands - 1 - i)];
    for (size_t s = 0; s < kSparsity; ++s) {
      const size_t n = i + kNumBands * s;
      analysis_filters_[n]->Filter(in_buffer_.data(), split, out_buffer_.data());
      DownModulate(out_buffer_.data(), split, n, out);
    }
  }
}

void ThreeBandFilterBank::Synthesis(const float* const* in, size_t split_length, float* out) {
  CHECK_EQ(in_buffer_.size(), split_length);
  std::memset(out, 0, sizeof(float) * kNumBands * split_length);
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t s = 0; s < kSparsity; ++s) {
      const size_t n = i + kNumBands * s;
      UpModulate(in, split_length, n, in_buffer_.data());
      synthesis_filters_[n]->Filter(in_buffer_.data(), split_length, out_buffer_.data());
      for (size_t j = 0; j < split_length; ++j) {
        out[kNumBands * j + i] += kNumBands * out_buffer_[j];
      }
    }
  }
}

void ThreeBandFilterBank::DownModulate(const float* in, size_t split_length, size_t offset,
                                       float* const* out) {
  for (size_t k = 0; k < kNumBands; ++k) {
    const float m = modulation_[offset][k];
    float* band = out[k];
    for (size_t j = 0; j < split_length; ++j) band[j] += m * in[j];
  }
}

void ThreeBandFilterBank::UpModulate(const float* const* in, size_t split_length, size_t offset,
                                     float* out) {
  std::memset(out, 0, sizeof(float) * split_length);
  for (size_t k = 0; k < kNumBands; ++k) {
    const float m = modulation_[offset][k];
    const float* band = in[k];
    for (size_t j = 0; j < split_length; ++j) out[j] += m * band[j];
  }
}

}  // namespace KovraRTC
