#include "media/base/common_audio/lapped_transform.h"

#include <cstring>

#include "media/base/system/checks.h"

namespace KovraRTC {

namespace {

// Checked before the blocker and buffers are built from the arguments.
size_t CheckedBlockLength(size_t num_in_channels, size_t num_out_channels,
                          size_t chunk_length, size_t block_length,
                          const void* callback) {
  CHECK(num_in_channels > 0u);
  CHECK(num_out_channels > 0u);
  CHECK(block_length > 0u);
  CHECK((block_length & (block_length - 1)) == 0u);
  CHECK(chunk_length > 0u);
  CHECK(callback != nullptr);
  // The transform needs at least two points.
  CHECK(block_length >= 2u);
  return block_length;
}

}  // namespace

void LappedTransform::BlockThunk::ProcessBlock(const float* const* input,
                                               size_t num_frames,
                                               size_t num_input_channels,
                                               size_t num_output_channels,
                                               float* const* output) {
  (void)output;
  CHECK(num_input_channels == parent_->num_in_channels_);
  CHECK(num_output_channels == parent_->num_out_channels_);
  CHECK(num_frames == parent_->block_length_);

  for (size_t i = 0; i < num_input_channels; ++i) {
    memcpy(parent_->real_buf_.Row(i), input[i], num_frames * sizeof(*input[0]));
    parent_->fft_->Forward(parent_->real_buf_.Row(i),
                           parent_->cplx_pre_.Row(i));
  }

  const size_t block_length =
      RealFourier::ComplexLength(RealFourier::FftOrder(num_frames));
  CHECK(block_length == parent_->cplx_length_);
  parent_->block_processor_->ProcessAudioBlock(
      parent_->cplx_pre_.Array(), num_input_channels, parent_->cplx_length_,
      num_output_channels, parent_->cplx_post_.Array());
}

LappedTransform::LappedTransform(size_t num_in_channels,
                                 size_t num_out_channels, size_t chunk_length,
                                 const float* window, size_t block_length,
                                 size_t shift_amount, Callback* callback)
    : num_in_channels_(num_in_channels),
      num_out_channels_(num_out_channels),
      block_length_(CheckedBlockLength(num_in_channels, num_out_channels,
                                       chunk_length, block_length, callback)),
      chunk_length_(chunk_length),
      block_processor_(callback),
      blocker_callback_(this),
      blocker_(chunk_length_, block_length_, num_in_channels_,
               num_out_channels_, window, shift_amount, &blocker_callback_),
      fft_(RealFourier::Create(RealFourier::FftOrder(block_length_))),
      cplx_length_(RealFourier::ComplexLength(fft_->order())),
      real_buf_(num_in_channels, block_length_,
                RealFourier::kFftBufferAlignment),
      cplx_pre_(num_in_channels, cplx_length_,
                RealFourier::kFftBufferAlignment),
      cplx_post_(num_out_channels, cplx_length_,
                 RealFourier::kFftBufferAlignment) {}

LappedTransform::~LappedTransform() = default;

void LappedTransform::ProcessChunk(const float* const* in_chunk,
                                   float* const* out_chunk) {
  blocker_.ProcessChunk(in_chunk, chunk_length_, num_in_channels_,
                        num_out_channels_, out_chunk);
}

}  // namespace KovraRTC
