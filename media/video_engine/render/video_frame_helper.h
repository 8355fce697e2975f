// The renderer bridge's IVideoFrame over an engine frame: the one handed to
// deliverFrame wraps the frame without owning or copying it; copies made by
// copyFrame own theirs and are freed by release.
#pragma once

#include "media/video_common/external_video_render.h"

namespace KovraRTC {

class I420VideoFrame;

class VideoFrameHelper : public kovra::media::IVideoFrame {
 public:
  VideoFrameHelper(I420VideoFrame* frame, bool owned) : frame_(frame), owned_(owned) {}
  ~VideoFrameHelper() override;
  VideoFrameHelper(const VideoFrameHelper&) = delete;
  VideoFrameHelper& operator=(const VideoFrameHelper&) = delete;

  // Frees an owning helper and its frame; does nothing on the helper handed
  // to deliverFrame, which belongs to the render path.
  void release() override;
  const uint8_t* buffer(PlaneType plane) const override;
  int copyFrame(IVideoFrame** destination) const override;
  int convertFrame(VIDEO_TYPE type, int sampleSize, uint8_t* buffer) const override;
  int allocated_size(PlaneType plane) const override;
  int stride(PlaneType plane) const override;
  int width() const override;
  int height() const override;
  uint32_t timestamp() const override;
  int64_t render_time_ms() const override;
  bool IsZeroSize() const override;

  bool owned() const { return owned_; }
  const I420VideoFrame* frame() const { return frame_; }

 private:
  I420VideoFrame* frame_;
  const bool owned_;
};

}  // namespace KovraRTC
