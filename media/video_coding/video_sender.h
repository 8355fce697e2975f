// Send side: turns queued captured frames into encoded frames handed to the
// packetiser. The send lock serialises the encode thread against
// configuration from the engine's threads and the packer's rate observer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/generic_encoder.h"
#include "media/video_coding/media_optimization.h"
#include "media/video_processing/video_content_metrics.h"

namespace KovraRTC {

namespace vcm {

class VCMProcessTimer {
 public:
  VCMProcessTimer(int64_t period_ms, Clock* clock)
      : clock_(clock), period_ms_(period_ms), latest_ms_(clock->TimeInMilliseconds()) {}
  int64_t Period() const { return period_ms_; }
  int64_t TimeUntilProcess() const;
  void Processed();

 private:
  Clock* clock_;
  int64_t period_ms_;
  int64_t latest_ms_;
};

class VideoSender {
 public:
  VideoSender(int32_t id, Clock* clock);
  ~VideoSender();

  int32_t InitializeSender();
  int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores, uint32_t max_payload_size);
  int32_t SendCodec(VideoCodec* current_send_codec) const;
  VideoCodecType SendCodec() const;
  int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type, bool internal_source);
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
  int32_t SetRates(uint32_t bit_rate_bps, uint32_t frame_rate);
  int32_t SetFrameRateToEncoder(uint32_t frame_rate);
  int32_t SetMaxVideoBitrate(uint32_t bps);
  int32_t SetSendFecLevel(uint32_t level);
  int32_t SetFecMode(int a, int b);
  int32_t SetCodecApplicationMode(int mode);
  int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length);
  int32_t Set264spspps(const uint8_t* data, int length);
  int32_t Bitrate(unsigned int* bitrate) const;
  int32_t FrameRate(unsigned int* framerate) const;
  int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate, uint32_t rtt);
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport);
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* send_stats);
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* video_qmsettings);
  int32_t RegisterProtectionCallback(VCMProtectionCallback* protection);
  int32_t SetVideoProtection(int protection, bool enable);
  int32_t AddVideoFrame(const I420VideoFrame& frame, const VideoContentMetrics* metrics,
                        const CodecSpecificInfo* info);
  int32_t IntraFrameRequest(int stream_index);
  int32_t EnableFrameDropper(bool enable);
  int32_t SentFrameCount(VCMFrameCount* frame_count) const;
  int32_t SetSenderNackMode(int mode);
  int32_t SetSenderReferenceSelection(bool enable);
  int32_t SetSenderFEC(bool enable);
  int32_t SetSenderKeyFramePeriod(int period_ms);
  // Only inside the engine's data directory; -1 elsewhere.
  int32_t StartDebugRecording(const char* path);
  int32_t StopDebugRecording();
  void EnableAutoMuting();
  void DisableAutoMuting();
  bool VideoMuted() const;
  void SetListener(VideoQualityListener* listener);
  void RegisterVideoFileCallback(VCMVideoFileCallback* callback);
  void StartVideoFile(const char* path);
  void StopVideoFile();
  void RegisterBcManager(uint32_t uid, BcManager* manager);
  void DeRegisterBcManager();
  void DeRegisterBcManager(uint32_t uid);
  void ForceQuickEncKeyFrame(bool enable);
  int32_t GetEncoderStatistics(EncoderStats* stats);

  int32_t TimeUntilNextProcess();
  int32_t Process();

  // Test views (take the send lock).
  bool FrameDropperEnabled() const;
  std::vector<FrameType> NextFrameTypes() const;
  uint32_t MediaOptTargetBitrate() const;
  int EncoderBuilds() const;
  // Not locked: only while no other thread uses the sender.
  media_optimization::MediaOptimization* media_opt_for_testing() { return media_opt_.get(); }

 private:
  int32_t id_;
  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> process_crit_sect_;
  std::unique_ptr<CriticalSectionWrapper> send_crit_sect_;
  VCMGenericEncoder* encoder_ = nullptr;
  std::unique_ptr<VCMEncodedFrameCallback> encoded_frame_callback_;
  std::vector<FrameType> next_frame_types_;
  std::unique_ptr<media_optimization::MediaOptimization> media_opt_;
  std::unique_ptr<VCMCodecDataBase> codec_data_base_;
  FILE* debug_file_ = nullptr;
  VCMSendStatisticsCallback* send_stats_callback_ = nullptr;
  bool frame_dropper_enabled_ = true;
  VCMProcessTimer send_stats_timer_;
  uint32_t encode_errors_ = 0;
  uint32_t max_video_bitrate_bps_ = 0;
  int32_t fec_level_ = -1;
  int fec_mode_a_ = 0;
  int fec_mode_b_ = 1000;
  int application_mode_ = 0;
  VCMVideoFileCallback* video_file_callback_ = nullptr;
};

}  // namespace vcm
}  // namespace KovraRTC
