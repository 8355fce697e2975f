// The fixed-point detector run on 30 ms blocks at 16 kHz, as a source of
// per-10 ms voice probabilities (0.5 voiced, 0.01 not).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_processing/vad/vad.h"

namespace KovraRTC {

class StandaloneVad {
 public:
  // Null when the detector cannot be created or configured.
  static StandaloneVad* Create();
  ~StandaloneVad();

  // 160-sample chunks only (else -1); a full buffer restarts.
  int AddAudio(const int16_t* data, size_t length);
  // -1 when nothing is buffered, length is short, or the detector fails;
  // else the detector's decision (0 or 1).
  int GetActivity(double* p, size_t length);
  size_t buffered_samples() const { return index_; }

 private:
  explicit StandaloneVad(VadInst* vad);

  static const size_t kMaxNum10msFrames = 3;
  static const size_t kLength10Ms = 160;
  VadInst* vad_;
  int16_t buffer_[kMaxNum10msFrames * kLength10Ms];
  size_t index_;
  int mode_;
};

}  // namespace KovraRTC
