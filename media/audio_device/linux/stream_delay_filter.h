// Steadies the device delay handed to the echo canceller with each captured
// block. The raw figure is sampled from the last I/O cycles and the rings'
// fill at the moment a block is cut, so it swings by a block or two from one
// block to the next (the workers move 20 ms at a time, the sound server's
// pieces come in other sizes) although the true delay stands still. The
// canceller's delay history is built for a slowly moving figure: each swing
// it takes as a move of the echo. The filter hands on the mean of the last
// half second and moves it only when that mean has left it by more than
// 4 ms; a jump of the true delay (a stream restarted with more queued) is
// followed within the window.
#pragma once

#include <cstdint>

namespace KovraRTC {

class StreamDelayFilter {
 public:
  static constexpr int kWindowBlocks = 50;
  static constexpr int kHysteresisMs = 4;

  // Capture worker: one raw figure (ms) per delivered block; returns the
  // figure to hand on with that block.
  int Update(int raw_ms);
  void Reset();
  int value_ms() const { return value_ms_; }

 private:
  int window_[kWindowBlocks] = {};
  int count_ = 0;
  int next_ = 0;
  int64_t sum_ = 0;
  int value_ms_ = 0;
};

}  // namespace KovraRTC
