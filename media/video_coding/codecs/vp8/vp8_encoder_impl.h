// VP8 encoder over libvpx: the system's configuration, the encode path of
// both packet modes, the optional half-size second stream, the resolution
// ladder and, in the private packet mode, the frame-by-frame control loop
// steered by the receivers' back-channel reports.
#pragma once

#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/vp8/codec_context_extension.h"
#include "media/video_coding/codecs/vp8/reference_picture_selection.h"
#include "media/video_coding/codecs/vp8/temporal_layers.h"
#include "media/video_coding/codecs/vp8/vp8_library_bridge.h"
#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class VP8Encoder {
 public:
  static VideoEncoder* Create();
};

class VP8EncoderImpl : public VideoEncoder {
 public:
  // clock: the engine's monotonic clock (tests drive a simulated one).
  explicit VP8EncoderImpl(Clock* clock = Clock::GetRealTimeClock());
  ~VP8EncoderImpl() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) override;
  int32_t SetFrameRateToEncoder(uint32_t framerate) override;
  int32_t SetMaxVideoBitrate(uint32_t max_kbps, uint32_t target_kbps) override;
  int32_t SetSendFecLevel(uint32_t level) override;
  int32_t SetFecMode(int mode, int interval) override;
  int32_t SetCodecApplicationMode(int mode) override;
  int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length) override;
  void SetListener(VideoQualityListener* listener) override { listener_ = listener; }
  void StartVideoFile(const char* path) override;
  void StopVideoFile() override;
  void RegisterBcManager(uint32_t uid, BcManager* manager) override;
  void DeRegisterBcManager() override;
  void DeRegisterBcManager(uint32_t uid) override;
  void ForceQuickEncKeyFrame(bool on) override;
  int32_t GetEncoderStatistics(EncoderStats* stats) override;

  // Combining helpers over the registered per-user managers (ascending user
  // id; with none registered each answers its "none" value).
  int VP8GetGoodBadInfSend();
  uint32_t VP8StartFrameNumberSend(uint32_t* end);
  const int* VP8GoodBadInfoSend(uint32_t start, uint32_t end);
  void VP8ResetBadPictureCountSend();
  void VP8InreaseBadPictureCountSend();
  void VP8UpdateRoundTripDelay(int count, const uint32_t* frames, bool* changed, int* smallest);
  void VP8ResetPositionInGoodBadInfoSend(uint32_t frame);
  void VP8ResetGetGoodBadInfSend();
  int VP8GetBadPictureCountSend();
  void VP8SetIntraRequestSend(int value);
  int VP8GetIntraRequestSend();
  bool VP8GetBandwidthSendFlag();
  int VP8GetTargetSendRate();
  void VP8ResetBandwidthSendFlag();
  bool VP8GetInitialBandwidthSendFlag();
  void VP8ResetInitialBandwidthSendFlag();
  void VP8UpdateInfoAfterEncodeAFrame(uint32_t frame, int size, int quantizer);
  void VP8set_frame_number_enc(uint32_t frame);
  int VP8GetEstMaxVideoBandwidth();
  void VP8OnOutgoingMessage();
  // One manager's bandwidth check: its outputs and its two rates.
  struct BandwidthCheck {
    int fec_level, rate_hint, loss;
    int target_send_rate;  // GetTargetSendRate
    int target_bitrate;    // GetTargetBitrate
  };
  // Combines the checks of the registered managers into the target (kbps).
  static int CombineBandwidthChecks(const std::vector<BandwidthCheck>& checks, int fec_mode,
                                    double fec_rate_factor, int* fec_level, int* rate_hint,
                                    int* loss);
  // Target bitrate (kbps) from the managers' bandwidth checks.
  int VP8check_bandwidth(int area, int* fec_level, int* rate_hint, int* loss, int key_frame);
  // The private mode's frame limiter: true drops the frame.
  bool limit_frames(uint32_t now_ms);
  // Turns the encoder's resolution steps into a request to the listener.
  int notifyVideoFrameResize(int steps);

  // Read-outs for tests and diagnostics.
  const CodecContextExtension* MainExtension() const;
  const CodecContextExtension* LowExtension() const;
  CodecContextExtension* MutableMainExtension();
  const VideoCodec& codec() const { return codec_; }
  int threads() const { return threads_; }
  int max_key_frame_size() const { return rc_max_intra_target_; }
  int cpu_speed() const { return cpu_speed_; }
  double fec_rate_factor() const { return fec_rate_factor_; }
  int target_send_rate() const { return target_send_rate_; }
  unsigned main_target_bitrate() const { return config_.rc_target_bitrate; }
  unsigned low_target_bitrate() const { return low_config_.rc_target_bitrate; }
  const vpx_codec_enc_cfg_t& config() const { return config_; }
  const vpx_codec_enc_cfg_t& low_config() const { return low_config_; }
  bool video_file_enabled() const { return video_file_enabled_; }
  Vp8LibraryBridge* main_bridge() { return main_.get(); }

 private:
  struct BcmMergeUser {
    bool has_feedback;
    BcManager* manager;
  };

  int InitAndSetControlSettings();
  int UpdateCodecFrameSize(const I420VideoFrame& frame);
  void UpdateFrameTime(uint32_t now_ms, uint32_t interval);
  // Steps of the private-mode control loop before the encode call; true
  // skips the frame.
  bool PrivateControlStep(bool* key_frame, uint32_t now_ms);
  void GatherPictureReports(bool* rtt_changed);
  void PrivateAfterEncode(bool key_frame, uint32_t now_ms, bool* skipped);
  int EncodeLowStream(vpx_enc_frame_flags_t flags, unsigned long duration, uint32_t now_ms);
  int32_t GetEncodedPartitions(const I420VideoFrame& frame, bool skip);
  int32_t GetEncodedPartitionsLowBrStream(const I420VideoFrame& frame, bool skip);
  bool DrainStream(Vp8LibraryBridge* bridge, std::vector<uint8_t>* buffer, uint32_t* length,
                   bool* key, bool* droppable);
  int ReadVideoFile(const I420VideoFrame& frame);
  void CloseVideoFileLocked();
  std::vector<BcManager*> Managers() const;

  Clock* const clock_;
  BcManager* const bc_;
  std::map<uint32_t, BcmMergeUser> users_;
  std::vector<int> merged_good_bad_;

  std::unique_ptr<Vp8LibraryBridge> main_;
  std::unique_ptr<Vp8LibraryBridge> low_;
  vpx_codec_enc_cfg_t config_;
  vpx_codec_enc_cfg_t low_config_;
  vpx_image_t raw_;
  vpx_image_t* low_raw_ = nullptr;
  std::unique_ptr<TemporalLayers> temporal_layers_;
  ReferencePictureSelection rps_;
  std::mutex file_lock_;

  // One output buffer per stream; each grows with the frames it carries.
  std::vector<uint8_t> main_buffer_;
  std::vector<uint8_t> low_buffer_;
  bool main_has_output_ = false;
  bool low_has_output_ = false;
  EncodedImage encoded_image_;
  CodecSpecificInfo last_main_info_{};
  EncodedImageCallback* encoded_complete_callback_ = nullptr;
  VideoQualityListener* listener_ = nullptr;
  VideoCodec codec_;
  uint16_t picture_id_ = 0;
  bool feedback_mode_ = false;
  int cpu_speed_ = -6;
  int rc_max_intra_target_ = 0;
  int token_partitions_ = 0;
  int threads_ = 1;
  bool inited_ = false;
  uint32_t timestamp_ = 0;
  bool nothing_encoded_yet_ = true;
  bool previous_was_key_ = false;
  bool non_reference_frame_ = false;

  FILE* video_file_ = nullptr;
  bool video_file_enabled_ = false;
  int file_width_ = 0;
  int file_height_ = 0;
  std::vector<uint8_t> file_row_;

  bool quick_key_ = false;
  uint32_t key_repeat_window_ms_ = 320;
  uint32_t last_key_time_ms_ = 0;
  int64_t first_key_number_ = -1;
  int target_send_rate_ = 300;
  int fec_interval_ = 1000;
  int fec_mode_ = 0;
  double fec_rate_factor_ = 1.0;
  uint32_t good_frames_[32];

  // GetEncoderStatistics.
  struct Stats {
    uint32_t max_rtt = 0, max_loss = 0, qp_sum = 0, target_sum = 0, encode_ms = 0;
    uint32_t frames_in = 0, frames_out = 0, skipped = 0, min_fec = 0, bw_sum = 0, max_gap = 0;
    uint32_t target_count = 0;
  } stats_;
  int64_t last_delivery_ms_ = -1;
};

}  // namespace KovraRTC
