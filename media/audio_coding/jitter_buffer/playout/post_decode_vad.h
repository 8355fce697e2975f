// Voice activity detection on decoded audio: tells the background-noise
// estimate and the time stretchers whether a block holds speech, and whether
// that speech is very quiet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"

struct KovraRtcVadInst;

namespace KovraRTC {

class PostDecodeVad {
 public:
  // Silence modes (speech states) of a decoded block.
  enum { kActiveSpeech = 0, kQuietSpeech = 1, kNoSpeech = 2 };

  PostDecodeVad() {}
  virtual ~PostDecodeVad();
  PostDecodeVad(const PostDecodeVad&) = delete;
  PostDecodeVad& operator=(const PostDecodeVad&) = delete;

  // Creates the detector when there is none; stays disabled when that fails.
  void Enable();
  void Disable();
  // Restarts detection at fs_hz (mode 2) when a detector exists.
  void Init(int fs_hz);
  void Init() { Init(init_rate_); }
  void Update(const int16_t* signal, size_t length, AudioDecoder::SpeechType speech_type,
              bool sid_frame, int fs_hz);

  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  bool active_speech() const { return active_speech_; }
  // kNoSpeech, kQuietSpeech or kActiveSpeech for the last block.
  int silence_mode() const { return speech_state_; }
  int sid_interval_counter() const { return sid_interval_counter_; }
  int init_rate() const { return init_rate_; }

 private:
  static constexpr int kVadMode = 2;
  // Blocks without running detection after which it restarts by itself.
  static constexpr int kVadAutoEnable = 3000;
  static constexpr int kQuietPeak = 324;
  static constexpr double kQuietEnergy = 1.049;

  bool enabled_ = false;
  bool running_ = false;
  bool active_speech_ = true;
  int sid_interval_counter_ = 0;
  KovraRtcVadInst* vad_instance_ = nullptr;
  int speech_state_ = kActiveSpeech;
  int init_rate_ = 32000;
};

}  // namespace KovraRTC
