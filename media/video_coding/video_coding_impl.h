// The coding module: forwards to its send and receive sides and encodes
// captured frames on "VideoEncodeThread" from a queue of at most five.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/thread_wrapper.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_coding/receiver/video_receiver.h"
#include "media/video_coding/video_sender.h"

namespace KovraRTC {


class VideoCodingModuleImpl : public VideoCodingModule {
 public:
  // kIdleWaitMs: how long an idle encode thread waits for a frame before it
  // looks again (a queued frame or a stop wakes it at once).
  enum { kMaxQueuedFrames = 5, kEncodePauseMs = 5, kIdleWaitMs = 500 };

  VideoCodingModuleImpl(int32_t id, Clock* clock, EventFactory* event_factory, bool owns_event_factory);
  ~VideoCodingModuleImpl() override;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t InitializeSender() override;
  int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                            uint32_t max_payload_size) override;
  int32_t SendCodec(VideoCodec* current_send_codec) const override;
  VideoCodecType SendCodec() const override;
  int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                                  bool internal_source) override;
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;
  int32_t SetRates(uint32_t bit_rate_bps, uint32_t frame_rate) override;
  int32_t SetFrameRateToEncoder(uint32_t frame_rate) override;
  int32_t SetMaxVideoBitrate(uint32_t bps) override;
  int32_t SetSendFecLevel(uint32_t level) override;
  int32_t SetFecMode(int a, int b) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length) override;
  int32_t Bitrate(unsigned int* bitrate) const override;
  int32_t FrameRate(unsigned int* framerate) const override;
  int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate, uint32_t rtt) override;
  int32_t SetReceiveChannelParameters(uint32_t rtt) override;
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) override;
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* send_stats) override;
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* video_qmsettings) override;
  int32_t RegisterProtectionCallback(VCMProtectionCallback* protection) override;
  int32_t SetVideoProtection(VCMVideoProtection protection, bool enable) override;
  int32_t AddVideoFrame(I420VideoFrame& frame, const VideoContentMetrics* metrics,
                        const CodecSpecificInfo* info) override;
  int32_t IntraFrameRequest(int stream_index) override;
  int32_t EnableFrameDropper(bool enable) override;
  int32_t SentFrameCount(VCMFrameCount* frame_count) const override;
  int32_t InitializeReceiver() override;
  int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                               bool require_key_frame) override;
  int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                                  bool internal_render_timing) override;
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback) override;
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) override;
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback) override;
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) override;
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) override;
  int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) override;
  int32_t Decode(uint16_t max_wait_ms) override;
  int32_t DecodeDualFrame(uint16_t max_wait_ms) override;
  int32_t ResetDecoder() override;
  int32_t ReceiveCodec(VideoCodec* current_receive_codec) const override;
  VideoCodecType ReceiveCodec() const override;
  int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) override;
  int32_t SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) override;
  int32_t SetRenderDelay(uint32_t time_ms) override;
  int32_t Delay() const override;
  uint32_t DiscardedPackets() const override;
  int32_t ReceivedFrameCount(VCMFrameCount* frame_count) const override;
  int32_t SetSenderNackMode(int mode) override;
  int32_t SetSenderReferenceSelection(bool enable) override;
  int32_t SetSenderFEC(bool enable) override;
  int32_t SetSenderKeyFramePeriod(int period_ms) override;
  int32_t SetReceiverRobustnessMode(int robustness_mode, int decode_error_mode) override;
  void SetDecodeErrorMode(int decode_error_mode) override;
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms) override;
  int SetMinReceiverDelay(int desired_delay_ms) override;
  int StartDebugRecording(const char* file_name_utf8) override;
  int StopDebugRecording() override;
  void EnableAutoMuting() override;
  void DisableAutoMuting() override;
  bool VideoMuted() const override;
  void SetListener(VideoQualityListener* listener) override;
  void RegisterVideoFileCallback(VCMVideoFileCallback* callback) override;
  void StartVideoFile(const char* path) override;
  void StopVideoFile() override;
  int32_t RegisterEncoderBcManager(uint32_t uid, BcManager* manager) override;
  int32_t DeRegisterEncoderBcManager() override;
  int32_t DeRegisterEncoderBcManager(uint32_t uid) override;
  int32_t ForceQuickEncKeyFrame(bool enable) override;
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  int32_t Set264spspps(const uint8_t* data, int length) override;
  int32_t RegisterDecoderBcManager(BcManager* manager) override;
  int32_t PumpFrame(uint16_t max_wait_ms) override;
  int32_t IncomingPacket(const uint8_t* payload, uint32_t length, const KovraRtcVideoRTPHeader& rtp_info,
                         int stream_type) override;
  int32_t FlushDecoderFrames() override;

  // Test views.
  vcm::VideoSender* sender() { return sender_.get(); }
  vcm::VideoReceiver* receiver() { return receiver_.get(); }
  size_t QueuedFrames() const;
  // Frames whose pixels AddVideoFrame copied (no recycled frame of the
  // size was at hand) and frames it took over without a copy.
  uint64_t CopiedFrames() const { return copied_frames_.load(); }
  uint64_t MovedFrames() const { return moved_frames_.load(); }
  // Frames the encode thread has encoded and given back for reuse.
  uint64_t ReturnedFrames() const { return returned_frames_.load(); }

 private:
  struct QueuedFrame {
    std::unique_ptr<I420VideoFrame> frame;
    std::unique_ptr<VideoContentMetrics> metrics;
    std::unique_ptr<CodecSpecificInfo> info;
  };

  static bool EncodeThreadFun(void* obj);
  bool EncodeThreadProcess();
  // Under the queue lock: keeps an encoded or dropped frame for reuse.
  void RecycleLocked(std::unique_ptr<I420VideoFrame> frame);
  int32_t StartEncodeThread();
  int32_t StopEncodeThread();

  int32_t id_;
  std::unique_ptr<vcm::VideoSender> sender_;
  std::unique_ptr<vcm::VideoReceiver> receiver_;
  EventFactory* event_factory_;
  bool owns_event_factory_;
  std::unique_ptr<CriticalSectionWrapper> queue_lock_;
  // Set by every queued frame and by a stop: an encode thread with an empty
  // queue sleeps on it instead of waking every pause.
  std::unique_ptr<EventWrapper> frame_event_;
  std::deque<QueuedFrame> queue_;
  // Emptied frames that AddVideoFrame swaps with the caller's (queue lock);
  // at most kMaxRecycledFrames: the queue plus the one being encoded.
  std::vector<std::unique_ptr<I420VideoFrame>> recycled_;
  static constexpr size_t kMaxRecycledFrames = kMaxQueuedFrames + 1;
  std::atomic<uint64_t> copied_frames_{0};
  std::atomic<uint64_t> moved_frames_{0};
  std::atomic<uint64_t> returned_frames_{0};
  // Serialises starting and stopping the thread between configuring threads.
  std::unique_ptr<CriticalSectionWrapper> thread_lock_;
  std::unique_ptr<ThreadWrapper> encode_thread_;
  // Cleared to end the thread's next pass; read by the thread without a lock.
  std::atomic<bool> encode_thread_alive_{false};
};

}  // namespace KovraRTC
