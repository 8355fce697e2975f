// Cuts a stream that arrives in fixed chunks into overlapping, windowed
// blocks of another fixed size and hands each block to a callback.
#pragma once

#include <cstddef>
#include <memory>

#include "media/base/common_audio/audio_ring_buffer.h"
#include "media/base/common_audio/channel_buffer.h"

namespace KovraRTC {

class BlockerCallback {
 public:
  virtual ~BlockerCallback() {}

  virtual void ProcessBlock(const float* const* input, size_t num_frames,
                            size_t num_input_channels,
                            size_t num_output_channels,
                            float* const* output) = 0;
};

class Blocker {
 public:
  // num_output_channels <= num_input_channels and shift_amount <= block_size
  // are required. The window (block_size floats) is copied; the callback is
  // not owned.
  Blocker(size_t chunk_size, size_t block_size, size_t num_input_channels,
          size_t num_output_channels, const float* window, size_t shift_amount,
          BlockerCallback* callback);
  ~Blocker();

  // Sizes and channel counts must equal the constructed ones. Blocks start
  // every shift_amount frames; a block start that falls beyond this chunk
  // carries over to the next one. The output channels are not written.
  void ProcessChunk(const float* const* input, size_t chunk_size,
                    size_t num_input_channels, size_t num_output_channels,
                    float* const* output);

  // Frames of zeros the first block starts behind the stream.
  size_t initial_delay() const { return initial_delay_; }
  // Where the next block starts, counted from the start of the next chunk.
  size_t frame_offset() const { return frame_offset_; }

 private:
  const size_t chunk_size_;
  const size_t block_size_;
  const size_t num_input_channels_;
  const size_t num_output_channels_;
  const size_t initial_delay_;
  size_t frame_offset_;
  AudioRingBuffer input_buffer_;
  ChannelBuffer<float> input_block_;
  ChannelBuffer<float> output_block_;
  std::unique_ptr<float[]> window_;
  const size_t shift_amount_;
  BlockerCallback* const callback_;
};

}  // namespace KovraRTC
