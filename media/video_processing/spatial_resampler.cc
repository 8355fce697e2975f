/*
 * Keeps a target size and a mode, and scales a frame through its Scaler when the size differs from
 * the target. ApplyResample tells beforehand whether ResampleFrame would do any work.
 */
#include "media/video_processing/spatial_resampler.h"

namespace KovraRTC {

VPMSimpleSpatialResampler::VPMSimpleSpatialResampler()
    : resampling_mode_(kFastRescaling), target_width_(0), target_height_(0) {}

VPMSimpleSpatialResampler::~VPMSimpleSpatialResampler() = default;

int32_t VPMSimpleSpatialResampler::SetTargetFrameSize(int32_t width, int32_t height) {
  // Tested before the size, so a size sent in this mode is lost and must be sent again after the
  // mode changes.
  if (resampling_mode_ == kNoRescaling) return 0;
  if (width < 1 || height < 1) return -3;
  target_width_ = width;
  target_height_ = height;
  return 0;
}

void VPMSimpleSpatialResampler::SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
  resampling_mode_ = resampling_mode;
}

void VPMSimpleSpatialResampler::Reset() {
  resampling_mode_ = kFastRescaling;
  target_width_ = 0;
  target_height_ = 0;
}

int32_t VPMSimpleSpatialResampler::ResampleFrame(const I420VideoFrame& in_frame,
                                                 I420VideoFrame* out_frame) {
  if (resampling_mode_ == kNoRescaling) return 0;
  if (in_frame.width() == target_width_ && in_frame.height() == target_height_) return 0;
  // Set anew for each frame, so the input size may change at any time.
  const int ret = scaler_.Set(in_frame.width(), in_frame.height(), target_width_, target_height_,
                              kI420, kI420, kScaleBilinear);
  // Reached with -1 while the target is still 0 x 0.
  if (ret < 0) return ret;
  const int scaled = scaler_.Scale(in_frame, out_frame);
  if (scaled == 0) {
    // Scale left these at zero.
    out_frame->set_timestamp(in_frame.timestamp());
    out_frame->set_render_time_ms(in_frame.render_time_ms());
    return 0;
  }
  return -4;
}

int32_t VPMSimpleSpatialResampler::TargetHeight() { return target_height_; }
int32_t VPMSimpleSpatialResampler::TargetWidth() { return target_width_; }

// With a 640 x 360 target, 640 x 360 gives false and 640 x 480 gives true.
bool VPMSimpleSpatialResampler::ApplyResample(int32_t width, int32_t height) {
  return resampling_mode_ != kNoRescaling && (width != target_width_ || height != target_height_);
}

}  // namespace KovraRTC
