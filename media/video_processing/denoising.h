// Temporal denoising of the luma plane: still samples that stay close to
// their running mean are replaced by it.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {

class VPMDenoising {
 public:
  VPMDenoising();
  int32_t ChangeUniqueId(int32_t id);
  void Reset();
  // The number of replaced samples, or -1 for an empty frame.
  int32_t ProcessFrame(I420VideoFrame* frame);

 private:
  int32_t id_;
  // Per pixel, Q8.
  std::unique_ptr<uint32_t[]> moment1_;
  std::unique_ptr<uint32_t[]> moment2_;
  uint32_t frame_size_;
  int denoise_frame_cnt_;
};

}  // namespace KovraRTC
