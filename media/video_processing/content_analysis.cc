/*
 * Measures how much spatial detail a frame's luma has and how much it changed since the previous
 * frame. ComputeContentMetrics initialises again when the size changes, runs the two measures
 * through member pointers chosen in the constructor, then stores the frame for the next
 * comparison. The measures leave their results in members, and ContentMetrics copies those into
 * the object handed to the caller.
 */
#include "media/video_processing/content_analysis.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/base/system/cpu_features_wrapper.h"

namespace KovraRTC {

VPMContentAnalysis::VPMContentAnalysis(bool runtime_cpu_detection)
    : orig_frame_(nullptr),
      orig_stride_(0),
      width_(0),
      height_(0),
      skip_num_(1),
      border_(8),
      motion_magnitude_(0.0f),
      spatial_pred_err_(0.0f),
      spatial_pred_err_h_(0.0f),
      spatial_pred_err_v_(0.0f),
      first_frame_(true),
      ca_Init_(false),
      ComputeSpatialMetrics(&VPMContentAnalysis::ComputeSpatialMetrics_C),
      TemporalDiffMetric(&VPMContentAnalysis::TemporalDiffMetric_C) {
#if defined(__SSE2__)
  if (runtime_cpu_detection && GetCPUInfo(kSSE2) != 0) {
    ComputeSpatialMetrics = &VPMContentAnalysis::ComputeSpatialMetrics_SSE2;
    TemporalDiffMetric = &VPMContentAnalysis::TemporalDiffMetric_SSE2;
  }
#else
  (void)runtime_cpu_detection;
#endif
}

VPMContentAnalysis::~VPMContentAnalysis() { Release(); }

int32_t VPMContentAnalysis::Initialize(int width, int height) {
  width_ = width;
  height_ = height;
  first_frame_ = true;
  skip_num_ = 1;
  // Both dimensions must reach a limit: 1280x720 reads every 2nd row, 640x1080 every row. The
  // larger limit is tested last because 1920x1080 passes both tests.
  if (height >= 576 && width >= 704) skip_num_ = 2;
  if (height >= 1080 && width >= 1920) skip_num_ = 4;
  content_metrics_.reset();
  prev_frame_.reset();
  if (width <= 32 || height <= 32) {
    ca_Init_ = false;
    return -3;
  }
  content_metrics_.reset(new VideoContentMetrics());
  prev_frame_.reset(new uint8_t[static_cast<size_t>(width) * height]());
  return 0;
}

VideoContentMetrics* VPMContentAnalysis::ComputeContentMetrics(const I420VideoFrame& frame) {
  if (frame.IsZeroSize()) return nullptr;
  // A failed earlier Initialize leaves the size stored but no buffer.
  if (width_ != frame.width() || height_ != frame.height() || prev_frame_ == nullptr) {
    if (Initialize(frame.width(), frame.height()) != 0) return nullptr;
  }
  orig_frame_ = frame.buffer(kYPlane);
  orig_stride_ = frame.stride(kYPlane);
  (this->*ComputeSpatialMetrics)();
  // On the first frame prev_frame_ is still zero-filled, so a difference would measure brightness
  // instead of motion.
  if (!first_frame_) (this->*TemporalDiffMetric)();
  // This copy must follow the temporal measure, or the frame would be compared with itself. It
  // goes row by row because prev_frame_ is packed at width_ while the source has its own stride.
  for (int y = 0; y < height_; ++y) {
    std::memcpy(prev_frame_.get() + static_cast<size_t>(y) * width_,
                orig_frame_ + static_cast<size_t>(y) * orig_stride_, width_);
  }
  first_frame_ = false;
  ca_Init_ = true;
  return ContentMetrics();
}

VideoContentMetrics* VPMContentAnalysis::ContentMetrics() {
  // On a new object ca_Init_ turns true in ComputeContentMetrics, so a successful Initialize alone
  // still gives null here.
  if (!ca_Init_ || content_metrics_ == nullptr) return nullptr;
  content_metrics_->spatial_error = spatial_pred_err_;
  content_metrics_->horizontal_error = spatial_pred_err_h_;
  content_metrics_->vertical_error = spatial_pred_err_v_;
  content_metrics_->motion_level = motion_magnitude_;
  return content_metrics_.get();
}

int32_t VPMContentAnalysis::Release() {
  content_metrics_.reset();
  prev_frame_.reset();
  width_ = 0;
  height_ = 0;
  first_frame_ = true;
  ca_Init_ = false;
  return 0;
}

// Motion is the mean absolute difference divided by the standard deviation of the current pixels:
// a mean difference of 6 with a variance of 144 gives 6 / 12 = 0.5.
int32_t VPMContentAnalysis::TemporalDiffMetric_C() {
  motion_magnitude_ = 0.0f;
  if (border_ >= height_ - border_) return 0;
  // Rounds the measured width down to a multiple of 16: a width of 100 gives 84, then 80, so
  // columns 8 to 87 are read.
  const int width_end = ((width_ - 2 * border_) & -16) + border_;
  uint32_t diff_sum = 0;
  uint32_t pixel_sum = 0;
  // Squares reach 65,025, so about 66,000 white pixels would already overflow 32 bits.
  uint64_t pixel_sq_sum = 0;
  uint32_t num_pixels = 0;
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* cur = orig_frame_ + static_cast<size_t>(i) * orig_stride_;
    const uint8_t* prev = prev_frame_.get() + static_cast<size_t>(i) * width_;
    for (int j = border_; j < width_end; ++j) {
      ++num_pixels;
      const int c = cur[j];
      diff_sum += static_cast<uint32_t>(std::abs(c - prev[j]));
      pixel_sum += c;
      pixel_sq_sum += static_cast<uint64_t>(c) * c;
    }
  }
  if (diff_sum == 0 || num_pixels == 0) return 0;
  const float n = static_cast<float>(num_pixels);
  const float mean = pixel_sum / n;
  const float contrast = pixel_sq_sum / n - mean * mean;
  // A flat picture has no variance, and rounding could push it below zero, so the division and
  // root need this guard.
  if (contrast > 0.0f) motion_magnitude_ = (diff_sum / n) / std::sqrt(contrast);
  return 0;
}

