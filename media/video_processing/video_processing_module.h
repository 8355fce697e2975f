// Prepares captured frames for the encoder (frame-rate decimation, turning,
// cropping, scaling) and offers the picture analysis and enhancement
// operations.
#pragma once

#include <cstdint>

#include "media/base/system/module.h"
#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_content_metrics.h"

namespace KovraRTC {

// Resampling of the input: 0 none, anything else rescales to the target.
enum VideoFrameResampling { kNoRescaling = 0, kFastRescaling = 1 };

class VideoProcessingModule : public Module {
 public:
  // Luminance statistics of one frame.
  struct FrameStats {
    FrameStats() : mean(0), sum(0), pixel_count(0), subsampling_x(0), subsampling_y(0) {
      for (uint32_t& h : histogram) h = 0;
    }
    uint32_t histogram[256];
    uint32_t mean;
    uint32_t sum;
    // 0 marks the statistics invalid.
    uint32_t pixel_count;
    // log2 of the sampling step across and down.
    uint8_t subsampling_x;
    uint8_t subsampling_y;
  };

  enum BrightnessWarning { kNoWarning = 0, kDarkWarning = 1, kBrightWarning = 2 };

  static VideoProcessingModule* Create(int32_t id);
  static void Destroy(VideoProcessingModule* module);

  // -3 for an empty frame.
  static int32_t GetFrameStats(FrameStats* stats, const I420VideoFrame& frame);
  static void ClearFrameStats(FrameStats* stats);
  static bool ValidFrameStats(const FrameStats& stats);
  static int32_t ColorEnhancement(I420VideoFrame* frame);
  static int32_t Brighten(I420VideoFrame* frame, int delta);

  ~VideoProcessingModule() override {}

  virtual void Reset() = 0;
  virtual int32_t Deflickering(I420VideoFrame* frame, FrameStats* stats) = 0;
  // The number of replaced samples, or negative.
  virtual int32_t Denoising(I420VideoFrame* frame) = 0;
  virtual int32_t BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats) = 0;
  virtual void EnableTemporalDecimation(bool enable) = 0;
  virtual int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) = 0;
  virtual int32_t SetMaxFramerate(uint32_t max_frame_rate) = 0;
  virtual uint32_t Decimatedframe_rate() = 0;
  virtual uint32_t DecimatedWidth() const = 0;
  virtual uint32_t DecimatedHeight() const = 0;
  virtual void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) = 0;
  // 0 (processed set, or null: encode the input), 1 dropped, negative on
  // failure.
  virtual int32_t PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed_frame,
                                  int rotation, int target_width, int target_height) = 0;
  // Frame-rate dropping only (texture frames): 1 dropped, else 0.
  virtual int32_t PerformFrameControl(const I420VideoFrame& frame) = 0;
  // Null while content analysis is off.
  virtual VideoContentMetrics* ContentMetrics() const = 0;
  virtual void EnableContentAnalysis(bool enable) = 0;
};

}  // namespace KovraRTC
