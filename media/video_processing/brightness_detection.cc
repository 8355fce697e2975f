/*
 * Judges from a frame's luma statistics whether the picture is too dark or too bright.
 * ProcessFrame gives each frame a dark, bright or neutral verdict and keeps counters of
 * consecutive verdicts between calls, so frames must come in order. Rejected input returns before
 * the counters are touched, so it doesn't end a streak.
 */
#include <cstddef>

#include "media/video_processing/brightness_detection.h"

#include <cmath>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

VPMBrightnessDetection::VPMBrightnessDetection() : id_(0) { Reset(); }

int32_t VPMBrightnessDetection::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

void VPMBrightnessDetection::Reset() {
  frame_cnt_bright_ = 0;
  frame_cnt_dark_ = 0;
}

int32_t VPMBrightnessDetection::ProcessFrame(const I420VideoFrame& frame,
                                             const VideoProcessingModule::FrameStats& stats) {
  if (frame.IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Null frame pointer");
    return -3;
  }
  if (!VideoProcessingModule::ValidFrameStats(stats)) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame stats");
    return -3;
  }
  const double n = stats.pixel_count;
  uint32_t low = 0;
  for (int i = 0; i < 20; ++i) low += stats.histogram[i];
  uint32_t high = 0;
  for (int i = 230; i < 256; ++i) high += stats.histogram[i];
  const double prop_high = high / n;

  // With 40% or more of the samples in levels 230 to 255, the frame counts as bright without
  // further tests.
  if (prop_high < 0.4) {
    if (stats.mean < 90 || stats.mean > 170) {
      // Spread of the sampled pixels, with the plane's own row pitch.
      const int step = 1 << stats.subsampling_x;
      // The steps follow the subsampling recorded in stats because the squared sum is divided by
      // its pixel_count.
      const int step_y = 1 << stats.subsampling_y;
      const uint8_t* y_plane = frame.buffer(kYPlane);
      const int stride = frame.stride(kYPlane);
      double sq = 0.0;
      for (int y = 0; y < frame.height(); y += step_y) {
        const uint8_t* row = y_plane + static_cast<size_t>(y) * stride;
        for (int x = 0; x < frame.width(); x += step) {
          const double d = static_cast<double>(row[x]) - stats.mean;
          sq += d * d;
        }
      }
      const double std_y = std::sqrt(sq / n);

      uint32_t sum = 0;
      int median_y = 140;
      int perc05 = 0;
      int perc95 = 255;
      const double pos_perc05 = n * 0.05;
      const double pos_median = n * 0.5;
      const double pos_perc95 = n * 0.95;
      // Each percentile ends as the last level whose running count is still under its rank: with
      // 100 samples, none below level 10 and 5 at it, perc05 is 9. The starting values stay when
      // level 0 alone reaches the rank.
      for (int i = 0; i < 256; ++i) {
        sum += stats.histogram[i];
        if (sum < pos_perc05) perc05 = i;
        if (sum < pos_median) median_y = i;
        if (sum < pos_perc95) {
          perc95 = i;
        } else {
          break;
        }
      }

      if (std_y < 55 && perc05 < 50 &&
          (median_y < 60 || low / n > 0.2 || perc95 < 130 || stats.mean < 80)) {
        frame_cnt_dark_++;
      } else {
        frame_cnt_dark_ = 0;
      }
      if (std_y < 52 && perc95 > 200 && median_y > 160 &&
          (median_y > 185 || prop_high > 0.25 || perc05 > 140 || stats.mean > 185)) {
        frame_cnt_bright_++;
      } else {
        frame_cnt_bright_ = 0;
      }
    } else {
      // A mean from 90 to 170 ends both streaks.
      frame_cnt_dark_ = 0;
      frame_cnt_bright_ = 0;
    }
  } else {
    frame_cnt_bright_++;
    frame_cnt_dark_ = 0;
  }

  if (frame_cnt_dark_ > 2) return VideoProcessingModule::kDarkWarning;
  if (frame_cnt_bright_ > 2) return VideoProcessingModule::kBrightWarning;
  return VideoProcessingModule::kNoWarning;
}

}  // namespace KovraRTC
