#include "media/audio_file/simple_resampler.h"

#include "media/audio_common/audio_frame_operations.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

int Simple_Resampler::ProcessResample(const int16_t* src, int samples_per_channel,
                                      int8_t src_channels, int src_rate, int16_t* dst,
                                      int dst_capacity, int8_t dst_channels, int dst_rate,
                                      PushResampler& resampler) {
  if (src_rate < 1) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() source sample rate %d < 0", src_rate);
    return -2;
  }
  if (dst_rate < 1) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() destination sample rate %d < 0",
               dst_rate);
    return -3;
  }
  const bool down_mix = src_channels == 2 && dst_channels == 1;
  const bool up_mix = src_channels == 1 && dst_channels == 2;
  const int resample_channels = down_mix || up_mix ? 1 : dst_channels;
  if ((src_channels != 1 && src_channels != 2) ||
      resampler.InitializeIfNeeded(src_rate, dst_rate, resample_channels) != 0) {
    Trace::Add(kTraceError, kTraceVoice, 0,
               "Resample() unable to resample, src splr %d dst splr %d chans %d", src_rate,
               dst_rate, static_cast<int>(resample_channels));
    return -4;
  }
  // The blocks are sized from the rates (up to 10 ms of 192 kHz stereo), not
  // assumed to be 48 kHz at most; a result that does not fit the caller's
  // buffer is refused rather than written past its end.
  const int dst_samples = dst_rate / 100 * dst_channels;
  if (src == nullptr || dst == nullptr || samples_per_channel < 0 ||
      samples_per_channel * src_channels > kMaxBlockSamples ||
      dst_samples > kMaxBlockSamples || dst_samples > dst_capacity) {
    Trace::Add(kTraceError, kTraceVoice, 0,
               "Resample() block of %d samples per channel does not fit (capacity %d)",
               samples_per_channel, dst_capacity);
    return -6;
  }

  int16_t buffer[kMaxBlockSamples];
  int written;
  if (down_mix) {
    AudioFrameOperations::StereoToMono(src, samples_per_channel, buffer);
    written = resampler.Resample(buffer, samples_per_channel, dst, dst_capacity);
  } else if (up_mix) {
    written = resampler.Resample(src, samples_per_channel, buffer, kMaxBlockSamples / 2);
    if (written >= 0) {
      AudioFrameOperations::MonoToStereo(buffer, written, dst);
      written *= 2;
    }
  } else {
    written = resampler.Resample(src, samples_per_channel * src_channels, dst, dst_capacity);
  }
  if (written < 0) {
    Trace::Add(kTraceError, kTraceVoice, 0, "Resample() resampling failed");
    return -5;
  }
  return written / dst_channels;
}

}  // namespace KovraRTC
