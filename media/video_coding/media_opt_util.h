// Loss protection: filters loss and packets-per-frame reports and derives
// the NACK/FEC protection rates and their expected bitrate cost.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_coding/exp_filter.h"
#include "media/video_coding/qm_select.h"
#include "media/video_processing/video_content_metrics.h"

namespace KovraRTC {
namespace media_optimization {

enum { kLossPrHistorySize = 10, kLossPrShortFilterWinMs = 1000 };

enum VCMProtectionMethodEnum { kNack = 0, kFec = 1, kNackFec = 2, kNone = 3 };
enum FilterPacketLossMode { kNoFilter = 0, kAvgFilter = 1, kMaxFilter = 2 };

extern const float kVp8LayerRateAlloction[4][4];

struct VCMProtectionParameters {
  int rtt = 0;
  float lossPr = 0.0f;
  float bitRate = 0.0f;  // kbps
  float packetsPerFrame = 0.0f;
  float packetsPerFrameKey = 0.0f;
  float frameRate = 0.0f;
  float keyFrameSize = 0.0f;
  uint8_t fecRateDelta = 0;
  uint8_t fecRateKey = 0;
  float residualPacketLossFec = 0.0f;
  uint16_t codecWidth = 0;
  uint16_t codecHeight = 0;
  int numLayers = 1;
};

struct VCMLossProbabilitySample {
  uint8_t lossPr255 = 0;
  int64_t timeMs = -1;
};

class VCMProtectionMethod {
 public:
  VCMProtectionMethod();
  virtual ~VCMProtectionMethod();

  virtual bool UpdateParameters(const VCMProtectionParameters* parameters) = 0;
  virtual float RequiredBitRate() { return efficiency_; }
  virtual uint8_t RequiredPacketLossER() { return effective_packet_loss_; }
  virtual uint8_t RequiredProtectionFactorK() { return protection_factor_k_; }
  virtual uint8_t RequiredProtectionFactorD() { return protection_factor_d_; }
  virtual bool RequiredUepProtectionK() { return use_uep_protection_k_; }
  virtual bool RequiredUepProtectionD() { return use_uep_protection_d_; }
  virtual int MaxFramesFec() const { return 1; }

  VCMProtectionMethodEnum Type() const { return type_; }
  void UpdateContentMetrics(const VideoContentMetrics* metrics);

 protected:
  uint8_t effective_packet_loss_ = 0;
  uint8_t protection_factor_k_ = 0;
  uint8_t protection_factor_d_ = 0;
  float residual_packet_loss_fec_ = 0.0f;
  float scale_prot_key_ = 2.0f;
  int max_payload_size_ = 1460;
  std::unique_ptr<VCMQmRobustness> qm_robustness_;
  bool use_uep_protection_k_ = false;
  bool use_uep_protection_d_ = true;
  float corr_fec_cost_ = 1.0f;
  VCMProtectionMethodEnum type_ = kNone;
  float efficiency_ = 0.0f;
};

class VCMNackMethod : public VCMProtectionMethod {
 public:
  VCMNackMethod();
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  bool EffectivePacketLoss(const VCMProtectionParameters* parameter);
};

class VCMFecMethod : public VCMProtectionMethod {
 public:
  VCMFecMethod();
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  bool EffectivePacketLoss(const VCMProtectionParameters* parameters);
  bool ProtectionFactor(const VCMProtectionParameters* parameters);
  uint8_t BoostCodeRateKey(uint8_t packets_per_frame, uint8_t packets_per_frame_key) const;
  static uint8_t ConvertFECRate(uint8_t code_rate);
  float AvgRecoveryFEC(const VCMProtectionParameters* parameters) const;
  void UpdateProtectionFactorD(uint8_t factor) { protection_factor_d_ = factor; }
  void UpdateProtectionFactorK(uint8_t factor) { protection_factor_k_ = factor; }
  int BitsPerFrame(const VCMProtectionParameters* parameters);
};

class VCMNackFecMethod : public VCMFecMethod {
 public:
  VCMNackFecMethod(int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms);
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  int MaxFramesFec() const override { return max_frames_fec_; }
  bool BitRateTooLowForFec(const VCMProtectionParameters* parameters);

 private:
  int ComputeMaxFramesFec(const VCMProtectionParameters* parameters);
  bool ProtectionFactorNackFec(const VCMProtectionParameters* parameters);

  int low_rtt_nack_threshold_ms_;
  int high_rtt_nack_threshold_ms_;
  int max_frames_fec_;
};

class VCMLossProtectionLogic {
 public:
  explicit VCMLossProtectionLogic(int64_t now_ms);
  ~VCMLossProtectionLogic();

  bool SetMethod(VCMProtectionMethodEnum type);
  bool RemoveMethod(VCMProtectionMethodEnum type);
  float RequiredBitRate() const;

  void UpdateRtt(int rtt) { rtt_ = rtt; }
  void UpdateResidualPacketLoss(float residual) { residual_packet_loss_fec_ = residual; }
  void UpdateFilteredLossPr(uint8_t packet_loss_enc) { loss_pr_ = packet_loss_enc / 255.0f; }
  void UpdateBitRate(float bitrate_kbps) { bit_rate_ = bitrate_kbps; }
  void UpdatePacketsPerFrame(float n_packets, int64_t now_ms);
  void UpdatePacketsPerFrameKey(float n_packets, int64_t now_ms);
  void UpdateKeyFrameSize(float key_frame_size) { key_frame_size_ = key_frame_size; }
  void UpdateFrameSize(uint16_t width, uint16_t height) {
    codec_width_ = width;
    codec_height_ = height;
  }
  void UpdateNumLayers(int num_layers) { num_layers_ = num_layers == 0 ? 1 : num_layers; }
  void UpdateFrameRate(float frame_rate) { frame_rate_ = frame_rate; }

  uint8_t FilteredLoss(int64_t now_ms, FilterPacketLossMode filter_mode, uint8_t loss_pr255);
  bool UpdateMethod();
  VCMProtectionMethod* SelectedMethod() const { return selected_method_.get(); }
  VCMProtectionMethodEnum SelectedType() const;
  void Reset(int64_t now_ms);

 private:
  void UpdateMaxLossHistory(uint8_t loss_pr255, int64_t now_ms);
  uint8_t MaxFilteredLossPr(int64_t now_ms) const;

  std::unique_ptr<VCMProtectionMethod> selected_method_;
  VCMProtectionParameters current_parameters_;
  int rtt_ = 0;
  float loss_pr_ = 0.0f;
  float bit_rate_ = 0.0f;
  float frame_rate_ = 0.0f;
  float key_frame_size_ = 0.0f;
  uint8_t fec_rate_key_ = 0;
  uint8_t fec_rate_delta_ = 0;
  int64_t last_pr_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_key_ = 0;
  VCMExpFilter loss_pr255_;
  VCMLossProbabilitySample loss_pr_history_[kLossPrHistorySize];
  uint8_t short_max_loss_pr255_ = 0;
  VCMExpFilter packets_per_frame_;
  VCMExpFilter packets_per_frame_key_;
  float residual_packet_loss_fec_ = 0.0f;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  int num_layers_ = 1;
};

}  // namespace media_optimization
}  // namespace KovraRTC
