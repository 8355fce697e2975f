// I420 scaling through libyuv.
#pragma once

#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_types.h"

namespace KovraRTC {

// Handed to libyuv as its filter mode.
enum ScaleMethod { kScalePoint = 0, kScaleBox = 1, kScaleBilinear = 2 };

class Scaler {
 public:
  Scaler();
  // -1 unless every size is positive and both types are the same planar
  // 4:2:0 type.
  int Set(int src_width, int src_height, int dst_width, int dst_height, VideoType src_video_type,
          VideoType dst_video_type, ScaleMethod method);
  // -1 for an empty source or one smaller than the size given to Set, -2
  // before a successful Set; else libyuv's result.
  int Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame);

 private:
  static bool SupportedVideoType(VideoType src_video_type, VideoType dst_video_type);

  ScaleMethod method_;
  int src_width_;
  int src_height_;
  int dst_width_;
  int dst_height_;
  bool set_;
};

}  // namespace KovraRTC
