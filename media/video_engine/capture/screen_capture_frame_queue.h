// Two picture buffers used in turn, so that the consumer's share of the
// previous picture is never written while the next one is built.
#pragma once

#include <memory>

#include "media/video_engine/capture/desktop_frame.h"

namespace KovraRTC {

class ScreenCaptureFrameQueue {
 public:
  ScreenCaptureFrameQueue() : current_(0) {}

  void MoveToNextFrame() { current_ = (current_ + 1) % kQueueLength; }
  void ReplaceCurrentFrame(DesktopFrame* frame) { frames_[current_].reset(SharedDesktopFrame::Wrap(frame)); }
  void Reset() {
    for (auto& frame : frames_) frame.reset();
  }
  SharedDesktopFrame* current_frame() const { return frames_[current_].get(); }
  SharedDesktopFrame* previous_frame() const {
    return frames_[(current_ + kQueueLength - 1) % kQueueLength].get();
  }

 private:
  static const int kQueueLength = 2;
  int current_;
  std::unique_ptr<SharedDesktopFrame> frames_[kQueueLength];
};

}  // namespace KovraRTC
