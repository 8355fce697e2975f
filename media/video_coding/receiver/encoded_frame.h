// An encoded frame on its way to the decoder: an EncodedImage that owns its
// buffer, plus render time, codec and codec-specific information.
#pragma once

#include <cstdint>
#include <vector>

#include "media/video_coding_types/rtp_video_header.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class VCMEncodedFrame : public KovraRTC::EncodedImage {
 public:
  VCMEncodedFrame();
  explicit VCMEncodedFrame(const EncodedImage& image);
  VCMEncodedFrame(const VCMEncodedFrame& rhs);
  VCMEncodedFrame& operator=(const VCMEncodedFrame&) = delete;
  ~VCMEncodedFrame();

  void SetRenderTime(int64_t render_time_ms) { _renderTimeMs = render_time_ms; }
  void SetEncodedSize(uint32_t width, uint32_t height) {
    encodedWidth = width;
    encodedHeight = height;
  }
  const EncodedImage& EncodedImage() const { return static_cast<const KovraRTC::EncodedImage&>(*this); }
  const uint8_t* Buffer() const { return buffer; }
  uint32_t Length() const { return length; }
  uint32_t Size() const { return size; }
  uint32_t TimeStamp() const { return timeStamp; }
  uint8_t PayloadType() const { return _payloadType; }
  void SetPayloadType(uint8_t payload_type) { _payloadType = payload_type; }
  int64_t RenderTimeMs() const { return _renderTimeMs; }
  VideoFrameType FrameType() const { return frameType; }
  bool Complete() const { return completeFrame; }
  bool MissingFrame() const { return _missingFrame; }
  // Frames before this one never reached the decoder.
  void SetMissingFrame(bool missing) { _missingFrame = missing; }
  uint32_t Width() const { return encodedWidth; }
  uint32_t Height() const { return encodedHeight; }
  int Rotation() const { return rotation; }
  uint64_t Opaque64() const { return opaque64; }
  const CodecSpecificInfo* CodecSpecific() const { return &_codecSpecificInfo; }
  VideoCodecType Codec() const { return _codec; }
  const RTPFragmentationHeader* FragmentationHeader() const { return &_fragmentation; }

  // Takes the image record and a copy of its bytes, reusing this frame's
  // buffer when it is large enough (what the constructor from an image
  // does, without a new allocation per frame).
  void CopyImage(const KovraRTC::EncodedImage& image);

  // Grows the buffer to at least min_size, keeping its contents; 0.
  int32_t VerifyAndAllocate(uint32_t min_size);
  void Reset();
  void Free();

  void SetE264FrameNum(const RTPVideoHeader* header);
  void SetE264Info(uint32_t order_count, uint32_t reorder_depth, bool idr);

  static KovraRTC::FrameType ConvertFrameType(VideoFrameType frame_type);
  static VideoFrameType ConvertFrameType(KovraRTC::FrameType frame_type);
  static void ConvertFrameTypes(const std::vector<KovraRTC::FrameType>& frame_types,
                                std::vector<VideoFrameType>* video_frame_types);

  // Takes the codec-specific fields of a packet's (or a whole frame's)
  // video header.
  void CopyCodecSpecific(const RTPVideoHeader* header);

 protected:

  int64_t _renderTimeMs = -1;
  uint8_t _payloadType = 0;
  bool _missingFrame = false;
  CodecSpecificInfo _codecSpecificInfo{};
  VideoCodecType _codec = kVideoCodecUnknown;
  RTPFragmentationHeader _fragmentation;
};

}  // namespace KovraRTC
