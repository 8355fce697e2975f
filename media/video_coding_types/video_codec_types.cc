#include <cstring>

#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

FrameType ConvertFrameType(VideoFrameType type) {
  switch (type) {
    case kKeyFrame: return kVideoFrameKey;
    case kDeltaFrame: return kVideoFrameDelta;
    case kGoldenFrame: return kVideoFrameGolden;
    case kAltRefFrame: return kVideoFrameAltRef;
    case kSkipFrame: return kFrameEmpty;
    case kRefreshFrame: return kVideoFrameRefresh;
  }
  return kVideoFrameDelta;
}

VideoFrameType ConvertFrameType(FrameType type) {
  switch (type) {
    case kVideoFrameKey: return kKeyFrame;
    case kVideoFrameDelta: return kDeltaFrame;
    case kVideoFrameGolden: return kGoldenFrame;
    case kVideoFrameAltRef: return kAltRefFrame;
    default: return kDeltaFrame;
  }
}

std::vector<VideoFrameType> ConvertFrameTypes(const std::vector<FrameType>& types) {
  std::vector<VideoFrameType> out;
  out.reserve(types.size());
  for (FrameType t : types) out.push_back(ConvertFrameType(t));
  return out;
}

void RTPFragmentationHeader::FreeArrays() {
  delete[] fragmentationOffset;
  delete[] fragmentationLength;
  delete[] fragmentationTimeDiff;
  delete[] fragmentationPlType;
  fragmentationOffset = nullptr;
  fragmentationLength = nullptr;
  fragmentationTimeDiff = nullptr;
  fragmentationPlType = nullptr;
}

namespace {
template <typename T>
T* Grow(T* old, uint16_t old_size, uint16_t new_size) {
  T* fresh = new T[new_size]();
  if (old && old_size) std::memcpy(fresh, old, sizeof(T) * old_size);
  delete[] old;
  return fresh;
}
template <typename T>
T* CopyArray(const T* src, uint16_t size) {
  if (!src) return nullptr;
  T* out = new T[size];
  std::memcpy(out, src, sizeof(T) * size);
  return out;
}
}  // namespace

void RTPFragmentationHeader::VerifyAndAllocateFragmentationHeader(uint16_t size) {
  if (fragmentationVectorSize >= size) return;
  const uint16_t old = fragmentationVectorSize;
  fragmentationOffset = Grow(fragmentationOffset, old, size);
  fragmentationLength = Grow(fragmentationLength, old, size);
  fragmentationTimeDiff = Grow(fragmentationTimeDiff, old, size);
  fragmentationPlType = Grow(fragmentationPlType, old, size);
  fragmentationVectorSize = size;
}

void RTPFragmentationHeader::CopyFrom(const RTPFragmentationHeader& src) {
  if (this == &src) return;
  const uint16_t n = src.fragmentationVectorSize;
  if (n != fragmentationVectorSize) {
    FreeArrays();
    fragmentationVectorSize = n;
    if (n == 0) return;
    fragmentationOffset = CopyArray(src.fragmentationOffset, n);
    fragmentationLength = CopyArray(src.fragmentationLength, n);
    fragmentationTimeDiff = CopyArray(src.fragmentationTimeDiff, n);
    fragmentationPlType = CopyArray(src.fragmentationPlType, n);
    return;
  }
  if (n == 0) return;
  if (src.fragmentationOffset && fragmentationOffset)
    std::memcpy(fragmentationOffset, src.fragmentationOffset, sizeof(uint32_t) * n);
  if (src.fragmentationLength && fragmentationLength)
    std::memcpy(fragmentationLength, src.fragmentationLength, sizeof(uint32_t) * n);
  if (src.fragmentationTimeDiff && fragmentationTimeDiff)
    std::memcpy(fragmentationTimeDiff, src.fragmentationTimeDiff, sizeof(uint16_t) * n);
  if (src.fragmentationPlType && fragmentationPlType)
    std::memcpy(fragmentationPlType, src.fragmentationPlType, sizeof(uint8_t) * n);
}

}  // namespace KovraRTC
