#include "media/video_coding/receiver/encoded_frame.h"

#include <cstring>

namespace KovraRTC {

VCMEncodedFrame::VCMEncodedFrame() {
  _codecSpecificInfo.codecType = kVideoCodecUnknown;
}

VCMEncodedFrame::VCMEncodedFrame(const KovraRTC::EncodedImage& image) : KovraRTC::EncodedImage(image) {
  _codecSpecificInfo.codecType = kVideoCodecUnknown;
  buffer = nullptr;
  size = 0;
  length = 0;
  // Never share the image's buffer: take exactly its bytes.
  if (image.buffer != nullptr && image.length > 0) {
    VerifyAndAllocate(image.length);
    memcpy(buffer, image.buffer, image.length);
    length = image.length;
  }
}

VCMEncodedFrame::VCMEncodedFrame(const VCMEncodedFrame& rhs)
    : KovraRTC::EncodedImage(rhs),
      _renderTimeMs(rhs._renderTimeMs),
      _payloadType(rhs._payloadType),
      _missingFrame(rhs._missingFrame),
      _codecSpecificInfo(rhs._codecSpecificInfo),
      _codec(rhs._codec) {
  buffer = nullptr;
  size = 0;
  length = 0;
  if (rhs.buffer != nullptr && rhs.length > 0) {
    VerifyAndAllocate(rhs.length);
    memcpy(buffer, rhs.buffer, rhs.length);
  }
  length = rhs.length;
  _fragmentation.CopyFrom(rhs._fragmentation);
}

VCMEncodedFrame::~VCMEncodedFrame() { Free(); }

void VCMEncodedFrame::CopyImage(const KovraRTC::EncodedImage& image) {
  uint8_t* own_buffer = buffer;
  const uint32_t own_size = size;
  static_cast<KovraRTC::EncodedImage&>(*this) = image;
  buffer = own_buffer;
  size = own_size;
  length = 0;
  _renderTimeMs = -1;
  _codecSpecificInfo.codecType = kVideoCodecUnknown;
  _codec = kVideoCodecUnknown;
  _missingFrame = false;
  if (image.buffer != nullptr && image.length > 0) {
    if (size < image.length) {
      // Nothing to keep: a fresh buffer of exactly the length.
      delete[] buffer;
      buffer = new uint8_t[image.length];
      size = image.length;
    }
    memcpy(buffer, image.buffer, image.length);
    length = image.length;
  }
}

void VCMEncodedFrame::Free() {
  Reset();
  delete[] buffer;
  buffer = nullptr;
  size = 0;
}

void VCMEncodedFrame::Reset() {
  _renderTimeMs = -1;
  timeStamp = 0;
  _payloadType = 0;
  frameType = kDeltaFrame;
  encodedWidth = 0;
  encodedHeight = 0;
  completeFrame = false;
  _missingFrame = false;
  length = 0;
  _codecSpecificInfo.codecType = kVideoCodecUnknown;
  _codec = kVideoCodecUnknown;
}

int32_t VCMEncodedFrame::VerifyAndAllocate(uint32_t min_size) {
  if (min_size > size) {
    uint8_t* new_buffer = new uint8_t[min_size];
    if (buffer != nullptr) {
      memcpy(new_buffer, buffer, size);
      delete[] buffer;
    }
    buffer = new_buffer;
    size = min_size;
  }
  return 0;
}

void VCMEncodedFrame::CopyCodecSpecific(const RTPVideoHeader* header) {
  if (header == nullptr) return;
  switch (header->codec) {
    case kRtpVideoH264:
      _codecSpecificInfo.codecSpecific.H264.nalu_type = header->codecHeader.H264.nalu_type;
      _codecSpecificInfo.codecSpecific.H264.packetization_type = header->codecHeader.H264.packetization_type;
      _codecSpecificInfo.codecSpecific.H264.frame_num = header->codecHeader.H264.frame_num;
      _codecSpecificInfo.codecType = kVideoCodecH264;
      break;
    case kRtpVideoVp8: {
      CodecSpecificInfoVP8& vp8 = _codecSpecificInfo.codecSpecific.VP8;
      const RTPVideoHeaderVP8& in = header->codecHeader.VP8;
      if (_codecSpecificInfo.codecType != kVideoCodecVP8) {
        vp8.pictureId = -1;
        vp8.temporalIdx = 0;
        vp8.layerSync = false;
        vp8.keyIdx = -1;
        _codecSpecificInfo.codecType = kVideoCodecVP8;
      }
      vp8.nonReference = in.nonReference;
      if (in.pictureId != kNoPictureId) vp8.pictureId = in.pictureId;
      if (in.temporalIdx != kNoTemporalIdx && static_cast<uint8_t>(in.temporalIdx) != 255) {
        vp8.temporalIdx = static_cast<uint8_t>(in.temporalIdx);
        vp8.layerSync = in.layerSync;
      }
      if (in.keyIdx != kNoKeyIdx) vp8.keyIdx = static_cast<int8_t>(in.keyIdx);
      break;
    }
    default:
      _codecSpecificInfo.codecType = kVideoCodecUnknown;
      break;
  }
}

void VCMEncodedFrame::SetE264FrameNum(const RTPVideoHeader* header) {
  if (header != nullptr && header->codec == kRtpVideoH264)
    _codecSpecificInfo.codecSpecific.H264.frame_num = header->codecHeader.H264.frame_num;
}

void VCMEncodedFrame::SetE264Info(uint32_t order_count, uint32_t reorder_depth, bool idr) {
  _codecSpecificInfo.codecSpecific.H264.SetE264Info(static_cast<int32_t>(order_count),
                                                    static_cast<int32_t>(reorder_depth), idr);
}

KovraRTC::FrameType VCMEncodedFrame::ConvertFrameType(VideoFrameType frame_type) {
  switch (frame_type) {
    case kKeyFrame: return kVideoFrameKey;
    case kDeltaFrame: return kVideoFrameDelta;
    case kGoldenFrame: return kVideoFrameGolden;
    case kAltRefFrame: return kVideoFrameAltRef;
    case kSkipFrame: return kFrameEmpty;
    case kRefreshFrame: return kVideoFrameRefresh;
  }
  return kVideoFrameDelta;
}

VideoFrameType VCMEncodedFrame::ConvertFrameType(KovraRTC::FrameType frame_type) {
  switch (frame_type) {
    case kVideoFrameKey: return kKeyFrame;
    case kVideoFrameDelta: return kDeltaFrame;
    case kVideoFrameGolden: return kGoldenFrame;
    case kVideoFrameAltRef: return kAltRefFrame;
    default: return kDeltaFrame;
  }
}

void VCMEncodedFrame::ConvertFrameTypes(const std::vector<KovraRTC::FrameType>& frame_types,
                                        std::vector<VideoFrameType>* video_frame_types) {
  video_frame_types->clear();
  video_frame_types->reserve(frame_types.size());
  for (KovraRTC::FrameType t : frame_types) video_frame_types->push_back(ConvertFrameType(t));
}

}  // namespace KovraRTC
