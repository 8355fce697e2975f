// Voice activity detection on decoded audio. Detection does not run yet:
// the detector reports itself as not running, so every frame may update the
// background-noise model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_coding/jitter_buffer/audio_decoder.h"

namespace KovraRTC {

class PostDecodeVad {
 public:
  PostDecodeVad() {}
  virtual ~PostDecodeVad() {}
  PostDecodeVad(const PostDecodeVad&) = delete;
  PostDecodeVad& operator=(const PostDecodeVad&) = delete;

  void Enable() { enabled_ = true; }
  void Disable() {
    enabled_ = false;
    running_ = false;
  }
  void Init() { running_ = false; }
  // Records the silence mode of the decoded block (see silence_mode()).
  void Update(int16_t* signal, size_t length, AudioDecoder::SpeechType speech_type,
              bool sid_frame, int fs_hz);

  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  bool active_speech() const { return active_speech_; }
  // 2 no active speech, 1 quiet active speech, 0 otherwise.
  int silence_mode() const { return silence_mode_; }

 private:
  bool enabled_ = false;
  bool running_ = false;
  bool active_speech_ = true;
  int silence_mode_ = 0;
};

}  // namespace KovraRTC
