#include "media/video_processing/video_util.h"

#include <cstdlib>
#include <cstring>

#include "libyuv/compare.h"
#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/convert_from.h"
#include "libyuv/planar_functions.h"
#include "libyuv/video_common.h"

namespace KovraRTC {

namespace {

constexpr double kPerfectPSNR = 48.0;

bool Planar420(VideoType type) {
  return type == kI420 || type == kIYUV || type == kYV12 || type == kNV12 || type == kNV21;
}

// Bytes libyuv reads for a whole uncompressed source picture; -1 when the
// type has none (compressed or unknown).
int64_t SourceBytes(VideoType type, int64_t width, int64_t height) {
  const int64_t half_w = (width + 1) / 2;
  const int64_t half_h = (height + 1) / 2;
  if (Planar420(type)) return width * height + 2 * half_w * half_h;
  switch (type) {
    case kYUY2:
    case kUYVY: return 4 * half_w * height;
    case kRGB565:
    case kARGB1555:
    case kARGB4444: return 2 * width * height;
    case kRGB24: return 3 * width * height;
    case kARGB:
    case kBGRA:
    case kABGR:
    case kRGBA: return 4 * width * height;
    default: return -1;
  }
}

bool SameSize(const I420VideoFrame& a, const I420VideoFrame& b) {
  return a.width() == b.width() && a.height() == b.height();
}

}  // namespace

int AlignInt(int value, int alignment) { return (value + alignment - 1) & -alignment; }

void Calc16ByteAlignedStride(int width, int* stride_y, int* stride_uv) {
  *stride_y = AlignInt(width, 16);
  *stride_uv = AlignInt((width + 1) / 2, 16);
}

int CalcBufferSize(VideoType type, int width, int height) {
  const int half_height = (height + 1) >> 1;
  const int even_width = (width + 1) & ~1;
  switch (type) {
    case kI420:
    case kIYUV:
    case kYV12:
    case kNV12:
    case kNV21: return width * height + half_height * even_width;
    case kRGB24: return 3 * width * height;
    case kARGB:
    case kBGRA: return 4 * width * height;
    case kARGB4444:
    case kRGB565:
    case kARGB1555:
    case kYUY2:
    case kUYVY: return 2 * width * height;
    default: return -1;
  }
}

VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type) {
  switch (type) {
    case kVideoI420: return kI420;
    case kVideoYV12: return kYV12;
    case kVideoYUY2: return kYUY2;
    case kVideoUYVY: return kUYVY;
    case kVideoIYUV: return kIYUV;
    case kVideoARGB: return kARGB;
    case kVideoRGB24: return kRGB24;
    case kVideoRGB565: return kRGB565;
    case kVideoARGB4444: return kARGB4444;
    case kVideoARGB1555: return kARGB1555;
    case kVideoMJPEG: return kMJPG;
    case kVideoNV12: return kNV12;
    case kVideoNV21: return kNV21;
    case kVideoBGRA: return kBGRA;
    default: return kUnknown;
  }
}

uint32_t ConvertVideoType(VideoType video_type) {
  switch (video_type) {
    case kI420: return libyuv::FOURCC_I420;
    case kIYUV:  // IYUV travels as YV12 in this system.
    case kYV12: return libyuv::FOURCC_YV12;
    case kRGB24: return libyuv::FOURCC_24BG;
    case kABGR: return libyuv::FOURCC_ABGR;
    case kARGB: return libyuv::FOURCC_ARGB;
    case kARGB4444: return libyuv::FOURCC_R444;
    case kRGB565: return libyuv::FOURCC_RGBP;
    case kARGB1555: return libyuv::FOURCC_RGBO;
    case kYUY2: return libyuv::FOURCC_YUY2;
    case kUYVY: return libyuv::FOURCC_UYVY;
    case kMJPG: return libyuv::FOURCC_MJPG;
    case kNV21: return libyuv::FOURCC_NV21;
    case kNV12: return libyuv::FOURCC_NV12;
    case kBGRA: return libyuv::FOURCC_BGRA;
    case kRGBA: return libyuv::FOURCC_RGBA;
    default: return libyuv::FOURCC_ANY;
  }
}

