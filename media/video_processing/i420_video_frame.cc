/*
 * Holds a picture as three planes that own their buffers, with size, timing and orientation kept
 * beside them. CreateEmptyFrame and CreateFrame check the dimensions, fill the planes and only
 * then record the new size; CopyFrame builds on CreateFrame, and copyFrame on CopyFrame. Plane
 * access goes through GetPlane, which answers null for an unknown plane. A flag set by copyFrame
 * marks the heap frames that release may delete.
 */
#include "media/video_processing/i420_video_frame.h"

#include "media/video_processing/video_util.h"

#include <climits>
#include <utility>

namespace KovraRTC {

I420VideoFrame::I420VideoFrame()
    : origin_time_ms_(0),
      width_(0),
      height_(0),
      timestamp_(0),
      render_time_ms_(0),
      rotation_(0),
      decodeQuality_(0),
      texture_id_(0),
      texture_context_(nullptr) {}

I420VideoFrame::~I420VideoFrame() = default;

int32_t I420VideoFrame::AddRef() { return -1; }
int32_t I420VideoFrame::Release() { return -1; }

// After this call on a frame made by copyFrame the pointer is dead; a frame held by value carries
// no flag and survives.
void I420VideoFrame::release() {
  if (released_by_release_) delete this;
}

// A null *destination asks for a new frame, which the caller must release; otherwise the existing
// frame is refilled and its large enough buffers are reused.
int I420VideoFrame::copyFrame(kovra::media::IVideoFrame** destination) const {
  if (destination == nullptr) return -1;
  if (*destination == nullptr) {
    auto* target = new I420VideoFrame();
    target->released_by_release_ = true;
    const int ret = target->CopyFrame(*this);
    if (ret != 0) {
      delete target;  // a failed first copy leaves nothing behind
      return ret;
    }
    *destination = target;
    return 0;
  }
  // Only frames an earlier copyFrame made are refilled.
  auto* target = dynamic_cast<I420VideoFrame*>(*destination);
  // The cast gives null for another implementation of the interface, and the flag keeps frames
  // owned by value from being overwritten.
  if (target == nullptr || !target->released_by_release_) return -1;
  return target->CopyFrame(*this);
}

// The cast carries the number over unchanged, so VIDEO_TYPE and VideoType must agree in their
// values.
int I420VideoFrame::convertFrame(VIDEO_TYPE type, int sampleSize, uint8_t* buffer) const {
  return ConvertFromI420(*this, static_cast<VideoType>(type), sampleSize, buffer);
}

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                                     int stride_v) {
  if (CheckDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  // Rounds up so that the last row of an odd-height picture has chroma: 721 rows need 361.
  const int64_t half_height = (static_cast<int64_t>(height) + 1) / 2;
  // Multiplied in 64 bits so that an oversized plane reaches the INT_MAX test instead of wrapping
  // around.
  const int64_t size_y = static_cast<int64_t>(stride_y) * height;
  const int64_t size_u = static_cast<int64_t>(stride_u) * half_height;
  const int64_t size_v = static_cast<int64_t>(stride_v) * half_height;
  // A plane's size is an int everywhere it travels.
  if (size_y > INT_MAX || size_u > INT_MAX || size_v > INT_MAX) return -1;
  if (y_plane_.CreateEmptyPlane(static_cast<int>(size_y), stride_y, static_cast<int>(size_y)) < 0 ||
      u_plane_.CreateEmptyPlane(static_cast<int>(size_u), stride_u, static_cast<int>(size_u)) < 0 ||
      v_plane_.CreateEmptyPlane(static_cast<int>(size_v), stride_v, static_cast<int>(size_v)) < 0) {
    return -1;
  }
  // Reached only when all three planes are ready, so a failed call keeps the old width and height.
  width_ = width;
  height_ = height;
  // Rotation, decode quality and the texture fields are not reset; a reused frame keeps them.
  timestamp_ = 0;
  render_time_ms_ = 0;
  origin_time_ms_ = 0;
  return 0;
}

// The caller must pass sizes that cover stride times rows of each plane, and buffers holding that
// many bytes.
int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                                const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                                int width, int height, int stride_y, int stride_u, int stride_v) {
  if (size_y < 1 || size_u < 1 || size_v < 1) return -1;
  if (CheckDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  if (y_plane_.Copy(size_y, stride_y, buffer_y) < 0 ||
      u_plane_.Copy(size_u, stride_u, buffer_u) < 0 ||
      v_plane_.Copy(size_v, stride_v, buffer_v) < 0) {
    return -1;
  }
  width_ = width;
  height_ = height;
  return 0;
}

// Passes allocated sizes, so a buffer once grown for 1280 x 720 is copied whole even when it now
// holds a smaller picture. A frame whose planes were never allocated has size 0 and gives -1.
int I420VideoFrame::CopyFrame(const I420VideoFrame& videoFrame) {
  int ret = CreateFrame(videoFrame.allocated_size(kYPlane), videoFrame.buffer(kYPlane),
                        videoFrame.allocated_size(kUPlane), videoFrame.buffer(kUPlane),
                        videoFrame.allocated_size(kVPlane), videoFrame.buffer(kVPlane),
                        videoFrame.width_, videoFrame.height_, videoFrame.stride(kYPlane),
                        videoFrame.stride(kUPlane), videoFrame.stride(kVPlane));
  if (ret < 0) return ret;
  timestamp_ = videoFrame.timestamp_;
  render_time_ms_ = videoFrame.render_time_ms_;
  origin_time_ms_ = videoFrame.origin_time_ms_;
  decodeQuality_ = videoFrame.decodeQuality_;
  rotation_ = videoFrame.rotation_;
  texture_id_ = videoFrame.texture_id_;
  texture_context_ = videoFrame.texture_context_;
  return 0;
}

// Exchanges buffer pointers, so no samples are copied. released_by_release_ stays out on purpose:
// it tells how the object itself was made, not what it contains.
void I420VideoFrame::SwapFrame(I420VideoFrame* videoFrame) {
  if (videoFrame == nullptr || videoFrame == this) return;
  y_plane_.Swap(videoFrame->y_plane_);
  u_plane_.Swap(videoFrame->u_plane_);
  v_plane_.Swap(videoFrame->v_plane_);
  std::swap(origin_time_ms_, videoFrame->origin_time_ms_);
  std::swap(width_, videoFrame->width_);
  std::swap(height_, videoFrame->height_);
  std::swap(timestamp_, videoFrame->timestamp_);
  std::swap(render_time_ms_, videoFrame->render_time_ms_);
  std::swap(rotation_, videoFrame->rotation_);
  std::swap(decodeQuality_, videoFrame->decodeQuality_);
  std::swap(texture_id_, videoFrame->texture_id_);
  std::swap(texture_context_, videoFrame->texture_context_);
}

uint8_t* I420VideoFrame::buffer(PlaneType type) {
  Plane* plane = GetPlane(type);
  return plane ? plane->buffer() : nullptr;
}

const uint8_t* I420VideoFrame::buffer(PlaneType type) const {
  const Plane* plane = GetPlane(type);
  return plane ? plane->buffer() : nullptr;
}

// The buffer's capacity, which may exceed what the current picture uses.
int I420VideoFrame::allocated_size(PlaneType type) const {
  const Plane* plane = GetPlane(type);
  return plane ? plane->allocated_size() : -1;
}

int I420VideoFrame::stride(PlaneType type) const {
  const Plane* plane = GetPlane(type);
  return plane ? plane->stride() : -1;
}

// Changes the field alone and moves no samples. The existing strides set the limit: with strides
// 640, 320 and 320 the width can go up to 640.
int I420VideoFrame::set_width(int width) {
  if (CheckDimensions(width, height_, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()) < 0)
    return -1;
  width_ = width;
  return 0;
}

int I420VideoFrame::set_height(int height) {
  // The check knows strides but not buffer sizes, so the caller must stay within the rows the
  // planes hold.
  if (CheckDimensions(width_, height, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()) < 0)
    return -1;
  height_ = height;
  return 0;
}

bool I420VideoFrame::IsZeroSize() const {
  return y_plane_.IsZeroSize() && u_plane_.IsZeroSize() && v_plane_.IsZeroSize();
}

// width() and height() keep their values; IsZeroSize is what tells that the frame is empty.
void I420VideoFrame::ResetSize() {
  y_plane_.ResetSize();
  u_plane_.ResetSize();
  v_plane_.ResetSize();
}

Plane* I420VideoFrame::GetPlane(PlaneType type) {
  switch (type) {
    case kYPlane: return &y_plane_;
    case kUPlane: return &u_plane_;
    case kVPlane: return &v_plane_;
  }
  // Reached when a number outside the enum was cast to PlaneType.
  return nullptr;
}

const Plane* I420VideoFrame::GetPlane(PlaneType type) const {
  // Shares the switch above; nothing is written, and the result becomes const again.
  return const_cast<I420VideoFrame*>(this)->GetPlane(type);
}

int I420VideoFrame::CheckDimensions(int width, int height, int stride_y, int stride_u,
                                    int stride_v) {
  // Rounds up, so width 641 needs chroma strides of at least 321; the 64-bit sum keeps INT_MAX + 1
  // from overflowing.
  const int half_width = static_cast<int>((static_cast<int64_t>(width) + 1) / 2);
  if (width < 1 || height < 1 || stride_y < width || stride_u < half_width || stride_v < half_width)
    return -1;
  return 0;
}

}  // namespace KovraRTC
