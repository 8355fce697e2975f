// Cameras without hardware: a moving test pattern, or NV12 frames read from
// a file (for instance made by
// `ffmpeg -f lavfi -i testsrc2 -pix_fmt nv12 -f rawvideo`), delivered at the
// chosen frame rate as a camera would: the pattern with padded rows and the
// chroma plane in a buffer of its own, a file's frames from the mapped file
// (mapped_frame_file.h), rows as in the file. Every frame carries a stamp (below)
// so that whoever receives it can tell which frame it is and when it was
// captured.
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

// The stamp: rows 0-15 hold the frame's index (counted from 0 since the
// camera started; a file that loops keeps counting), rows 16-31 its capture
// time (wall-clock ms since the epoch, modulo 2^32), each as 32 blocks of
// 16x16 luma pixels, most significant bit at the left, white (235) for 1
// and black (16) for 0; the chroma under the blocks is neutral (128). A
// picture narrower than 512 pixels carries the bits that fit.
constexpr int kSyntheticStampBlock = 16;
constexpr int kSyntheticStampBits = 32;
constexpr int kSyntheticStampRows = 2 * kSyntheticStampBlock;

// Draws the stamp into an NV12 picture (chroma interleaved, half height).
// The moving test pattern of frame frame_index: luma (x + 4 * index) ^ (y / 2),
// interleaved chroma U = 64 + ((2 * (x / 2) + 4 * index) & 127) and
// V = 64 + (y & 127), each truncated to a byte.
void DrawSyntheticPattern(uint8_t* luma, int luma_stride, uint8_t* chroma, int chroma_stride,
                          int width, int height, uint32_t frame_index);

void DrawSyntheticStamp(uint8_t* luma, int luma_stride, uint8_t* chroma, int chroma_stride,
                        int width, int height, uint32_t index, uint32_t capture_ms);

// Reads a stamp back from a luma plane that went through a lossy codec: each
// block's inner 8x8 pixels are averaged and compared with the middle grey.
// False when the picture is too small to hold the whole stamp.
bool ReadSyntheticStamp(const uint8_t* luma, int luma_stride, int width, int height,
                        uint32_t* index, uint32_t* capture_ms);

// Row padding of the synthetic frames: luma rows are the width rounded up
// to 64 plus 64 bytes, and two extra rows follow the picture.
int SyntheticLumaStride(int width);

}  // namespace KovraRTC
