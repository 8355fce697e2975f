#include "media/base/common_audio/push_sinc_resampler.h"

#include <cstring>

#include "media/base/common_audio/audio_util.h"
#include "media/base/system/checks.h"

namespace KovraRTC {

PushSincResampler::PushSincResampler(int source_frames, int destination_frames)
    : resampler_(new SincResampler(
          source_frames * 1.0 / (destination_frames > 0 ? destination_frames : 1),
          source_frames, this)),
      float_buffer_(new float[destination_frames > 0 ? destination_frames : 1]),
      source_ptr_(nullptr),
      source_available_(0),
      source_frames_(source_frames),
      destination_frames_(destination_frames),
      first_pass_(true) {
  CHECK(destination_frames > 0);
}

PushSincResampler::~PushSincResampler() = default;

int PushSincResampler::Resample(const int16_t* source, int source_length,
                                int16_t* destination,
                                int destination_capacity) {
  if (source == nullptr || destination == nullptr ||
      source_length != source_frames_ ||
      destination_capacity < destination_frames_) {
    return -1;
  }
  source_ptr_ = source;
  source_available_ = source_length;

  // On the first pass the callback answers with a block of zeros and the
  // output for it is dropped. That aligns the blocks so every later call
  // needs exactly one callback, and the output carries only the kernel's
  // half-length delay, not a block of extra delay.
  if (first_pass_)
    resampler_->Resample(resampler_->ChunkSize(), float_buffer_.get());

  resampler_->Resample(destination_frames_, float_buffer_.get());
  // Clamped to the 16-bit range, rounded half away from zero.
  FloatS16ToS16(float_buffer_.get(), destination_frames_, destination);
  source_ptr_ = nullptr;
  return destination_frames_;
}

void PushSincResampler::Run(int frames, float* destination) {
  if (first_pass_) {
    memset(destination, 0, frames * sizeof(float));
    first_pass_ = false;
    return;
  }
  // Only the current call's source block is available; anything beyond it
  // (which the block alignment above prevents) reads as silence.
  const int available = source_ptr_ != nullptr ? source_available_ : 0;
  const int take = frames < available ? frames : available;
  for (int i = 0; i < take; ++i) destination[i] = source_ptr_[i];
  for (int i = take; i < frames; ++i) destination[i] = 0.f;
  if (take > 0) source_ptr_ += take;
  source_available_ -= take;
}

}  // namespace KovraRTC
