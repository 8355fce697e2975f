// Gathers 10 ms capture pieces into the detector's 10, 20 or 30 ms window.
// The capture path hands over one 10 ms block at a time; deciding a longer
// window straight from it would read past the block. Until the window is
// full the last decision stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_processing/vad/vad.h"

namespace KovraRTC {

class VadWindow {
 public:
  VadWindow();

  // rate 8000/16000/32000/48000, frame_ms 10/20/30; 0, or -1 (nothing
  // changed). Drops any gathered samples.
  int Configure(int rate, int frame_ms);
  // One 10 ms piece of rate / 100 samples. Returns the detector's decision
  // (1 voice, 0 none) when it completes the window, else the last decision;
  // -1 for a piece of the wrong length or a detector failure.
  int Process(VadInst* vad, const int16_t* piece, size_t length);
  void Reset();
  int last_decision() const { return last_decision_; }
  size_t gathered() const { return filled_; }

 private:
  enum { kMaxWindow = 1440 };  // 30 ms at 48 kHz
  int16_t buffer_[kMaxWindow];
  size_t filled_;
  size_t window_;
  size_t piece_;
  int rate_;
  int last_decision_;
};

}  // namespace KovraRTC
