// The texture of a texture frame on this platform: where the platform hands
// the capture path a reference-counted texture backed by a pixel buffer,
// ours is a native handle over one of our NV12 pixel buffers. The handle's
// GetHandle is that pixel buffer, as the hardware encoder expects of every
// native handle here, so a texture frame reaches the compression session
// without a copy of its planes.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/platform/video_toolbox/video_toolbox.h"
#include "media/video_processing/texture_video_frame.h"

namespace KovraRTC {

class PixelBufferTexture : public NativeHandle {
 public:
  // A texture over the buffer (retained; null is refused with null). The
  // caller holds the first reference and gives it up with Release.
  static PixelBufferTexture* Create(video_toolbox::PixelBuffer* buffer);
  // A new width x height texture filled from I420 planes; null when the
  // size is not positive.
  static PixelBufferTexture* FromI420(const uint8_t* y, int y_stride, const uint8_t* u,
                                      int u_stride, const uint8_t* v, int v_stride, int width,
                                      int height);

  // The pixel buffer (not retained for the caller).
  void* GetHandle() override { return buffer_; }
  int32_t AddRef() override;
  int32_t Release() override;

  video_toolbox::PixelBuffer* buffer() const { return buffer_; }
  int width() const { return buffer_->WidthOfPlane(0); }
  int height() const { return buffer_->HeightOfPlane(0); }

 private:
  explicit PixelBufferTexture(video_toolbox::PixelBuffer* buffer);
  ~PixelBufferTexture() override;

  video_toolbox::PixelBuffer* buffer_;
  std::atomic<int32_t> refs_{1};
};

}  // namespace KovraRTC
