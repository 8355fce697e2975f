// The wrapper around one encoder (with the live-broadcast rate step) and the
// callback that takes each encoded frame to the packetiser and feeds the
// media optimisation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/base/system/critical_section_wrapper.h"
#include "media/video_coding/video_coding_defines.h"

namespace KovraRTC {

namespace media_optimization {
class MediaOptimization;
}

class VCMEncodedFrameCallback : public EncodedImageCallback {
 public:
  VCMEncodedFrameCallback();
  ~VCMEncodedFrameCallback() override;

  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation, uint32_t frame_number,
                  int stream_index) override;
  int32_t EncodeSEI(uint8_t** data, int* length) override;

  uint32_t EncodedBytes() const { return encoded_bytes_; }
  int32_t SetTransportCallback(VCMPacketizationCallback* transport);
  void SetMediaOpt(media_optimization::MediaOptimization* media_opt) { media_opt_ = media_opt; }
  void SetPayloadType(uint8_t payload_type) { payload_type_ = payload_type; }
  void SetCodecType(VideoCodecType codec_type) { codec_type_ = codec_type; }
  void SetInternalSource(bool internal_source) { internal_source_ = internal_source; }
  void SetVideoFileCallback(VCMVideoFileCallback* callback) { video_file_callback_ = callback; }

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  VCMPacketizationCallback* send_callback_ = nullptr;
  media_optimization::MediaOptimization* media_opt_ = nullptr;
  uint32_t encoded_bytes_ = 0;
  uint8_t payload_type_ = 0;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  bool internal_source_ = false;
  VCMVideoFileCallback* video_file_callback_ = nullptr;
};

// The live-broadcast default target (kbps) when the back channel has none.
int BroadcastDefaultTargetKbps(uint32_t max_video_kbps, uint32_t pixels);

class VCMGenericEncoder {
 public:
  VCMGenericEncoder(VideoEncoder* encoder, bool internal_source, bool owns_encoder);
  ~VCMGenericEncoder();

  int32_t Release();
  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size);
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<FrameType>& frame_types);
  int32_t SetChannelParameters(int32_t packet_loss, int rtt);
  int32_t SetRates(uint32_t new_bit_rate_bps, uint32_t frame_rate);
  int32_t SetFrameRateToEncoder(uint32_t frame_rate);
  int32_t SetMaxVideoBitrate(uint32_t bps);
  int32_t SetSendFecLevel(uint32_t level);
  int32_t SetFecMode(int a, int b);
  int32_t SetCodecApplicationMode(int mode);
  int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length);
  int32_t Set264spspps(const uint8_t* data, int length);
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
  int32_t SetPeriodicKeyFrames(bool enable);
  void SetListener(VideoQualityListener* listener);
  void StartVideoFile(const char* path);
  void StopVideoFile();
  void RegisterBcManager(uint32_t uid, BcManager* manager);
  void DeRegisterBcManager();
  void DeRegisterBcManager(uint32_t uid);
  void ForceQuickEncKeyFrame(bool enable);
  int32_t RequestFrame(const std::vector<FrameType>& frame_types);
  int32_t RegisterEncodeCallback(VCMEncodedFrameCallback* callback);
  int32_t GetEncoderStatistics(EncoderStats* stats);

  uint32_t BitRate() const { return bit_rate_; }
  uint32_t FrameRate() const { return frame_rate_; }
  bool InternalSource() const { return internal_source_; }
  VideoEncoder* encoder() const { return encoder_; }

 private:
  void BroadcastStep();

  VideoEncoder* encoder_;
  bool owns_encoder_;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  VCMEncodedFrameCallback* vcm_encoded_frame_callback_ = nullptr;
  uint32_t bit_rate_ = 0;
  uint32_t frame_rate_ = 0;
  bool internal_source_;
  uint16_t width_ = 640;
  uint16_t height_ = 360;
  uint32_t max_video_kbps_ = 0;
  int max_rtt_ms_ = 0;
  int max_loss_ = 0;
};

}  // namespace KovraRTC
