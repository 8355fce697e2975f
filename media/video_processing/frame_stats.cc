// Luminance statistics of a frame, sampled more sparsely on larger frames.
#include <cstddef>

#include "media/base/system/trace/trace.h"
#include "media/video_processing/video_processing_module.h"

namespace KovraRTC {

// Samples every step-th pixel of every step-th row of the Y plane into a histogram, a sum and a
// mean.
int32_t VideoProcessingModule::GetFrameStats(FrameStats* stats, const I420VideoFrame& frame) {
  if (stats == nullptr) return -3;
  if (frame.IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "zero size frame");
    return -3;
  }
  // The loop only adds to histogram and sum, so a reused stats object must start empty.
  ClearFrameStats(stats);
  const int width = frame.width();
  const int height = frame.height();
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // 352 x 288 has 101376 pixels, which is not below the second limit, so step_log2 is 2 and every
  // fourth pixel and row is read.
  uint8_t step_log2 = 3;
  if (pixels < 25344) {
    step_log2 = 0;
  } else if (pixels < 101376) {
    step_log2 = 1;
  } else if (pixels < 307200) {
    step_log2 = 2;
  }
  // These hold the log2 of the step, not the step itself.
  stats->subsampling_x = step_log2;
  stats->subsampling_y = step_log2;
  const int step = 1 << step_log2;
  // Rows are addressed with the plane's own stride: captured frames pad
  // their rows.
  const uint8_t* y_plane = frame.buffer(kYPlane);
  const int stride = frame.stride(kYPlane);
  for (int y = 0; y < height; y += step) {
    const uint8_t* row = y_plane + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; x += step) {
      stats->histogram[row[x]]++;
      stats->sum += row[x];
    }
  }
  // For 352 x 288: 101376 >> 4 = 6336, matching 88 x 72 samples.
  stats->pixel_count = static_cast<uint32_t>(pixels >> (2 * step_log2));
  // Keeps the division below from dividing by zero.
  if (stats->pixel_count == 0) stats->pixel_count = 1;
  stats->mean = stats->sum / stats->pixel_count;
  return 0;
}

void VideoProcessingModule::ClearFrameStats(FrameStats* stats) {
  if (stats != nullptr) *stats = FrameStats();
}

// Holds after each successful GetFrameStats, which leaves a count of at least 1.
bool VideoProcessingModule::ValidFrameStats(const FrameStats& stats) {
  return stats.pixel_count != 0;
}

}  // namespace KovraRTC