VideoRotationMode ConvertRotationMode(int rotation) {
  switch (rotation) {
    case 90: return kRotate90;
    case 180: return kRotate180;
    case 270: return kRotate270;
    default: return kRotateNone;
  }
}

int ExtractBuffer(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer) {
  if (buffer == nullptr || input_frame.IsZeroSize()) return -1;
  const int width = input_frame.width();
  const int height = input_frame.height();
  const int length = CalcBufferSize(kI420, width, height);
  if (length < 0 || size < static_cast<size_t>(length)) return -1;
  int pos = 0;
  for (int p = 0; p < 3; ++p) {
    const PlaneType type = static_cast<PlaneType>(p);
    const int plane_width = p == 0 ? width : (width + 1) / 2;
    const int plane_height = p == 0 ? height : (height + 1) / 2;
    const uint8_t* src = input_frame.buffer(type);
    const int stride = input_frame.stride(type);
    for (int row = 0; row < plane_height; ++row) {
      std::memcpy(buffer + pos, src + static_cast<size_t>(row) * stride, plane_width);
      pos += plane_width;
    }
  }
  return pos;
}

int PrintI420VideoFrame(const I420VideoFrame& frame, FILE* file) {
  if (file == nullptr || frame.IsZeroSize()) return -1;
  for (int p = 0; p < 3; ++p) {
    const PlaneType type = static_cast<PlaneType>(p);
    const int plane_width = p == 0 ? frame.width() : (frame.width() + 1) / 2;
    const int plane_height = p == 0 ? frame.height() : (frame.height() + 1) / 2;
    const uint8_t* src = frame.buffer(type);
    for (int row = 0; row < plane_height; ++row) {
      const size_t written =
          fwrite(src + static_cast<size_t>(row) * frame.stride(type), 1, plane_width, file);
      if (written != static_cast<size_t>(plane_width)) return -1;
    }
  }
  return 0;
}

int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y,
                  int src_width, int src_height, size_t sample_size, VideoRotationMode rotation,
                  I420VideoFrame* dst_frame) {
  if (src_frame == nullptr || dst_frame == nullptr || dst_frame->IsZeroSize()) return -1;
  int dst_width = dst_frame->width();
  int dst_height = dst_frame->height();
  // libyuv wants the crop in the source's orientation.
  const VideoRotationMode rotate = ConvertRotationMode(rotation);
  if (rotate == kRotate90 || rotate == kRotate270) {
    dst_width = dst_frame->height();
    dst_height = dst_frame->width();
  }
  // libyuv checks neither the crop nor the sample size and would read past
  // the source; refuse what does not lie inside it.
  const int64_t abs_height = std::llabs(static_cast<int64_t>(src_height));
  if (src_width <= 0 || abs_height == 0 || crop_x < 0 || crop_y < 0 ||
      static_cast<int64_t>(crop_x) + dst_width > src_width ||
      static_cast<int64_t>(crop_y) + dst_height > abs_height) {
    return -1;
  }
  if (src_video_type == kMJPG) {
    if (sample_size == 0) return -1;
  } else {
    const int64_t needed = SourceBytes(src_video_type, src_width, abs_height);
    if (needed < 0 || static_cast<uint64_t>(needed) > sample_size) return -1;
  }
  return libyuv::ConvertToI420(
      src_frame, sample_size, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
      dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane),
      dst_frame->stride(kVPlane), crop_x, crop_y, src_width, src_height, dst_width, dst_height,
      static_cast<libyuv::RotationMode>(rotate), ConvertVideoType(src_video_type));
}

int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame) {
  if (dst_frame == nullptr || src_frame.IsZeroSize()) return -1;
  return libyuv::ConvertFromI420(
      src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
      src_frame.stride(kUPlane), src_frame.buffer(kVPlane), src_frame.stride(kVPlane), dst_frame,
      dst_sample_size, src_frame.width(), src_frame.height(), ConvertVideoType(dst_video_type));
}

