// The receive side's wrapper of one decoder, and the callback that takes
// its pictures: remembers per frame when decoding started and when it is
// to be shown, stamps the render time and hands the picture on.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/base/system/clock.h"
#include "media/video_coding/receiver/encoded_frame.h"
#include "media/video_coding/receiver/timestamp_map.h"
#include "media/video_coding/receiver/timing.h"
#include "media/video_coding/video_coding_defines.h"

namespace KovraRTC {

enum { kDecoderFrameMemoryLength = 32 };

struct VCMFrameInformation {
  int64_t renderTimeMs = 0;
  int64_t decodeStartTimeMs = 0;
};

// The decoder's quality mark of a picture decoded from a lost reference.
constexpr int kDecodeQualityDamaged = 2;

class VCMDecodedFrameCallback : public DecodedImageCallback {
 public:
  VCMDecodedFrameCallback(VCMTiming& timing, Clock* clock);
  ~VCMDecodedFrameCallback() override;

  void SetUserReceiveCallback(VCMReceiveCallback* receive_callback);
  VCMReceiveCallback* UserReceiveCallback();

  int32_t Decoded(uint32_t uid, I420VideoFrame& decoded_image) override;
  int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id) override;
  int32_t ReceivedDecodedFrame(uint64_t picture_id) override;

  uint64_t LastReceivedPictureID() const;
  int32_t Map(uint32_t timestamp, VCMFrameInformation* frame_info);
  // 0 when the timestamp was remembered, -1 otherwise.
  int32_t Pop(uint32_t timestamp);
  // Damaged pictures are held back from now until an intact one comes.
  void HoldDamagedUntilIntact();
  // True once when a damaged picture was held back since the last call.
  bool TakeDamaged();

 private:
  mutable std::mutex lock_;
  Clock* clock_;
  VCMReceiveCallback* receive_callback_ = nullptr;
  VCMTiming& timing_;
  VCMTimestampMap timestamp_map_;
  uint64_t last_received_picture_id_ = 0;
  bool damaged_ = false;
  bool hold_damaged_ = false;
};

class VCMGenericDecoder {
 public:
  VCMGenericDecoder(VideoDecoder& decoder, int32_t id = 0, bool is_external = false);
  ~VCMGenericDecoder();

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores);
  int32_t Decode(const VCMEncodedFrame& frame, int64_t now_ms);
  int32_t Release();
  int32_t Reset();
  void FlushRemainmingFrames();
  int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size);
  int32_t RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback);
  bool External() const { return is_external_; }
  int32_t SetUid(uint32_t uid);
  void RegisterBcManager(BcManager* manager);
  int GetDecodeTimeMs();
  bool GetIsHardware();

  VideoDecoder* decoder() { return &decoder_; }
  VideoCodecType codec_type() const { return codec_type_; }
  VCMDecodedFrameCallback* callback() { return callback_; }

 private:
  int32_t id_;
  VCMDecodedFrameCallback* callback_ = nullptr;
  VCMFrameInformation frame_infos_[kDecoderFrameMemoryLength];
  uint32_t next_frame_info_idx_ = 0;
  VideoDecoder& decoder_;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  bool is_external_;
};

}  // namespace KovraRTC
