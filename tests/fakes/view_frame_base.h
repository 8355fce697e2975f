// The IVideoFrame operations the agent's channel never uses on a frame it is
// handed (copies, conversion, timing), answered for a frame that only points
// at planes: such a frame can't be copied or converted and says so.
#pragma once

#include <cstdint>

#include "media/video_common/external_video_render.h"

namespace kovra {
namespace fakes {

class view_frame_base : public media::IVideoFrame {
 public:
  void release() override {}
  int copyFrame(IVideoFrame** destination) const override {
    (void)destination;
    return -1;
  }
  int convertFrame(VIDEO_TYPE type, int sampleSize, uint8_t* buffer) const override {
    (void)type;
    (void)sampleSize;
    (void)buffer;
    return -1;
  }
  int allocated_size(PlaneType plane) const override {
    const int rows = plane == kYPlane ? height() : (height() + 1) / 2;
    return stride(plane) * rows;
  }
  uint32_t timestamp() const override { return 0; }
  int64_t render_time_ms() const override { return 0; }
  bool IsZeroSize() const override { return width() <= 0 || height() <= 0; }
};

}  // namespace fakes
}  // namespace kovra
