// Cameras without hardware: a moving test pattern with a frame counter, or
// NV12 frames read from a file (for instance made by
// `ffmpeg -f lavfi -i testsrc2 -pix_fmt nv12 -f rawvideo`), delivered at the
// chosen frame rate as a camera would: rows padded, the chroma plane in a
// buffer of its own.
//
// KOVRANT_SYNTHETIC_CAMERA lists them, comma-separated: "pattern" (or
// "pattern@WxH"), or a file path with its picture size ("frames.nv12@WxH";
// 1280x720 when no size is given). Without the variable there are none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/video_engine/capture/camera/camera_backend.h"

namespace KovraRTC {

struct SyntheticCameraConfig {
  bool pattern = true;
  std::string path;  // the file's, when not a pattern
  int width = 1280;
  int height = 720;
};

// Parses the list; entries that do not parse are skipped with a trace line.
std::vector<SyntheticCameraConfig> ParseSyntheticCameraList(const std::string& list);

class SyntheticCameraBackend : public CameraBackend {
 public:
  // From KOVRANT_SYNTHETIC_CAMERA.
  SyntheticCameraBackend();
  explicit SyntheticCameraBackend(std::vector<SyntheticCameraConfig> configs);

  std::vector<CameraDescriptor> Devices() override;
  std::unique_ptr<CameraDevice> Open(const std::string& unique_id) override;

  static const char kUniqueIdPrefix[];

 private:
  std::vector<SyntheticCameraConfig> configs_;
};

// Row padding of the synthetic frames: luma rows are the width rounded up
// to 64 plus 64 bytes, and two extra rows follow the picture.
int SyntheticLumaStride(int width);

}  // namespace KovraRTC
