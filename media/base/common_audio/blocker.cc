#include "media/base/common_audio/blocker.h"

#include <cstring>

#include "media/base/system/checks.h"

namespace KovraRTC {

namespace {

size_t Gcd(size_t a, size_t b) {
  while (b != 0) {
    const size_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Checked before any buffer is sized from these values.
size_t InitialDelay(size_t chunk_size, size_t block_size, size_t shift_amount,
                    size_t num_input_channels, size_t num_output_channels) {
  CHECK(num_output_channels <= num_input_channels);
  CHECK(shift_amount <= block_size);
  CHECK(chunk_size > 0u);
  CHECK(shift_amount > 0u);
  return block_size - Gcd(chunk_size, shift_amount);
}

}  // namespace

Blocker::Blocker(size_t chunk_size, size_t block_size,
                 size_t num_input_channels, size_t num_output_channels,
                 const float* window, size_t shift_amount,
                 BlockerCallback* callback)
    : chunk_size_(chunk_size),
      block_size_(block_size),
      num_input_channels_(num_input_channels),
      num_output_channels_(num_output_channels),
      initial_delay_(InitialDelay(chunk_size, block_size, shift_amount,
                                  num_input_channels, num_output_channels)),
      frame_offset_(0),
      input_buffer_(num_input_channels, chunk_size + initial_delay_),
      input_block_(block_size, num_input_channels),
      output_block_(block_size, num_output_channels),
      window_(new float[block_size]),
      shift_amount_(shift_amount),
      callback_(callback) {
  CHECK(window != nullptr);
  CHECK(callback != nullptr);
  memcpy(window_.get(), window, block_size * sizeof(float));
  // The first blocks see initial_delay_ frames of (zeroed) history.
  input_buffer_.MoveReadPositionBackward(initial_delay_);
}

Blocker::~Blocker() = default;

void Blocker::ProcessChunk(const float* const* input, size_t chunk_size,
                           size_t num_input_channels,
                           size_t num_output_channels, float* const* output) {
  (void)output;
  CHECK(chunk_size == chunk_size_);
  CHECK(num_input_channels == num_input_channels_);
  CHECK(num_output_channels == num_output_channels_);

  input_buffer_.Write(input, num_input_channels, chunk_size_);
  size_t first_frame_in_block = frame_offset_;
  while (first_frame_in_block < chunk_size_) {
    input_buffer_.Read(input_block_.channels(), num_input_channels,
                       block_size_);
    input_buffer_.MoveReadPositionBackward(block_size_ - shift_amount_);
    float* const* block = input_block_.channels();
    for (size_t ch = 0; ch < num_input_channels_; ++ch) {
      for (size_t i = 0; i < block_size_; ++i) block[ch][i] *= window_[i];
    }
    callback_->ProcessBlock(input_block_.channels(), block_size_,
                            num_input_channels_, num_output_channels_,
                            output_block_.channels());
    first_frame_in_block += shift_amount_;
  }
  frame_offset_ = first_frame_in_block - chunk_size_;
}

}  // namespace KovraRTC
