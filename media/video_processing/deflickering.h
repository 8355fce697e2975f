// Removes mains-frequency flicker (100 or 120 Hz aliased by the frame rate)
// by mapping each frame's luma quantiles onto levels steadied over about
// half a second.
#pragma once

#include <cstdint>

#include "media/video_processing/video_processing_module.h"

namespace KovraRTC {

class VPMDeflickering {
 public:
  VPMDeflickering();
  int32_t ChangeUniqueId(int32_t id);
  void Reset();
  // 0 (corrected or left alone), -1 on bad input. A correction clears stats.
  int32_t ProcessFrame(I420VideoFrame* frame, VideoProcessingModule::FrameStats* stats);

 private:
  static constexpr int kMeanBufferLength = 32;
  static constexpr int kFrameHistorySize = 15;
  static constexpr int kNumProbs = 12;
  static constexpr int kNumQuants = kNumProbs + 2;
  static constexpr int kMaxOnlyLength = 5;

  // 0 to go on with detection, 2 when this frame gives no decision.
  int32_t PreDetection(uint32_t timestamp, const VideoProcessingModule::FrameStats& stats);
  // 1 flicker, 0 none, 2 no decision.
  int32_t DetectFlicker();

  static const uint16_t prob_uw16_[kNumProbs];
  static const uint16_t weight_uw16_[kNumQuants - kMaxOnlyLength];

  int32_t id_;
  uint32_t mean_buffer_length_;
  uint8_t detection_state_;
  int32_t mean_buffer_[kMeanBufferLength];
  uint32_t timestamp_buffer_[kMeanBufferLength];
  uint32_t frame_rate_;
  uint8_t quant_hist_uw8_[kFrameHistorySize][kNumQuants];
};

}  // namespace KovraRTC
