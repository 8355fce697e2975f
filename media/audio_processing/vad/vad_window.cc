/*
 * Copies 10 ms pieces into one buffer and runs the detector each time the configured window is
 * full, repeating the last decision in between.
 */
#include "media/audio_processing/vad/vad_window.h"

#include <cstring>

namespace KovraRTC {

VadWindow::VadWindow() : filled_(0), window_(80), piece_(80), rate_(8000), last_decision_(0) {}

int VadWindow::Configure(int rate, int frame_ms) {
  if (frame_ms != 10 && frame_ms != 20 && frame_ms != 30) return -1;
  const size_t window = static_cast<size_t>(rate / 1000 * frame_ms);
  // Checked before any member changes, so a refused setup leaves the old one in force.
  if (KovraRtcVad_ValidRateAndFrameLength(rate, window) != 0) return -1;
  rate_ = rate;
  window_ = window;
  piece_ = static_cast<size_t>(rate / 100);
  filled_ = 0;
  return 0;
}

void VadWindow::Reset() {
  filled_ = 0;
  last_decision_ = 0;
}

int VadWindow::Process(VadInst* vad, const int16_t* piece, size_t length) {
  if (piece == nullptr || length != piece_) return -1;
  std::memcpy(buffer_ + filled_, piece, length * sizeof(int16_t));
  filled_ += length;
  if (filled_ < window_) return last_decision_;
  // Emptied before the detector runs, so a failed window is dropped and the next piece starts a
  // new one.
  filled_ = 0;
  const int decision = KovraRtcVad_Process(vad, rate_, buffer_, window_);
  if (decision < 0) return -1;
  last_decision_ = decision;
  return decision;
}

}  // namespace KovraRTC
