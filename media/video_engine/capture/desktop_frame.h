// 32-bit desktop pictures (4 bytes a pixel, libyuv "ARGB" byte order: B, G,
// R, X in memory), with the region that changed since the previous picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/video_engine/capture/desktop_geometry.h"
#include "media/video_engine/capture/desktop_region.h"

namespace KovraRTC {

// Memory a consumer could hand the capturer for its pictures; nothing here
// makes any.
class SharedMemory {
 public:
  virtual ~SharedMemory() {}
};

class DesktopFrame {
 public:
  static const int kBytesPerPixel = 4;

  virtual ~DesktopFrame();

  const DesktopSize& size() const { return size_; }
  int stride() const { return stride_; }
  uint8_t* data() const { return data_; }
  SharedMemory* shared_memory() const { return shared_memory_; }

  const DesktopRegion& updated_region() const { return updated_region_; }
  DesktopRegion* mutable_updated_region() { return &updated_region_; }

  const DesktopVector& dpi() const { return dpi_; }
  void set_dpi(const DesktopVector& dpi) { dpi_ = dpi; }

  int32_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int32_t time_ms) { capture_time_ms_ = time_ms; }

  // The first byte of pixel (x, y).
  uint8_t* GetFrameDataAtPos(const DesktopVector& pos) const {
    return data_ + static_cast<int64_t>(stride_) * pos.y() + kBytesPerPixel * pos.x();
  }

 protected:
  DesktopFrame(DesktopSize size, int stride, uint8_t* data, SharedMemory* shared_memory);

  const DesktopSize size_;
  const int stride_;
  uint8_t* const data_;
  SharedMemory* const shared_memory_;

  DesktopRegion updated_region_;
  DesktopVector dpi_;
  int32_t capture_time_ms_;

 private:
  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;
};

// Owns width x height x 4 bytes (not cleared), stride width x 4.
class BasicDesktopFrame : public DesktopFrame {
 public:
  explicit BasicDesktopFrame(DesktopSize size);
  ~BasicDesktopFrame() override;
};

// Pixels of one underlying frame shared by several frames without copying;
// the underlying frame lives until the last share of it is deleted.
class SharedDesktopFrame : public DesktopFrame {
 public:
  ~SharedDesktopFrame() override;

  // Takes the frame over; null for null.
  static SharedDesktopFrame* Wrap(DesktopFrame* desktop_frame);
  // A new frame on the same pixels, with this one's resolution, capture
  // time and a copy of its updated region.
  SharedDesktopFrame* Share();
  DesktopFrame* GetUnderlyingFrame();
  // True while another share of the same pixels exists.
  bool IsShared();

 private:
  class Core;
  explicit SharedDesktopFrame(Core* core);

  Core* core_;
};

}  // namespace KovraRTC
