// Quality-mode adaptation: content classification, content averaging and
// the resolution/frame-rate down and up steps chosen from averaged rates.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_processing/video_content_metrics.h"

namespace KovraRTC {

struct VCMResolutionScale {
  uint16_t codec_width = 640;
  uint16_t codec_height = 480;
  float frame_rate = 30.0f;
  float spatial_width_fact = 1.0f;
  float spatial_height_fact = 1.0f;
  float temporal_fact = 1.0f;
  bool change_resolution_spatial = false;
  bool change_resolution_temporal = false;
};

enum ImageType {
  kQCIF = 0, kHCIF, kQVGA, kCIF, kHVGA, kVGA, kQFULLHD, kWHD, kFULLHD, kNumImageTypes
};
enum FrameRateLevelClass { kFrameRateLow, kFrameRateMiddle1, kFrameRateMiddle2, kFrameRateHigh };
enum UpDownAction { kUpResolution, kDownResolution };
enum SpatialAction { kNoChangeSpatial, kOneHalfSpatialUniform, kOneQuarterSpatialUniform, kNumModesSpatial };
enum TemporalAction { kNoChangeTemporal, kTwoThirdsTemporal, kOneHalfTemporal, kNumModesTemporal };
enum EncoderState { kStableEncoding, kStressedEncoding, kEasyEncoding };
enum UpDownLevel { kLow, kHigh, kDefault };

extern const uint32_t kSizeOfImageType[kNumImageTypes];
extern const uint16_t kMaxRateQm[kNumImageTypes];
extern const float kFrameRateFac[4];
extern const float kScaleTransRateQm[18];
extern const uint8_t kSpatialAction[27];
extern const uint8_t kTemporalAction[27];
extern const float kFactorWidthSpatial[kNumModesSpatial];
extern const float kFactorHeightSpatial[kNumModesSpatial];
extern const float kFactorTemporal[kNumModesTemporal];

struct VCMContFeature {
  float value = 0.0f;
  UpDownLevel level = kDefault;
  void Reset() {
    value = 0.0f;
    level = kDefault;
  }
};

class VCMQmMethod {
 public:
  VCMQmMethod();
  virtual ~VCMQmMethod();

  void ResetQM();
  void UpdateContent(const VideoContentMetrics* content_metrics);
  uint8_t ComputeContentClass();
  ImageType GetImageType(uint16_t width, uint16_t height);
  ImageType FindClosestImageType(uint16_t width, uint16_t height);
  FrameRateLevelClass FrameRateLevel(float frame_rate);
  UpDownLevel MotionLevel() const { return motion_.level; }
  UpDownLevel SpatialLevel() const { return spatial_.level; }

 protected:
  void ComputeMotionNFD();
  void ComputeSpatial();

  const VideoContentMetrics* content_metrics_ = nullptr;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  float user_frame_rate_ = 0.0f;
  uint16_t native_width_ = 0;
  uint16_t native_height_ = 0;
  float native_frame_rate_ = 0.0f;
  float aspect_ratio_ = 1.0f;
  ImageType image_type_ = kVGA;
  FrameRateLevelClass framerate_level_ = kFrameRateHigh;
  VCMContFeature motion_;
  VCMContFeature spatial_;
  uint8_t content_class_ = 0;
  bool init_ = false;
};

class VCMQmResolution : public VCMQmMethod {
 public:
  VCMQmResolution();
  ~VCMQmResolution() override;
  virtual void Reset();

  // Frame rates are frames per second.
  int Initialize(float bitrate, float user_framerate, uint16_t width, uint16_t height, int num_layers);
  void UpdateCodecParameters(float frame_rate, uint16_t width, uint16_t height);
  void UpdateEncodedSize(int encoded_size_bytes, int frame_type);
  void UpdateRates(float target_bitrate, float encoder_sent_rate, float incoming_framerate,
                   uint8_t packet_loss);
  int SelectResolution(VCMResolutionScale** qm);
  void ResetRates();
  void ResetDownSamplingState();
  EncoderState GetEncoderState() const { return encoder_state_; }
  void SelectSpatialDirectionMode(float transition_rate);

