// Motion and spatial detail measures of consecutive frames for the encoder's
// rate control.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_content_metrics.h"

namespace KovraRTC {

class VPMContentAnalysis {
 public:
  // runtime_cpu_detection picks the vector measures where the processor has
  // them; both compute the same values.
  explicit VPMContentAnalysis(bool runtime_cpu_detection);
  ~VPMContentAnalysis();

  // -3 (and not initialised) for frames of 32 pixels or less in either
  // direction.
  int32_t Initialize(int width, int height);
  // The measures of this frame against the previous one; null for an empty
  // or too small frame. Owned here, valid until the next call.
  VideoContentMetrics* ComputeContentMetrics(const I420VideoFrame& frame);
  // Null until initialised.
  VideoContentMetrics* ContentMetrics();
  int32_t Release();

 private:
  int32_t ComputeSpatialMetrics_C();
  int32_t TemporalDiffMetric_C();
#if defined(__SSE2__)
  int32_t ComputeSpatialMetrics_SSE2();
  int32_t TemporalDiffMetric_SSE2();
#endif

  const uint8_t* orig_frame_;
  int orig_stride_;
  std::unique_ptr<uint8_t[]> prev_frame_;
  int width_;
  int height_;
  int skip_num_;
  int border_;
  float motion_magnitude_;
  float spatial_pred_err_;
  float spatial_pred_err_h_;
  float spatial_pred_err_v_;
  bool first_frame_;
  bool ca_Init_;
  std::unique_ptr<VideoContentMetrics> content_metrics_;
  int32_t (VPMContentAnalysis::*ComputeSpatialMetrics)();
  int32_t (VPMContentAnalysis::*TemporalDiffMetric)();
};

}  // namespace KovraRTC