// Compares each pixel with its four, two vertical or two horizontal neighbours. The 8-pixel border
// keeps those reads inside the plane.
int32_t VPMContentAnalysis::ComputeSpatialMetrics_C() {
  const int width_end = ((width_ - 2 * border_) & -16) + border_;
  uint32_t spatial_err_sum = 0;
  uint32_t spatial_err_v_sum = 0;
  uint32_t spatial_err_h_sum = 0;
  uint32_t pixel_sum = 0;
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* row = orig_frame_ + static_cast<size_t>(i) * orig_stride_;
    const uint8_t* up = row - orig_stride_;
    const uint8_t* down = row + orig_stride_;
    for (int j = border_; j < width_end; ++j) {
      const int c = row[j];
      const int u = up[j], d = down[j], l = row[j - 1], r = row[j + 1];
      pixel_sum += static_cast<uint32_t>(c);
      spatial_err_sum += static_cast<uint32_t>(std::abs(4 * c - u - d - l - r));
      spatial_err_v_sum += static_cast<uint32_t>(std::abs(2 * c - u - d));
      spatial_err_h_sum += static_cast<uint32_t>(std::abs(2 * c - l - r));
    }
  }
  // A black region has no detail to measure (and would divide by zero).
  if (pixel_sum == 0) {
    spatial_pred_err_ = spatial_pred_err_h_ = spatial_pred_err_v_ = 0.0f;
    return 0;
  }
  const float sum = static_cast<float>(pixel_sum);
  // The shifts turn the sums into distances from the neighbours' average. A pixel of 100 with 90
  // above and below and 100 on both sides adds 20, 20 and 0, which become 5, 10 and 0 before the
  // division by brightness.
  spatial_pred_err_ = (spatial_err_sum >> 2) / sum;
  spatial_pred_err_h_ = (spatial_err_h_sum >> 1) / sum;
  spatial_pred_err_v_ = (spatial_err_v_sum >> 1) / sum;
  return 0;
}

}  // namespace KovraRTC
