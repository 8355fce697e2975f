// The video coding module as the video engine sees it: a send side fed
// through an encode queue and thread, and a receive side.
#pragma once

#include <cstdint>

#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/module.h"
#include "media/video_coding/receiver/video_rtp_header.h"
#include "media/video_coding/video_coding_defines.h"
#include "media/video_processing/video_content_metrics.h"

namespace KovraRTC {

class VideoCodingModule : public Module {
 public:
  static VideoCodingModule* Create(int32_t id);
  static VideoCodingModule* Create(int32_t id, Clock* clock, EventFactory* event_factory);
  static void Destroy(VideoCodingModule* module);
  // Modules created and not yet destroyed in this process, so that a test
  // can see an owner end every module it built.
  static int LiveInstances();

  static int32_t NumberOfCodecs();
  static int32_t Codec(uint8_t list_id, VideoCodec* codec);
  static int32_t Codec(VideoCodecType codec_type, VideoCodec* codec);
  static int32_t NumberOfSizes();
  static int32_t CodecSize(int row, int* width, int* height);

  ~VideoCodingModule() override {}

  virtual int32_t InitializeSender() = 0;
  virtual int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                                    uint32_t max_payload_size) = 0;
  virtual int32_t SendCodec(VideoCodec* current_send_codec) const = 0;
  virtual VideoCodecType SendCodec() const = 0;
  virtual int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                                          bool internal_source = false) = 0;
  virtual int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) = 0;
  virtual int32_t SetRates(uint32_t bit_rate_bps, uint32_t frame_rate) = 0;
  virtual int32_t SetFrameRateToEncoder(uint32_t frame_rate) = 0;
  virtual int32_t SetMaxVideoBitrate(uint32_t bps) = 0;
  virtual int32_t SetSendFecLevel(uint32_t level) = 0;
  virtual int32_t SetFecMode(int a, int b) = 0;
  virtual int32_t SetCodecApplicationMode(int mode) = 0;
  virtual int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length) = 0;
  virtual int32_t Bitrate(unsigned int* bitrate) const = 0;
  virtual int32_t FrameRate(unsigned int* framerate) const = 0;
  virtual int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate, uint32_t rtt) = 0;
  virtual int32_t SetReceiveChannelParameters(uint32_t rtt) = 0;
  virtual int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) = 0;
  virtual int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* send_stats) = 0;
  virtual int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* video_qmsettings) = 0;
  virtual int32_t RegisterProtectionCallback(VCMProtectionCallback* protection) = 0;
  virtual int32_t SetVideoProtection(VCMVideoProtection protection, bool enable) = 0;
  // Queues the frame for the encode thread. The queue takes the frame's
  // pixels rather than copying them: frame is left with buffers of the same
  // size holding an earlier picture, for the caller to refill.
  virtual int32_t AddVideoFrame(I420VideoFrame& frame, const VideoContentMetrics* metrics = nullptr,
                                const CodecSpecificInfo* info = nullptr) = 0;
  virtual int32_t IntraFrameRequest(int stream_index) = 0;
  virtual int32_t EnableFrameDropper(bool enable) = 0;
  virtual int32_t SentFrameCount(VCMFrameCount* frame_count) const = 0;
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                                       bool require_key_frame = false) = 0;
  virtual int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                                          bool internal_render_timing) = 0;
  virtual int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback) = 0;
  virtual int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) = 0;
  virtual int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback) = 0;
  virtual int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) = 0;
  virtual int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) = 0;
  virtual int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) = 0;
  virtual int32_t Decode(uint16_t max_wait_ms = 200) = 0;
  virtual int32_t DecodeDualFrame(uint16_t max_wait_ms = 200) = 0;
  virtual int32_t ResetDecoder() = 0;
  virtual int32_t ReceiveCodec(VideoCodec* current_receive_codec) const = 0;
  virtual VideoCodecType ReceiveCodec() const = 0;
  virtual int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) = 0;
  virtual int32_t SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) = 0;
  virtual int32_t SetRenderDelay(uint32_t time_ms) = 0;
  virtual int32_t Delay() const = 0;
  virtual uint32_t DiscardedPackets() const = 0;
  virtual int32_t ReceivedFrameCount(VCMFrameCount* frame_count) const = 0;
  virtual int32_t SetSenderNackMode(int mode) = 0;
  virtual int32_t SetSenderReferenceSelection(bool enable) = 0;
  virtual int32_t SetSenderFEC(bool enable) = 0;
  virtual int32_t SetSenderKeyFramePeriod(int period_ms) = 0;
  virtual int32_t SetReceiverRobustnessMode(int robustness_mode, int decode_error_mode) = 0;
  virtual void SetDecodeErrorMode(int decode_error_mode) = 0;
  virtual void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                               int max_incomplete_time_ms) = 0;
  virtual int SetMinReceiverDelay(int desired_delay_ms) = 0;
  virtual int StartDebugRecording(const char* file_name_utf8) = 0;
  virtual int StopDebugRecording() = 0;
  virtual void EnableAutoMuting() = 0;
  virtual void DisableAutoMuting() = 0;
  virtual bool VideoMuted() const = 0;
  virtual void SetListener(VideoQualityListener* listener) = 0;
  virtual void RegisterVideoFileCallback(VCMVideoFileCallback* callback) = 0;
  virtual void StartVideoFile(const char* path) = 0;
  virtual void StopVideoFile() = 0;
  virtual int32_t RegisterEncoderBcManager(uint32_t uid, BcManager* manager) = 0;
  virtual int32_t DeRegisterEncoderBcManager() = 0;
  virtual int32_t DeRegisterEncoderBcManager(uint32_t uid) = 0;
  virtual int32_t ForceQuickEncKeyFrame(bool enable) = 0;
  virtual int32_t GetEncoderStatistics(EncoderStats* stats) = 0;
  virtual int32_t Set264spspps(const uint8_t* data, int length) = 0;
  virtual int32_t RegisterDecoderBcManager(BcManager* manager) = 0;
  virtual int32_t PumpFrame(uint16_t max_wait_ms) = 0;
  // A received packet (standard RTP mode) or a whole rebuilt frame (private
  // mode); stream_type 0 is the high-quality stream, 1 the low one.
  virtual int32_t IncomingPacket(const uint8_t* payload, uint32_t length, const KovraRtcVideoRTPHeader& rtp_info,
                                 int stream_type) = 0;
  virtual int32_t FlushDecoderFrames() = 0;
};

}  // namespace KovraRTC
