// Arbitrary-ratio converter for float samples: a windowed-sinc kernel with
// linearly interpolated sub-sample offsets, pulling its input through a
// callback in blocks of a fixed size.
#pragma once

#include <memory>

#include "media/base/system/aligned_malloc.h"

namespace KovraRTC {

class SincResamplerCallback {
 public:
  virtual ~SincResamplerCallback() {}
  // Fill `destination` with `frames` input frames.
  virtual void Run(int frames, float* destination) = 0;
};

class SincResampler {
 public:
  // Taps of the kernel; its centre lies half a kernel into the history, so
  // the output lags the input by kKernelSize / 2 input frames.
  static const int kKernelSize = 32;
  // Sub-sample offsets; kernels exist for 0/32 to 32/32.
  static const int kKernelOffsetCount = 32;
  static const int kKernelStorageSize =
      kKernelSize * (kKernelOffsetCount + 1);
  // Smallest request size for which the buffer regions are consistent.
  static const int kMinimumRequestFrames = kKernelSize / 2 + 1;

  // io_sample_rate_ratio = input rate / output rate (> 0); request_frames
  // input frames are fetched per callback (at least kMinimumRequestFrames).
  SincResampler(double io_sample_rate_ratio, int request_frames,
                SincResamplerCallback* read_cb);
  virtual ~SincResampler();
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;

  // Produces exactly `frames` outputs, calling the callback as needed.
  void Resample(int frames, float* destination);
  // Output frames that one callback's worth of input yields.
  int ChunkSize() const;
  // Starts over: no history, not primed.
  void Flush();
  // Rebuilds the kernel for a new ratio (ignored when it barely changed).
  void SetRatio(double io_sample_rate_ratio);

  int request_frames() const { return request_frames_; }
  const float* get_kernel_for_testing() const { return kernel_storage_.get(); }

 private:
  void InitializeKernel();
  void UpdateRegions(bool second_load);
  static float Convolve(const float* input_ptr, const float* k1,
                        const float* k2, double kernel_interpolation_factor);

  double io_sample_rate_ratio_;
  double virtual_source_idx_;
  bool buffer_primed_;
  SincResamplerCallback* const read_cb_;
  const int request_frames_;
  int block_size_;
  const int input_buffer_size_;

  std::unique_ptr<float[], AlignedFreeDeleter> kernel_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_pre_sinc_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_window_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> input_buffer_;

  // Regions of input_buffer_: r1_ start of the kernel's history, r2_ start
  // of the block, r0_ where the callback writes, r3_ the tail copied back to
  // r1_ after each block, r4_ end of the block.
  float* r0_;
  float* const r1_;
  float* const r2_;
  float* r3_;
  float* r4_;
};

}  // namespace KovraRTC
