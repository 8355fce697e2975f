// Pixel formats, plane names and rotations shared by the video path.
#pragma once

#include <cstdint>

#include "media/video_common/external_video_render.h"

namespace KovraRTC {

// One plane type for the whole video path: the renderer bridge's, so that a
// frame can be handed to a renderer as it is.
using PlaneType = kovra::media::IVideoFrame::PlaneType;
constexpr PlaneType kYPlane = kovra::media::IVideoFrame::kYPlane;
constexpr PlaneType kUPlane = kovra::media::IVideoFrame::kUPlane;
constexpr PlaneType kVPlane = kovra::media::IVideoFrame::kVPlane;

enum VideoType {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12 = 10,
  kUYVY = 11,
  kMJPG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15,
  kRGBA = 16,
};

// The capture layer's format codes.
enum RawVideoType {
  kVideoI420 = 0,
  kVideoYV12 = 1,
  kVideoYUY2 = 2,
  kVideoUYVY = 3,
  kVideoIYUV = 4,
  kVideoARGB = 5,
  kVideoRGB24 = 6,
  kVideoRGB565 = 7,
  kVideoARGB4444 = 8,
  kVideoARGB1555 = 9,
  kVideoMJPEG = 10,
  kVideoNV12 = 11,
  kVideoNV21 = 12,
  kVideoBGRA = 13,
  kVideoUnknown = 99,
};

// Degrees, the same numbers as libyuv's rotation modes.
enum VideoRotationMode {
  kRotateNone = 0,
  kRotate90 = 90,
  kRotate180 = 180,
  kRotate270 = 270,
};

}  // namespace KovraRTC
