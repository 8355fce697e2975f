// Pass-through codec for raw I420 pictures: a four-byte size header (width
// and height, 16 bits each, big-endian) and the packed Y, U and V planes.
// The codec database never makes it; callers register it as an external
// codec where they want an uncompressed path.
#pragma once

#include <cstdint>

#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

// Bytes of a packed I420 picture, computed in 64 bits.
int64_t I420PayloadSize(int64_t width, int64_t height);

class I420Encoder : public VideoEncoder {
 public:
  I420Encoder();
  ~I420Encoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) override;
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;
  // Not provided by a pass-through codec: -20 (not implemented).
  int32_t SetFrameRateToEncoder(uint32_t framerate) override;
  int32_t SetMaxVideoBitrate(uint32_t max_kbps, uint32_t broadcast_target_kbps) override;
  int32_t SetSendFecLevel(uint32_t level) override;
  int32_t SetFecMode(int a, int b) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length) override;

  static uint8_t* InsertHeader(uint8_t* buffer, uint16_t width, uint16_t height);

  // Test view.
  uint32_t buffer_size() const { return encoded_image_.size; }

 private:
  bool inited_ = false;
  EncodedImage encoded_image_;
  EncodedImageCallback* encoded_complete_callback_ = nullptr;
};

class I420Decoder : public VideoDecoder {
 public:
  I420Decoder();
  ~I420Decoder() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size) override;
  void SetUid(uint32_t uid) override;
  void RegisterBcManager(BcManager* manager) override;

  static const uint8_t* ExtractHeader(const uint8_t* buffer, uint16_t* width, uint16_t* height);

 private:
  I420VideoFrame decoded_image_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool inited_ = false;
  DecodedImageCallback* decode_complete_callback_ = nullptr;
};

}  // namespace KovraRTC
