// The raw picture of the video path: three separately allocated I420 planes
// plus timing and orientation. It is also the renderer bridge's frame, so the
// render path hands it to renderers without copying.
#pragma once

#include <cstdint>

#include "media/video_common/external_video_render.h"
#include "media/video_processing/plane.h"
#include "media/video_processing/video_types.h"

namespace KovraRTC {

class NativeHandle;

class I420VideoFrame : public kovra::media::IVideoFrame {
 public:
  I420VideoFrame();
  ~I420VideoFrame() override;
  I420VideoFrame(const I420VideoFrame&) = delete;
  I420VideoFrame& operator=(const I420VideoFrame&) = delete;

  // Plain frames are owned by value: both answer -1.
  virtual int32_t AddRef();
  virtual int32_t Release();

  // Sizes the planes (reusing buffers that are large enough; samples are not
  // cleared) and zeroes the timing fields. -1 on bad dimensions or planes
  // larger than an int can count.
  virtual int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);
  // Copies the three buffers into the planes; timing fields stay.
  virtual int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                          int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                          int stride_u, int stride_v);
  virtual int CopyFrame(const I420VideoFrame& videoFrame);
  virtual void SwapFrame(I420VideoFrame* videoFrame);

  // The renderer bridge's operations. copyFrame makes (or refills) a frame
  // on the heap that release frees; release on any other frame does nothing,
  // since those are owned by value.
  void release() override;
  int copyFrame(kovra::media::IVideoFrame** destination) const override;
  int convertFrame(VIDEO_TYPE type, int sampleSize, uint8_t* buffer) const override;

  // Null (or -1) for any other plane value.
  virtual uint8_t* buffer(PlaneType type);
  const uint8_t* buffer(PlaneType type) const override;
  int allocated_size(PlaneType type) const override;
  int stride(PlaneType type) const override;

  virtual int set_width(int width);
  virtual int set_height(int height);
  int width() const override { return width_; }
  int height() const override { return height_; }
  virtual void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  uint32_t timestamp() const override { return timestamp_; }
  virtual void set_render_time_ms(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  int64_t render_time_ms() const override { return render_time_ms_; }
  virtual void set_rotation(int rotation) { rotation_ = rotation; }
  virtual int get_rotation() const { return rotation_; }

  // True when all three planes are empty.
  bool IsZeroSize() const override;
  // Empties the planes, keeping their buffers.
  virtual void ResetSize();
  virtual NativeHandle* native_handle() const { return nullptr; }

  // The plane object itself, or null.
  Plane* GetPlane(PlaneType type);
  const Plane* GetPlane(PlaneType type) const;

  int64_t origin_time_ms() const { return origin_time_ms_; }
  void set_origin_time_ms(int64_t t) { origin_time_ms_ = t; }
  int decodeQuality() const { return decodeQuality_; }
  void set_decodeQuality(int q) { decodeQuality_ = q; }
  int texture_id() const { return texture_id_; }
  void* texture_context() const { return texture_context_; }
  void set_texture(int texture_id, void* texture_context) {
    texture_id_ = texture_id;
    texture_context_ = texture_context;
  }

 protected:
  virtual int CheckDimensions(int width, int height, int stride_y, int stride_u, int stride_v);

 private:
  int64_t origin_time_ms_;
  bool released_by_release_ = false;  // made by copyFrame
  Plane y_plane_;
  Plane u_plane_;
  Plane v_plane_;
  int width_;
  int height_;
  uint32_t timestamp_;
  int64_t render_time_ms_;
  int rotation_;
  int decodeQuality_;
  int texture_id_;
  void* texture_context_;
};

}  // namespace KovraRTC
