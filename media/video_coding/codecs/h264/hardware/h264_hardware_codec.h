// The hardware H.264 pair the codec database makes when the profile asks
// for hardware coding in the standard RTP mode: an encoder wrapper that adds
// the low-bit-rate second stream on top of two session encoders, and a
// decoder wrapper over one session decoder. Without a usable session on the
// machine, isH264HardwareSupported answers false and the software pair is
// made instead.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/video_coding/codecs/h264/hardware/h264_video_toolbox_decoder.h"
#include "media/video_coding/codecs/h264/hardware/h264_video_toolbox_encoder.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class H264HardwareEncoder : public VideoEncoder {
 public:
  static H264HardwareEncoder* Create();
  // Whether a hardware session can be made on this machine.
  static bool isH264HardwareSupported();
  ~H264HardwareEncoder() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t loss, int rtt) override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) override;
  int32_t SetFrameRateToEncoder(uint32_t framerate) override;
  int32_t SetMaxVideoBitrate(uint32_t max_kbps, uint32_t live_target_kbps) override;
  int32_t SetSendFecLevel(uint32_t level) override;
  int32_t SetFecMode(int mode, int interval) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length) override;
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  const char* ImplementationName() const { return "H264 Hardware Encoder"; }

  // The low stream's size, rate and frame rate for the settings (table by
  // aspect, then the settings' own low-stream values).
  static void LowStreamSettings(const VideoCodec& settings, VideoCodec* low);

  H264VideoToolboxEncoder* main_encoder() { return main_.get(); }
  H264VideoToolboxEncoder* low_encoder() { return low_.get(); }
  int low_inits() const { return low_inits_; }

 private:
  H264HardwareEncoder();
  int32_t InitLowBitRateEncoder();

  std::unique_ptr<H264VideoToolboxEncoder> main_;
  std::unique_ptr<H264VideoToolboxEncoder> low_;
  I420VideoFrame low_frame_;
  VideoCodec codec_;
  VideoCodec low_codec_;
  int32_t cores_ = 1;
  uint32_t max_payload_ = 0;
  int dual_state_ = -1;
  EncodedImageCallback* callback_ = nullptr;
  int64_t low_last_ms_ = -1;
  int low_inits_ = 0;
};

class H264HardwareDecoder : public VideoDecoder {
 public:
  static H264HardwareDecoder* Create();
  static bool isH264HardwareSupported();

  int32_t InitDecode(const VideoCodec* settings, int32_t cores) override;
  int32_t Decode(const EncodedImage& image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  void SetUid(uint32_t uid) override;
  void RegisterBcManager(BcManager* manager) override;
  void FlushRemainmingFrames() override;
  bool GetIsHardware() override;
  const char* ImplementationName() const { return "Hardware H264 Decoder"; }

  H264VideoToolboxDecoder* decoder() { return decoder_.get(); }

 private:
  H264HardwareDecoder() : decoder_(new H264VideoToolboxDecoder()) {}
  std::unique_ptr<H264VideoToolboxDecoder> decoder_;
};

// The H.264 pair as the codec database chooses it: hardware when asked for,
// in the standard RTP mode, on a machine that has the sessions; else the
// software pair.
VideoEncoder* CreateH264Encoder(bool hardware_requested);
VideoDecoder* CreateH264Decoder(bool hardware_requested);

}  // namespace KovraRTC
