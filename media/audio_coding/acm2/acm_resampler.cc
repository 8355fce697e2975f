/*
 * Converts one 10 ms block between sample rates. A block whose rate already matches is copied and
 * does not reach resampler_, which otherwise is set up for the requested rates and channel count
 * before it converts.
 */
#include "media/audio_coding/acm2/acm_resampler.h"

#include <cstring>

#include "media/base/system/trace/logging.h"

namespace KovraRTC {
namespace acm2 {

ACMResampler::ACMResampler() {}

ACMResampler::~ACMResampler() {}

int ACMResampler::Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                                 int num_audio_channels, int out_capacity_samples,
                                 int16_t* out_audio) {
  if (in_audio == nullptr || out_audio == nullptr || num_audio_channels <= 0 ||
      in_freq_hz <= 0 || out_freq_hz <= 0)
    return -1;
  // Counts samples over all channels: 16000 Hz stereo gives 320, and out_capacity_samples is
  // compared with this total, not with a per-channel count.
  const int in_length = in_freq_hz * num_audio_channels / 100;
  if (in_freq_hz == out_freq_hz) {
    if (out_capacity_samples < in_length) return -1;
    std::memcpy(out_audio, in_audio, in_length * sizeof(int16_t));
    return in_length / num_audio_channels;
  }
  if (resampler_.InitializeIfNeeded(in_freq_hz, out_freq_hz, num_audio_channels) != 0) {
    LOG(LS_ERROR) << "InitializeIfNeeded(" << in_freq_hz << ", " << out_freq_hz << ", "
                  << num_audio_channels << ") failed.";
    return -1;
  }
  const int out_length =
      resampler_.Resample(in_audio, in_length, out_audio, out_capacity_samples);
  if (out_length == -1) {
    LOG(LS_ERROR) << "Resample(" << in_audio << ", " << in_length << ", " << out_audio << ", "
                  << out_capacity_samples << ") failed.";
    return -1;
  }
  // Both successful paths divide by the channel count, so 960 stereo samples are reported as 480.
  return out_length / num_audio_channels;
}

}  // namespace acm2
}  // namespace KovraRTC
