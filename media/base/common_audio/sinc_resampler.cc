#include "media/base/common_audio/sinc_resampler.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "media/base/system/checks.h"
#include "media/base/common_audio/math_constants.h"

namespace KovraRTC {

namespace {

// Alignment of the kernel tables and input buffer for the vector loads.
constexpr size_t kAlignment = 16;

double SincScaleFactor(double io_ratio) {
  // Downsampling moves the cutoff below the output's Nyquist frequency;
  // the 0.9 leaves room for the kernel's transition band.
  double sinc_scale_factor = io_ratio > 1.0 ? 1.0 / io_ratio : 1.0;
  return sinc_scale_factor * 0.9;
}

float* AllocFloats(int count) {
  float* p = static_cast<float*>(AlignedMalloc(sizeof(float) * count, kAlignment));
  CHECK(p != nullptr);
  return p;
}

// Checked before the input buffer is sized from it.
int CheckedInputBufferSize(int request_frames) {
  CHECK(request_frames >= SincResampler::kMinimumRequestFrames);
  return request_frames + SincResampler::kKernelSize;
}

}  // namespace

const int SincResampler::kKernelSize;
const int SincResampler::kKernelOffsetCount;
const int SincResampler::kKernelStorageSize;
const int SincResampler::kMinimumRequestFrames;

SincResampler::SincResampler(double io_sample_rate_ratio, int request_frames,
                             SincResamplerCallback* read_cb)
    : io_sample_rate_ratio_(io_sample_rate_ratio),
      virtual_source_idx_(0),
      buffer_primed_(false),
      read_cb_(read_cb),
      request_frames_(request_frames),
      block_size_(0),
      input_buffer_size_(CheckedInputBufferSize(request_frames)),
      kernel_storage_(AllocFloats(kKernelStorageSize)),
      kernel_pre_sinc_storage_(AllocFloats(kKernelStorageSize)),
      kernel_window_storage_(AllocFloats(kKernelStorageSize)),
      input_buffer_(AllocFloats(input_buffer_size_)),
      r0_(nullptr),
      r1_(input_buffer_.get()),
      r2_(input_buffer_.get() + kKernelSize / 2),
      r3_(nullptr),
      r4_(nullptr) {
  CHECK(io_sample_rate_ratio > 0.0);
  CHECK(read_cb != nullptr);
  Flush();
  CHECK(block_size_ > 0);
  memset(kernel_storage_.get(), 0, sizeof(float) * kKernelStorageSize);
  memset(kernel_pre_sinc_storage_.get(), 0, sizeof(float) * kKernelStorageSize);
  memset(kernel_window_storage_.get(), 0, sizeof(float) * kKernelStorageSize);
  InitializeKernel();
}

SincResampler::~SincResampler() = default;

void SincResampler::UpdateRegions(bool second_load) {
  // After the first load the whole kernel's history sits in front of the
  // block, so new input goes a full kernel into the buffer.
  r0_ = input_buffer_.get() + (second_load ? kKernelSize : kKernelSize / 2);
  r3_ = r0_ + request_frames_ - kKernelSize;
  r4_ = r3_ + kKernelSize / 2;
  block_size_ = static_cast<int>(r4_ - r2_);
}

void SincResampler::InitializeKernel() {
  const double sinc_scale_factor = SincScaleFactor(io_sample_rate_ratio_);
  for (int offset_idx = 0; offset_idx <= kKernelOffsetCount; ++offset_idx) {
    const double subsample_offset =
        static_cast<double>(offset_idx) / kKernelOffsetCount;
    for (int i = 0; i < kKernelSize; ++i) {
      const int idx = i + offset_idx * kKernelSize;
      const double pre_sinc =
          kPi * (i - kKernelSize / 2 - subsample_offset);
      kernel_pre_sinc_storage_[idx] = static_cast<float>(pre_sinc);
      // Blackman window, shifted with the sub-sample offset.
      const double x = (i - subsample_offset) / kKernelSize;
      const double window =
          0.42 - 0.5 * std::cos(2.0 * kPi * x) + 0.08 * std::cos(4.0 * kPi * x);
      kernel_window_storage_[idx] = static_cast<float>(window);
      kernel_storage_[idx] = static_cast<float>(
          window * (pre_sinc == 0 ? sinc_scale_factor
                                  : std::sin(sinc_scale_factor * pre_sinc) /
                                        pre_sinc));
    }
  }
}

void SincResampler::SetRatio(double io_sample_rate_ratio) {
  if (std::fabs(io_sample_rate_ratio_ - io_sample_rate_ratio) < DBL_EPSILON)
    return;
  CHECK(io_sample_rate_ratio > 0.0);
  io_sample_rate_ratio_ = io_sample_rate_ratio;
  const double sinc_scale_factor = SincScaleFactor(io_sample_rate_ratio_);
  for (int offset_idx = 0; offset_idx <= kKernelOffsetCount; ++offset_idx) {
    for (int i = 0; i < kKernelSize; ++i) {
      const int idx = i + offset_idx * kKernelSize;
      const float window = kernel_window_storage_[idx];
      const float pre_sinc = kernel_pre_sinc_storage_[idx];
      kernel_storage_[idx] = static_cast<float>(
          window * (pre_sinc == 0 ? sinc_scale_factor
                                  : std::sin(sinc_scale_factor * pre_sinc) /
                                        pre_sinc));
    }
  }
}

void SincResampler::Resample(int frames, float* destination) {
  int remaining_frames = frames;
  if (!buffer_primed_ && remaining_frames > 0) {
    read_cb_->Run(request_frames_, r0_);
    buffer_primed_ = true;
  }
  const double current_io_ratio = io_sample_rate_ratio_;
  const float* const kernel_ptr = kernel_storage_.get();
  while (remaining_frames > 0) {
    for (int i = static_cast<int>(
             std::ceil((block_size_ - virtual_source_idx_) / current_io_ratio));
         i > 0; --i) {
      // Rounding of the accumulated index must not step past the block.
      if (virtual_source_idx_ > block_size_) virtual_source_idx_ = block_size_;
      const int source_idx = static_cast<int>(virtual_source_idx_);
      const double subsample_remainder = virtual_source_idx_ - source_idx;
      const double virtual_offset_idx =
          subsample_remainder * kKernelOffsetCount;
      const int offset_idx = static_cast<int>(virtual_offset_idx);
      const float* const k1 = kernel_ptr + offset_idx * kKernelSize;
      const float* const k2 = k1 + kKernelSize;
      const double kernel_interpolation_factor =
          virtual_offset_idx - offset_idx;
      *destination++ = Convolve(r1_ + source_idx, k1, k2,
                                kernel_interpolation_factor);
      virtual_source_idx_ += current_io_ratio;
      if (--remaining_frames == 0) return;
    }
    virtual_source_idx_ -= block_size_;
    // The block's tail becomes the next block's history; the regions may
    // overlap for short requests.
    memmove(r1_, r3_, sizeof(float) * kKernelSize);
    if (r0_ == r2_) UpdateRegions(true);
    read_cb_->Run(request_frames_, r0_);
  }
}

int SincResampler::ChunkSize() const {
  return static_cast<int>(block_size_ / io_sample_rate_ratio_);
}

void SincResampler::Flush() {
  virtual_source_idx_ = 0;
  buffer_primed_ = false;
  memset(input_buffer_.get(), 0, sizeof(float) * input_buffer_size_);
  UpdateRegions(false);
}

float SincResampler::Convolve(const float* input_ptr, const float* k1,
                              const float* k2,
                              double kernel_interpolation_factor) {
#if defined(__SSE__)
  __m128 m_sums1 = _mm_setzero_ps();
  __m128 m_sums2 = _mm_setzero_ps();
  // The input is not aligned in general; the kernels are.
  for (int i = 0; i < kKernelSize; i += 4) {
    const __m128 m_input = _mm_loadu_ps(input_ptr + i);
    m_sums1 = _mm_add_ps(m_sums1, _mm_mul_ps(m_input, _mm_load_ps(k1 + i)));
    m_sums2 = _mm_add_ps(m_sums2, _mm_mul_ps(m_input, _mm_load_ps(k2 + i)));
  }
  alignas(16) float sums1[4];
  alignas(16) float sums2[4];
  _mm_store_ps(sums1, m_sums1);
  _mm_store_ps(sums2, m_sums2);
  const float sum1 = (sums1[0] + sums1[1]) + (sums1[2] + sums1[3]);
  const float sum2 = (sums2[0] + sums2[1]) + (sums2[2] + sums2[3]);
#else
  float partial1[4] = {0, 0, 0, 0};
  float partial2[4] = {0, 0, 0, 0};
  for (int i = 0; i < kKernelSize; ++i) {
    partial1[i & 3] += input_ptr[i] * k1[i];
    partial2[i & 3] += input_ptr[i] * k2[i];
  }
  const float sum1 = (partial1[0] + partial1[1]) + (partial1[2] + partial1[3]);
  const float sum2 = (partial2[0] + partial2[1]) + (partial2[2] + partial2[3]);
#endif
  const float factor = static_cast<float>(kernel_interpolation_factor);
  return (1.0f - factor) * sum1 + factor * sum2;
}

}  // namespace KovraRTC
