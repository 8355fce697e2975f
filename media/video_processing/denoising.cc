/*
 * Smooths luma in place over time. Each pixel keeps running averages of its value and of its
 * square, and ProcessFrame outputs the mean where both the deviation from it and the variance are
 * small. The averages carry over between calls and restart from zero after Reset or a change in
 * pixel count, so frames must come in order.
 */
#include <cstddef>

#include "media/video_processing/denoising.h"

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// Old and new weights 179/256 and 77/256 (19712 = 77 x 256, in Q8).
constexpr uint32_t kOldWeight = 179;
constexpr uint32_t kNewWeightQ8 = 19712;
// Compared with a squared Q8 deviation, so 8 levels (2048 squared) pass and 9 (2304 squared)
// don't.
constexpr uint32_t kMaxDeviation = 4915199;  // below 19,200 x 256
// Also Q8, just under a variance of 75.
constexpr int32_t kMaxVariance = 19199;
}  // namespace

VPMDenoising::VPMDenoising() : id_(0), frame_size_(0), denoise_frame_cnt_(0) {}

int32_t VPMDenoising::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

void VPMDenoising::Reset() {
  frame_size_ = 0;
  denoise_frame_cnt_ = 0;
  moment1_.reset();
  moment2_.reset();
}

int32_t VPMDenoising::ProcessFrame(I420VideoFrame* frame) {
  if (frame == nullptr || frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "zero size frame");
    return -1;
  }
  const int width = frame->width();
  const int height = frame->height();
  const uint32_t size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  if (size != frame_size_) {
    moment1_.reset();
    moment2_.reset();
  }
  frame_size_ = size;
  // From zero, a first pixel of 100 gives a mean of only about 30, so it is kept until the mean
  // catches up.
  if (!moment1_) moment1_.reset(new uint32_t[size]());
  if (!moment2_) moment2_.reset(new uint32_t[size]());

  uint8_t* y_plane = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  int32_t replaced = 0;
  for (int i = 0; i < height; ++i) {
    uint8_t* row = y_plane + static_cast<size_t>(i) * stride;
    uint32_t* m1 = moment1_.get() + static_cast<size_t>(i) * width;
    uint32_t* m2 = moment2_.get() + static_cast<size_t>(i) * width;
    for (int j = 0; j < width; ++j) {
      // Every quantity fits 32 bits: the mean (Q8) stays below 65,281 and the
      // second moment below 16,646,401, so 179 x moment2 + 19712 x 255^2 <
      // 2^32.
      const uint32_t y = row[j];
      // The weights add up to 256: an old mean of 100 and a new pixel of 110 give 26370, about
      // 103.
      const uint32_t mean = (kOldWeight * m1[j] + kNewWeightQ8 * y) >> 8;
      const uint32_t moment2 = (kOldWeight * m2[j] + kNewWeightQ8 * y * y) >> 8;
      m1[j] = mean;
      m2[j] = moment2;
      const uint32_t y_q8 = y << 8;
      const uint32_t dev = y_q8 > mean ? y_q8 - mean : mean - y_q8;
      // The squared mean is Q16, so it is shifted to match the Q8 second moment.
      const int32_t variance = static_cast<int32_t>(moment2 - ((mean * mean) >> 8));
      // Branch-free, so that the row loop vectorises.
      const bool still = (dev * dev <= kMaxDeviation) & (variance <= kMaxVariance);
      row[j] = static_cast<uint8_t>(still ? mean >> 8 : y);
      replaced += still;
    }
  }
  denoise_frame_cnt_++;
  return replaced;
}

}  // namespace KovraRTC
