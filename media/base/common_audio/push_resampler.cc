#include "media/base/common_audio/push_resampler.h"

#include <cstring>

#include "media/base/common_audio/audio_util.h"

namespace KovraRTC {

PushResampler::PushResampler()
    : src_sample_rate_hz_(0), dst_sample_rate_hz_(0), num_channels_(0) {}

PushResampler::~PushResampler() = default;

int PushResampler::InitializeIfNeeded(int src_sample_rate_hz,
                                      int dst_sample_rate_hz,
                                      int num_channels) {
  if (src_sample_rate_hz == src_sample_rate_hz_ &&
      dst_sample_rate_hz == dst_sample_rate_hz_ &&
      num_channels == num_channels_) {
    return 0;
  }
  if (src_sample_rate_hz <= 0 || dst_sample_rate_hz <= 0 ||
      (num_channels != 1 && num_channels != 2)) {
    return -1;
  }
  const int src_size_10ms_mono = src_sample_rate_hz / 100;
  const int dst_size_10ms_mono = dst_sample_rate_hz / 100;
  // The sinc converter needs more input per block than half its kernel, and
  // at least one output frame per block.
  if (src_size_10ms_mono < SincResampler::kMinimumRequestFrames ||
      dst_size_10ms_mono < 1) {
    return -1;
  }
  src_sample_rate_hz_ = src_sample_rate_hz;
  dst_sample_rate_hz_ = dst_sample_rate_hz;
  num_channels_ = num_channels;
  sinc_resampler_.reset(
      new PushSincResampler(src_size_10ms_mono, dst_size_10ms_mono));
  if (num_channels_ == 2) {
    src_left_.reset(new int16_t[src_size_10ms_mono]);
    src_right_.reset(new int16_t[src_size_10ms_mono]);
    dst_left_.reset(new int16_t[dst_size_10ms_mono]);
    dst_right_.reset(new int16_t[dst_size_10ms_mono]);
    sinc_resampler_right_.reset(
        new PushSincResampler(src_size_10ms_mono, dst_size_10ms_mono));
  } else {
    src_left_.reset();
    src_right_.reset();
    dst_left_.reset();
    dst_right_.reset();
    sinc_resampler_right_.reset();
  }
  return 0;
}

int PushResampler::Resample(const int16_t* src, int src_length, int16_t* dst,
                            int dst_capacity) {
  if (num_channels_ == 0 || src == nullptr || dst == nullptr) return -1;
  // Whole frames per channel, so interleaved blocks split evenly.
  const int src_size_10ms = src_sample_rate_hz_ / 100 * num_channels_;
  const int dst_size_10ms = dst_sample_rate_hz_ / 100 * num_channels_;
  if (src_length != src_size_10ms || dst_capacity < dst_size_10ms) return -1;

  if (src_sample_rate_hz_ == dst_sample_rate_hz_) {
    memcpy(dst, src, src_length * sizeof(*src));
    return src_length;
  }
  if (num_channels_ == 2) {
    const int src_length_mono = src_length / num_channels_;
    const int dst_capacity_mono = dst_capacity / num_channels_;
    int16_t* deinterleaved[] = {src_left_.get(), src_right_.get()};
    Deinterleave(src, src_length_mono, num_channels_, deinterleaved);
    const int dst_length_mono = sinc_resampler_->Resample(
        src_left_.get(), src_length_mono, dst_left_.get(), dst_capacity_mono);
    if (dst_length_mono < 0) return -1;
    if (sinc_resampler_right_->Resample(src_right_.get(), src_length_mono,
                                        dst_right_.get(),
                                        dst_capacity_mono) != dst_length_mono) {
      return -1;
    }
    const int16_t* channels[] = {dst_left_.get(), dst_right_.get()};
    Interleave(channels, dst_length_mono, num_channels_, dst);
    return dst_length_mono * num_channels_;
  }
  return sinc_resampler_->Resample(src, src_length, dst, dst_capacity);
}

}  // namespace KovraRTC
