// Cuts a multichannel stream into windowed, overlapping blocks, transforms
// each block to the frequency domain and hands the spectra to a callback.
// It is an analysis stage: the output channels given to ProcessChunk are
// left as they are.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

#include "media/base/system/aligned_array.h"
#include "media/base/common_audio/blocker.h"
#include "media/base/common_audio/real_fourier.h"

namespace KovraRTC {

class LappedTransform {
 public:
  class Callback {
   public:
    virtual ~Callback() {}

    // One block's spectra: num_in_channels rows of num_frequencies bins in,
    // num_out_channels rows to fill (not used afterwards).
    virtual void ProcessAudioBlock(const std::complex<float>* const* in_block,
                                   size_t num_in_channels,
                                   size_t num_frequencies,
                                   size_t num_out_channels,
                                   std::complex<float>* const* out_block) = 0;
  };

  // channels > 0, block_length > 0 and a power of two, chunk_length > 0 and a
  // callback are required. The window holds block_length floats.
  LappedTransform(size_t num_in_channels, size_t num_out_channels,
                  size_t chunk_length, const float* window,
                  size_t block_length, size_t shift_amount,
                  Callback* callback);
  ~LappedTransform();

  // One chunk of chunk_length frames per channel.
  void ProcessChunk(const float* const* in_chunk, float* const* out_chunk);

  size_t chunk_length() const { return chunk_length_; }
  size_t num_in_channels() const { return num_in_channels_; }
  size_t num_out_channels() const { return num_out_channels_; }
  size_t block_length() const { return block_length_; }
  size_t num_frequencies() const { return cplx_length_; }

 private:
  // Runs the per-block step for the blocker.
  class BlockThunk : public BlockerCallback {
   public:
    explicit BlockThunk(LappedTransform* parent) : parent_(parent) {}
    void ProcessBlock(const float* const* input, size_t num_frames,
                      size_t num_input_channels, size_t num_output_channels,
                      float* const* output) override;

   private:
    LappedTransform* const parent_;
  };

  const size_t num_in_channels_;
  const size_t num_out_channels_;
  const size_t block_length_;
  const size_t chunk_length_;
  Callback* const block_processor_;
  BlockThunk blocker_callback_;
  Blocker blocker_;
  std::unique_ptr<RealFourier> fft_;
  const size_t cplx_length_;
  AlignedArray<float> real_buf_;
  AlignedArray<std::complex<float>> cplx_pre_;
  AlignedArray<std::complex<float>> cplx_post_;
};

}  // namespace KovraRTC
