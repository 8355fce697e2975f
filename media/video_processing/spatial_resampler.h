// Scales frames to the encoder's target size.
#pragma once

#include <cstdint>

#include "media/video_processing/scaler.h"
#include "media/video_processing/video_processing_module.h"

namespace KovraRTC {

class VPMSimpleSpatialResampler {
 public:
  VPMSimpleSpatialResampler();
  virtual ~VPMSimpleSpatialResampler();
  // Stores nothing (0) while the mode is kNoRescaling; -3 for a size <= 0.
  virtual int32_t SetTargetFrameSize(int32_t width, int32_t height);
  virtual void SetInputFrameResampleMode(VideoFrameResampling resampling_mode);
  virtual void Reset();
  // 0 with out_frame untouched when nothing is to be done; -4 when scaling
  // failed.
  virtual int32_t ResampleFrame(const I420VideoFrame& in_frame, I420VideoFrame* out_frame);
  virtual int32_t TargetWidth();
  virtual int32_t TargetHeight();
  virtual bool ApplyResample(int32_t width, int32_t height);

 private:
  VideoFrameResampling resampling_mode_;
  int32_t target_width_;
  int32_t target_height_;
  Scaler scaler_;
};

}  // namespace KovraRTC
