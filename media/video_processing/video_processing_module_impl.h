// The processing module: one lock around the preprocessor and the analysis
// members, so configuration from the control thread and preprocessing on the
// capture path never overlap.
#pragma once

#include <cstdint>
#include <memory>

#include "media/base/system/critical_section_wrapper.h"
#include "media/video_processing/brightness_detection.h"
#include "media/video_processing/deflickering.h"
#include "media/video_processing/denoising.h"
#include "media/video_processing/frame_preprocessor.h"
#include "media/video_processing/video_processing_module.h"

namespace KovraRTC {

class VideoProcessingModuleImpl : public VideoProcessingModule {
 public:
  explicit VideoProcessingModuleImpl(int32_t id);
  ~VideoProcessingModuleImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  // No periodic work.
  int32_t TimeUntilNextProcess() override { return -1; }
  int32_t Process() override { return -1; }

  int32_t Id() const;
  void Reset() override;
  int32_t Deflickering(I420VideoFrame* frame, FrameStats* stats) override;
  int32_t Denoising(I420VideoFrame* frame) override;
  int32_t BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats) override;
  void EnableTemporalDecimation(bool enable) override;
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) override;
  int32_t SetMaxFramerate(uint32_t max_frame_rate) override;
  uint32_t Decimatedframe_rate() override;
  uint32_t DecimatedWidth() const override;
  uint32_t DecimatedHeight() const override;
  void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) override;
  int32_t PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed_frame,
                          int rotation, int target_width, int target_height) override;
  int32_t PerformFrameControl(const I420VideoFrame& frame) override;
  VideoContentMetrics* ContentMetrics() const override;
  void EnableContentAnalysis(bool enable) override;

 private:
  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> mutex_;
  VPMDeflickering deflickering_;
  VPMDenoising denoising_;
  VPMBrightnessDetection brightness_detection_;
  VPMFramePreprocessor frame_pre_processor_;
};

}  // namespace KovraRTC
