#include "media/audio_coding/jitter_buffer/playout/post_decode_vad.h"

#include <algorithm>
#include <cstdlib>

#include "media/audio_processing/vad/vad.h"

namespace KovraRTC {

PostDecodeVad::~PostDecodeVad() {
  if (vad_instance_ != nullptr) KovraRtcVad_Free(vad_instance_);
}

void PostDecodeVad::Enable() {
  if (vad_instance_ == nullptr) vad_instance_ = KovraRtcVad_Create();
  if (vad_instance_ == nullptr) {
    enabled_ = false;
    running_ = false;
    return;
  }
  Init(init_rate_);
  enabled_ = true;
}

void PostDecodeVad::Disable() {
  enabled_ = false;
  running_ = false;
}

void PostDecodeVad::Init(int fs_hz) {
  running_ = false;
  init_rate_ = fs_hz;
  if (vad_instance_ != nullptr) {
    KovraRtcVad_Init(vad_instance_);
    KovraRtcVad_set_mode(vad_instance_, kVadMode);
    running_ = true;
  }
}

void PostDecodeVad::Update(const int16_t* signal, size_t length,
                           AudioDecoder::SpeechType speech_type, bool sid_frame, int fs_hz) {
  if (vad_instance_ == nullptr || !enabled_) return;
  if (speech_type == AudioDecoder::kComfortNoise || sid_frame) {
    active_speech_ = true;
    sid_interval_counter_ = 0;
  } else {
    if (!running_) ++sid_interval_counter_;
    if (sid_interval_counter_ >= kVadAutoEnable) Init(init_rate_);
  }
  if (length == 0 || signal == nullptr) {
    speech_state_ = kActiveSpeech;
    return;
  }
  if (running_) {
    active_speech_ = false;
    size_t position = 0;
    // Longest frames first: 30, 20, then 10 ms.
    for (int frame_ms = 30; frame_ms >= 10; frame_ms -= 10) {
      const size_t frame = static_cast<size_t>(frame_ms) * static_cast<size_t>(fs_hz) / 1000;
      if (frame == 0) continue;
      while (length - position >= frame) {
        if (KovraRtcVad_Process(vad_instance_, fs_hz, signal + position, frame) == 1)
          active_speech_ = true;
        position += frame;
      }
    }
  }
  if (!sid_frame) {
    int64_t energy = 0;
    int peak = 0;
    for (size_t i = 0; i < length; ++i) {
      energy += (static_cast<int32_t>(signal[i]) * signal[i]) >> 10;
      peak = std::max(peak, std::abs(static_cast<int>(signal[i])));
    }
    if (!active_speech_) {
      speech_state_ = kNoSpeech;
    } else if (peak <= kQuietPeak &&
               static_cast<double>(energy) / static_cast<double>(length) < kQuietEnergy) {
      speech_state_ = kQuietSpeech;
    } else {
      speech_state_ = kActiveSpeech;
    }
  }
}

}  // namespace KovraRTC
