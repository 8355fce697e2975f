// A picture that lives in a platform texture: the frame type of the video
// path with a reference-counted native handle and no CPU planes. Nothing on
// Linux fills textures; the type travels so that code handing frames on can
// tell the two apart.
#pragma once

#include <cstdint>

#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {

// A reference-counted platform texture object.
class NativeHandle {
 public:
  virtual ~NativeHandle() {}
  virtual void* GetHandle() = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  NativeHandle() {}
};

class TextureVideoFrame : public I420VideoFrame {
 public:
  // Keeps a reference on the handle (null is allowed).
  TextureVideoFrame(NativeHandle* handle, int width, int height, uint32_t timestamp,
                    int64_t render_time_ms);
  ~TextureVideoFrame() override;

  // A texture frame has no planes: each of these traces "Not reached" and
  // fails.
  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v) override;
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                  int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                  int stride_u, int stride_v) override;
  int CopyFrame(const I420VideoFrame& videoFrame) override;
  void SwapFrame(I420VideoFrame* videoFrame) override;
  uint8_t* buffer(PlaneType type) override;
  const uint8_t* buffer(PlaneType type) const override;
  int allocated_size(PlaneType type) const override;
  int stride(PlaneType type) const override;
  bool IsZeroSize() const override;
  void ResetSize() override;
  NativeHandle* native_handle() const override { return handle_; }

 protected:
  // Any size is accepted: there are no planes to fit.
  int CheckDimensions(int width, int height, int stride_y, int stride_u, int stride_v) override;

 private:
  NativeHandle* handle_;
};

}  // namespace KovraRTC
