// Per-frame preparation for the encoder: frame-rate decimation, turning and
// cropping to the target's orientation and aspect, scaling, and (when on)
// content analysis of every second frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/video_processing/content_analysis.h"
#include "media/video_processing/spatial_resampler.h"
#include "media/video_processing/video_decimator.h"
#include "media/video_processing/video_processing_module.h"

namespace KovraRTC {

class VPMFramePreprocessor {
 public:
  VPMFramePreprocessor();
  ~VPMFramePreprocessor();

  int32_t ChangeUniqueId(int32_t id);
  void Reset();
  void EnableTemporalDecimation(bool enable);
  void SetInputFrameResampleMode(VideoFrameResampling resampling_mode);
  void EnableContentAnalysis(bool enable);
  // -3 for 0.
  int32_t SetMaxFramerate(uint32_t max_frame_rate);
  // -3 when any is 0.
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate);
  void UpdateIncomingframe_rate();
  uint32_t Decimatedframe_rate();
  uint32_t DecimatedWidth() const;
  uint32_t DecimatedHeight() const;

  // 0 with *processed_frame set (or null: the input frame is to be encoded),
  // 1 when the frame is dropped, -3 for an empty or too small frame, or the
  // resampler's failure. *processed_frame stays valid until the next call.
  int32_t PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed_frame,
                          int rotation, int target_width, int target_height);
  // 1 when the frame is dropped for the frame rate, else 0.
  int32_t PerformFrameControl(const I420VideoFrame& frame);
  VideoContentMetrics* ContentMetrics() const;

 private:
  // Turns and crops frame into rotated_frame_; 0 or negative.
  int32_t RotateAndCrop(const I420VideoFrame& frame, int rotation, int target_width,
                        int target_height);

  int32_t id_;
  VideoContentMetrics* content_metrics_;
  uint32_t max_frame_rate_;
  I420VideoFrame rotated_frame_;
  I420VideoFrame resampled_frame_;
  // The frame as one contiguous I420 image for the converter; grows to the
  // largest frame seen, never shrinks.
  std::vector<uint8_t> scratch_;
  std::unique_ptr<VPMSimpleSpatialResampler> spatial_resampler_;
  std::unique_ptr<VPMContentAnalysis> ca_;
  std::unique_ptr<VPMVideoDecimator> vd_;
  bool enable_ca_;
  uint32_t frame_cnt_;
};

}  // namespace KovraRTC
