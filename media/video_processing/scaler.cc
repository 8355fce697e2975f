/*
 * Scales a frame in two stages: Set checks and stores the sizes and the method, and Scale applies
 * them to as many frames as wanted. The destination is sized here, so callers need not prepare it.
 */
#include "media/video_processing/scaler.h"

#include "libyuv/scale.h"

namespace KovraRTC {

Scaler::Scaler()
    : method_(kScaleBilinear), src_width_(0), src_height_(0), dst_width_(0), dst_height_(0), set_(false) {}

int Scaler::Set(int src_width, int src_height, int dst_width, int dst_height,
                VideoType src_video_type, VideoType dst_video_type, ScaleMethod method) {
  // Cleared first, so after a failed Set the old sizes are not used and Scale answers -2.
  set_ = false;
  if (src_width < 1 || src_height < 1 || dst_width < 1 || dst_height < 1) return -1;
  if (!SupportedVideoType(src_video_type, dst_video_type)) return -1;
  src_width_ = src_width;
  src_height_ = src_height;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  method_ = method;
  set_ = true;
  return 0;
}

// dst_frame must be a different object from src_frame, since it is resized before the source is
// read. From a larger source only the top left src_width_ x src_height_ part is scaled.
int Scaler::Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame) {
  if (dst_frame == nullptr || src_frame.IsZeroSize()) return -1;
  if (!set_) return -2;
  // libyuv reads the size given to Set; a smaller frame would be read past
  // its planes.
  if (src_frame.width() < src_width_ || src_frame.height() < src_height_) return -1;
  // Also zeroes the destination's timing fields; the caller has to put them back.
  if (dst_frame->CreateEmptyFrame(dst_width_, dst_height_, dst_width_, (dst_width_ + 1) / 2,
                                  (dst_width_ + 1) / 2) < 0) {
    return -1;
  }
  return libyuv::I420Scale(src_frame.buffer(kYPlane), src_frame.stride(kYPlane),
                           src_frame.buffer(kUPlane), src_frame.stride(kUPlane),
                           src_frame.buffer(kVPlane), src_frame.stride(kVPlane), src_width_,
                           src_height_, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
                           dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane),
                           dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane), dst_width_,
                           dst_height_, static_cast<libyuv::FilterMode>(method_));
}

// No conversion between formats takes place, so the two types must be equal; they are checked here
// but not stored.
bool Scaler::SupportedVideoType(VideoType src_video_type, VideoType dst_video_type) {
  if (src_video_type != dst_video_type) return false;
  return src_video_type == kI420 || src_video_type == kIYUV || src_video_type == kYV12;
}

}  // namespace KovraRTC
