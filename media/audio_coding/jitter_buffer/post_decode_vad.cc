#include "media/audio_coding/jitter_buffer/post_decode_vad.h"

#include <cstdlib>

namespace KovraRTC {

void PostDecodeVad::Update(int16_t* signal, size_t length, AudioDecoder::SpeechType speech_type,
                           bool sid_frame, int fs_hz) {
  (void)speech_type;
  (void)fs_hz;
  if (signal == nullptr || length == 0) {
    silence_mode_ = 0;
    return;
  }
  if (sid_frame) return;
  if (!active_speech_) {
    silence_mode_ = 2;
    return;
  }
  int max_abs = 0;
  int64_t energy = 0;
  for (size_t i = 0; i < length; ++i) {
    const int v = std::abs(static_cast<int>(signal[i]));
    if (v > max_abs) max_abs = v;
    energy += (static_cast<int64_t>(signal[i]) * signal[i]) >> 10;
  }
  const double mean_energy = static_cast<double>(energy) / static_cast<double>(length);
  silence_mode_ = (max_abs <= 324 && mean_energy < 1.049) ? 1 : 0;
}

}  // namespace KovraRTC