int ConvertFromYV12(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame) {
  if (dst_frame == nullptr || src_frame.IsZeroSize()) return -1;
  return libyuv::ConvertFromI420(
      src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kVPlane),
      src_frame.stride(kVPlane), src_frame.buffer(kUPlane), src_frame.stride(kUPlane), dst_frame,
      dst_sample_size, src_frame.width(), src_frame.height(), ConvertVideoType(dst_video_type));
}

int ConvertNV12ToRGB565(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height) {
  const int abs_height = std::abs(height);
  const uint8_t* yplane = src_frame;
  const uint8_t* uvInterlaced = src_frame + static_cast<size_t>(width) * abs_height;
  return libyuv::NV12ToRGB565(yplane, width, uvInterlaced, (width + 1) >> 1 << 1, dst_frame,
                              width * 2, width, height);
}

int ConvertRGB24ToARGB(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height,
                       int dst_stride) {
  if (dst_stride == 0) dst_stride = width * 4;
  return libyuv::RGB24ToARGB(src_frame, width * 3, dst_frame, dst_stride, width, height);
}

int MirrorI420LeftRight(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame) {
  if (src_frame == nullptr || dst_frame == nullptr || !SameSize(*src_frame, *dst_frame)) return -1;
  return libyuv::I420Mirror(src_frame->buffer(kYPlane), src_frame->stride(kYPlane),
                            src_frame->buffer(kUPlane), src_frame->stride(kUPlane),
                            src_frame->buffer(kVPlane), src_frame->stride(kVPlane),
                            dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
                            dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane),
                            dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane),
                            src_frame->width(), src_frame->height());
}

int MirrorI420UpDown(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame) {
  if (src_frame == nullptr || dst_frame == nullptr || !SameSize(*src_frame, *dst_frame)) return -1;
  // A negative height makes libyuv walk the source from its last row.
  return libyuv::I420Copy(src_frame->buffer(kYPlane), src_frame->stride(kYPlane),
                          src_frame->buffer(kUPlane), src_frame->stride(kUPlane),
                          src_frame->buffer(kVPlane), src_frame->stride(kVPlane),
                          dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
                          dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane),
                          dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane),
                          src_frame->width(), -src_frame->height());
}

double I420PSNR(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame) {
  if (ref_frame == nullptr || test_frame == nullptr) return -1;
  if (!SameSize(*ref_frame, *test_frame) || ref_frame->width() < 0 || ref_frame->height() < 0)
    return -1;
  if (ref_frame->IsZeroSize() || test_frame->IsZeroSize()) return -1;
  const double psnr = libyuv::I420Psnr(
      ref_frame->buffer(kYPlane), ref_frame->stride(kYPlane), ref_frame->buffer(kUPlane),
      ref_frame->stride(kUPlane), ref_frame->buffer(kVPlane), ref_frame->stride(kVPlane),
      test_frame->buffer(kYPlane), test_frame->stride(kYPlane), test_frame->buffer(kUPlane),
      test_frame->stride(kUPlane), test_frame->buffer(kVPlane), test_frame->stride(kVPlane),
      test_frame->width(), test_frame->height());
  return psnr > kPerfectPSNR ? kPerfectPSNR : psnr;
}

double I420SSIM(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame) {
  if (ref_frame == nullptr || test_frame == nullptr) return -1;
  if (!SameSize(*ref_frame, *test_frame) || ref_frame->width() < 0 || ref_frame->height() < 0)
    return -1;
  if (ref_frame->IsZeroSize() || test_frame->IsZeroSize()) return -1;
  return libyuv::I420Ssim(
      ref_frame->buffer(kYPlane), ref_frame->stride(kYPlane), ref_frame->buffer(kUPlane),
      ref_frame->stride(kUPlane), ref_frame->buffer(kVPlane), ref_frame->stride(kVPlane),
      test_frame->buffer(kYPlane), test_frame->stride(kYPlane), test_frame->buffer(kUPlane),
      test_frame->stride(kUPlane), test_frame->buffer(kVPlane), test_frame->stride(kVPlane),
      test_frame->width(), test_frame->height());
}

}  // namespace KovraRTC