  // Test views.
  float LowBufferRatio();
  float native_frame_rate() const { return native_frame_rate_; }

 private:
  struct Action {
    SpatialAction spatial = kNoChangeSpatial;
    TemporalAction temporal = kNoChangeTemporal;
  };

  void SetDefaultAction();
  void ComputeRatesForSelection();
  void ComputeEncoderState();
  bool GoingUpResolution();
  bool GoingDownResolution();
  bool ConditionForGoingUp(float fac_width, float fac_height, float fac_temp, float scale_fac);
  float GetTransitionRate(float fac_width, float fac_height, float fac_temp, float scale_fac);
  void UpdateDownsamplingState(UpDownAction up_down);
  void UpdateCodecResolution();
  uint8_t RateClass(float transition_rate);
  void AdjustAction();
  void ConvertSpatialFractionalToWhole();
  bool EvenFrameSize();
  void InsertLatestDownAction();
  void RemoveLastDownAction();
  void ConstrainAmountOfDownSampling();
  void PickSpatialOrTemporal();

  std::unique_ptr<VCMResolutionScale> qm_;
  float target_bitrate_ = 0.0f;
  float incoming_framerate_ = 0.0f;
  float per_frame_bandwidth_ = 0.0f;
  float buffer_level_ = 0.0f;
  float sum_target_rate_ = 0.0f;
  float sum_incoming_framerate_ = 0.0f;
  float sum_rate_MM_ = 0.0f;
  float sum_rate_MM_sgn_ = 0.0f;
  float sum_packet_loss_ = 0.0f;
  uint32_t frame_cnt_ = 0;
  uint32_t frame_cnt_delta_ = 0;
  uint32_t update_rate_cnt_ = 0;
  uint32_t low_buffer_cnt_ = 0;
  float avg_target_rate_ = 0.0f;
  float avg_incoming_framerate_ = 0.0f;
  float avg_ratio_buffer_low_ = 0.0f;
  float avg_rate_mismatch_ = 0.0f;
  float avg_rate_mismatch_sgn_ = 0.0f;
  float avg_packet_loss_ = 0.0f;
  EncoderState encoder_state_ = kStableEncoding;
  Action action_;
  float state_dec_factor_spatial_ = 1.0f;
  float state_dec_factor_temporal_ = 1.0f;
  Action down_action_history_[10];
  int num_layers_ = 1;
};

class VCMQmRobustness : public VCMQmMethod {
 public:
  VCMQmRobustness();
  ~VCMQmRobustness() override;
  virtual void Reset();
  float AdjustFecFactor(uint8_t code_rate_delta, float total_rate, float framerate, int rtt_time,
                        uint8_t packet_loss);
  bool SetUepProtection(uint8_t code_rate_delta, float total_rate, uint8_t packet_loss, bool frame_type);

 private:
  float prev_total_rate_ = 0.0f;
  int prev_rtt_time_ = 0;
  uint8_t prev_packet_loss_ = 0;
  uint8_t prev_code_rate_delta_ = 0;
};

// Averages the per-frame content measures of the processing module.
class VCMContentMetricsProcessing {
 public:
  VCMContentMetricsProcessing();
  ~VCMContentMetricsProcessing();

  int Reset();
  // Frames per second.
  void UpdateFrameRate(uint32_t frame_rate);
  int UpdateContentData(const VideoContentMetrics* content_metrics);
  VideoContentMetrics* LongTermAvgData();
  VideoContentMetrics* ShortTermAvgData();
  int ResetShortTermAvgData();
  float recursive_avg_factor() const { return recursive_avg_factor_; }

 private:
  float recursive_avg_factor_;
  std::unique_ptr<VideoContentMetrics> recursive_avg_;
  std::unique_ptr<VideoContentMetrics> uniform_avg_;
  uint32_t frame_cnt_uniform_avg_ = 0;
  float avg_motion_level_ = 0.0f;
  float avg_spatial_level_ = 0.0f;
};

}  // namespace KovraRTC
