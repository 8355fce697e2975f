// Warns when the picture has been too dark or too bright for three frames in
// a row.
#pragma once

#include <cstdint>

#include "media/video_processing/video_processing_module.h"

namespace KovraRTC {

class VPMBrightnessDetection {
 public:
  VPMBrightnessDetection();
  int32_t ChangeUniqueId(int32_t id);
  void Reset();
  // A VideoProcessingModule::BrightnessWarning, or -3 on bad input.
  int32_t ProcessFrame(const I420VideoFrame& frame, const VideoProcessingModule::FrameStats& stats);

 private:
  int32_t id_;
  uint32_t frame_cnt_bright_;
  uint32_t frame_cnt_dark_;
};

}  // namespace KovraRTC
