// Turns rate, loss and round-trip reports into the encoder's target after
// protection overhead, measures incoming and sent rates, decides frame
// drops and drives quality-mode adaptation. No lock of its own: the send
// side's lock covers every call.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "media/base/system/clock.h"
#include "media/video_coding/frame_dropper.h"
#include "media/video_coding/media_opt_util.h"
#include "media/video_coding/qm_select.h"
#include "media/video_coding/video_coding_defines.h"

namespace KovraRTC {
namespace media_optimization {

// Sent samples live for one second and input times for two. With 90 slots, of which indexes 1 to
// 88 are read, input faster than about 44 fps fills the history before the two-second limit
// applies.
enum { kBitrateAverageWinMs = 1000, kFrameCountHistorySize = 90, kFrameHistoryWinMs = 2000,
       kQmMinIntervalMs = 10000 };

// Between calls to SetTargetRates, the owner reports captured frames with UpdateIncomingFrameRate,
// asks DropFrame whether to skip each one, and reports encoder output with UpdateWithEncodedData.
class MediaOptimization {
 public:
  MediaOptimization(int32_t id, Clock* clock);
  ~MediaOptimization();

  void Reset();
  // frame_rate in frames per second; bitrates in bps.
  int32_t SetEncodingData(VideoCodecType send_codec_type, int32_t max_bit_rate, uint32_t frame_rate,
                          uint32_t bit_rate, uint16_t width, uint16_t height, int num_temporal_layers);
  // Payload bytes per packet, used to estimate packets per frame. Zero or less switches off that
  // estimate and also the selector's buffer tracking.
  void SetMaxPayloadSize(int32_t mtu) { max_payload_size_ = mtu; }
  uint32_t SetTargetRates(uint32_t target_bitrate, uint8_t fraction_lost, uint32_t round_trip_time_ms);

  void EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method);
  bool IsProtectionMethodEnabled(VCMProtectionMethodEnum method);
  uint32_t InputFrameRate();
  uint32_t SentFrameRate();
  uint32_t SentBitRate();
  int32_t SentFrameCount(VCMFrameCount* frame_count) const;
  // Writes three values, so psnr must point to at least three doubles.
  void SendPSNR(double* psnr) const;
  int32_t UpdateWithEncodedData(int encoded_length, uint32_t timestamp, const double* psnr,
                                FrameType encoded_frame_type);
  int32_t RegisterProtectionCallback(VCMProtectionCallback* callback);
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback);
  void EnableFrameDropper(bool enable);
  bool DropFrame();
  void UpdateIncomingFrameRate();
  void UpdateContentData(const VideoContentMetrics* content_metrics);
  void EnableAutoMuting(int threshold_bps, int window_bps);
  void DisableAutoMuting() { video_suspension_enabled_ = false; }
  bool IsVideoSuspended() const { return video_suspended_; }

  // Test views.
  bool frame_dropper_enabled() const { return frame_dropper_->enabled(); }
  uint32_t target_video_bitrate() const { return video_target_bitrate_; }
  // These pointers stay owned by this object and are valid only as long as it lives.
  VCMContentMetricsProcessing* content_processing() { return content_.get(); }
  VCMQmResolution* qm_resolution() { return qm_resolution_.get(); }
  VCMLossProtectionLogic* loss_prot_logic() { return loss_prot_logic_.get(); }
  uint16_t codec_width() const { return codec_width_; }
  uint16_t codec_height() const { return codec_height_; }

 private:
  // One encoded frame: total bytes over its pieces, its 90 kHz timestamp and the local time its
  // latest piece arrived.
  struct EncodedFrameSample {
    int size_bytes;
    uint32_t timestamp;
    int64_t time_complete_ms;
  };

  int UpdateProtectionCallback(VCMProtectionMethod* selected_method, uint32_t* video_rate_bps,
                               uint32_t* nack_overhead_rate_bps, uint32_t* fec_overhead_rate_bps);
  void UpdateSentBitrate(int64_t now_ms);
  void UpdateSentFramerate();
  void PurgeOldFrameSamples(int64_t now_ms);
  int32_t SelectQuality();
  bool QMUpdate(VCMResolutionScale* qm);
  bool CheckStatusForQMchange();
  void ProcessIncomingFrameRate(int64_t now);
  void CheckSuspendConditions();

  int32_t id_;
  // Not owned; it is used up to and including the destructor.
  Clock* clock_;
  // In bps; zero or less means SetTargetRates applies no cap.
  int32_t max_bit_rate_ = 0;
  VideoCodecType send_codec_type_ = kVideoCodecUnknown;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  float user_frame_rate_ = 0.0f;
  std::unique_ptr<FrameDropper> frame_dropper_;
  std::unique_ptr<VCMLossProtectionLogic> loss_prot_logic_;
  uint8_t fraction_lost_ = 0;
  int32_t max_payload_size_ = 1460;
  uint32_t video_target_bitrate_ = 0;
  float incoming_frame_rate_ = 0.0f;
  // Newest first, in milliseconds. There is no initializer here, so the constructor must fill it
  // before any rate is computed.
  int64_t incoming_frame_times_[kFrameCountHistorySize];
  bool enable_qm_ = false;
  // Both callbacks are plain pointers that are not owned, so they must stay valid until replaced
  // or cleared.
  VCMProtectionCallback* video_protection_callback_ = nullptr;
  VCMQMSettingsCallback* video_qmsettings_callback_ = nullptr;
  // Newest at the front, oldest at the back; purging and both sent-rate calculations depend on
  // this order.
  std::list<EncodedFrameSample> encoded_frame_samples_;
  uint32_t avg_sent_bit_rate_bps_ = 0;
  uint32_t avg_sent_framerate_ = 0;
  uint32_t key_frame_cnt_ = 0;
  uint32_t delta_frame_cnt_ = 0;
  std::unique_ptr<VCMContentMetricsProcessing> content_;
  std::unique_ptr<VCMQmResolution> qm_resolution_;
  int64_t last_qm_update_time_ = 0;
  // Set only by SetEncodingData, never by the selector's own changes.
  int64_t last_change_time_ = 0;
  int num_layers_ = 1;
  bool video_suspension_enabled_ = false;
  bool video_suspended_ = false;
  int suspension_threshold_bps_ = 0;
  // Added to the threshold to get the rate that video must exceed before it resumes.
  int suspension_window_bps_ = 0;
  double psnr_[3] = {0, 0, 0};
};

}  // namespace media_optimization
}  // namespace KovraRTC
