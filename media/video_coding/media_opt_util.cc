#include "media/video_coding/media_opt_util.h"

#include <algorithm>
#include <cmath>

#include "media/video_coding/fec_tables_xor.h"

namespace KovraRTC {
namespace media_optimization {

const float kVp8LayerRateAlloction[4][4] = {
    {1.0f, 1.0f, 1.0f, 1.0f}, {0.6f, 1.0f, 1.0f, 1.0f}, {0.4f, 0.6f, 1.0f, 1.0f}, {0.25f, 0.4f, 0.6f, 1.0f}};

namespace {
constexpr int kMaxPayloadForPackets = 1460;
}

VCMProtectionMethod::VCMProtectionMethod() : qm_robustness_(new VCMQmRobustness()) {}
VCMProtectionMethod::~VCMProtectionMethod() = default;

void VCMProtectionMethod::UpdateContentMetrics(const VideoContentMetrics* metrics) {
  qm_robustness_->UpdateContent(metrics);
}

VCMNackMethod::VCMNackMethod() { type_ = kNack; }

bool VCMNackMethod::EffectivePacketLoss(const VCMProtectionParameters*) {
  effective_packet_loss_ = 0;
  return true;
}

bool VCMNackMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  EffectivePacketLoss(parameters);
  const float p = parameters->lossPr;
  efficiency_ = parameters->bitRate * p / (1.0f + p);
  return true;
}

VCMFecMethod::VCMFecMethod() { type_ = kFec; }

int VCMFecMethod::BitsPerFrame(const VCMProtectionParameters* parameters) {
  int layers = std::max(1, std::min(4, parameters->numLayers));
  const float base_share = kVp8LayerRateAlloction[layers - 1][0];
  const float frame_rate = parameters->frameRate * std::pow(0.5f, static_cast<float>(layers - 1));
  if (frame_rate < 1.0f) return 0;
  return static_cast<int>(parameters->bitRate * base_share / frame_rate);
}

uint8_t VCMFecMethod::BoostCodeRateKey(uint8_t packets_per_frame, uint8_t packets_per_frame_key) const {
  uint8_t boost = 2;
  if (packets_per_frame > 0) boost = static_cast<uint8_t>(std::max<int>(2, packets_per_frame_key / packets_per_frame));
  return boost;
}

uint8_t VCMFecMethod::ConvertFECRate(uint8_t code_rate_rtp) {
  const double r = code_rate_rtp;
  return static_cast<uint8_t>(std::min(255.0, std::floor(r * 255.0 / (255.0 - r) + 0.5)));
}

bool VCMFecMethod::ProtectionFactor(const VCMProtectionParameters* parameters) {
  uint8_t packet_loss = static_cast<uint8_t>(255 * parameters->lossPr);
  if (packet_loss == 0) {
    protection_factor_k_ = 0;
    protection_factor_d_ = 0;
    return true;
  }
  const float size_factor =
      static_cast<float>(parameters->codecWidth) * parameters->codecHeight / 405504.0f;
  const float resolution_factor = size_factor > 0 ? 1.0f / std::pow(size_factor, 0.3f) : 1.0f;
  const int bits_per_frame = BitsPerFrame(parameters);
  const int avg_packets =
      1 + static_cast<int>(static_cast<float>(bits_per_frame) * 1000.0f / (8.0f * kMaxPayloadForPackets) + 0.5f);
  const uint16_t effective_rate = static_cast<uint16_t>(resolution_factor * bits_per_frame);
  int rate_class = (static_cast<int>(effective_rate) - 5) / 5;
  rate_class = std::max(0, std::min(kFecRateClasses - 1, rate_class));
  if (static_cast<int>(effective_rate) - 5 < 0) rate_class = 0;

  packet_loss = std::min<uint8_t>(packet_loss, 128);
  uint8_t code_rate_delta = kCodeRateXORTable[rate_class * kFecLossLevels + packet_loss];
  if (avg_packets > 1 && code_rate_delta < 51) code_rate_delta = 51;
  code_rate_delta = std::min<uint8_t>(code_rate_delta, 128);

  if (parameters->numLayers == 1) {
    code_rate_delta = static_cast<uint8_t>(
        code_rate_delta * qm_robustness_->AdjustFecFactor(code_rate_delta, parameters->bitRate,
                                                          parameters->frameRate, parameters->rtt,
                                                          packet_loss));
  }

  const uint8_t packets_delta = static_cast<uint8_t>(parameters->packetsPerFrame + 0.5f);
  const uint8_t packets_key = static_cast<uint8_t>(parameters->packetsPerFrameKey + 0.5f);
  const uint8_t boost = BoostCodeRateKey(packets_delta, packets_key);
  int key_class = 1 + (boost * effective_rate - 5) / 5;
  key_class = std::max(0, std::min(kFecRateClasses - 1, key_class));
  const int key_index = std::min(key_class * kFecLossLevels + packet_loss, kSizeCodeRateXORTable - 1);
  uint8_t code_rate_key = kCodeRateXORTable[key_index];

  int scaled_key = static_cast<int>(scale_prot_key_ * code_rate_delta);
  scaled_key = std::min(scaled_key, 128);
  int key = std::max<int>(packet_loss, std::max<int>(scaled_key, code_rate_key));
  key = std::min(key, 128);

  protection_factor_k_ = static_cast<uint8_t>(key);
  protection_factor_d_ = code_rate_delta;

  const float num_packets =
      1 + (static_cast<float>(bits_per_frame) * 1000.0f / (8.0f * kMaxPayloadForPackets) + 0.5f);
  const float estimated_fec = 0.5f + protection_factor_d_ * num_packets / 255.0f;
  corr_fec_cost_ = 1.0f;
  if (estimated_fec < 1.1f && protection_factor_d_ < 85) corr_fec_cost_ = 0.5f;
  if (estimated_fec < 0.9f && protection_factor_d_ < 85) corr_fec_cost_ = 0.0f;

  use_uep_protection_k_ = false;
  use_uep_protection_d_ = false;
  return true;
}

float VCMFecMethod::AvgRecoveryFEC(const VCMProtectionParameters* parameters) const {
  if (parameters->frameRate <= 0.0f) return 0.0f;
  const uint16_t bits_per_frame = static_cast<uint16_t>(parameters->bitRate / parameters->frameRate);
  const int total =
      1 + static_cast<int>(static_cast<float>(bits_per_frame) * 1000.0f / (8.0f * kMaxPayloadForPackets) + 0.5f);
  int fec = static_cast<int>((protection_factor_d_ / 255.0f) * total);
  int source = total - fec;
  if (fec == 0 || source == 0) return 0.0f;
  fec = std::min(fec, kFecMaxPackets);
  source = std::min(source, kFecMaxPackets);
  if (fec > source) fec = source;
  int loss = static_cast<int>(255 * parameters->lossPr + 0.5f);
  loss = std::min(loss, 128);
  return kAvgFECRecoveryXOR[FecRecoveryCode(fec, source) * kFecLossLevels + loss];
}

bool VCMFecMethod::EffectivePacketLoss(const VCMProtectionParameters* parameters) {
  const float recovery = AvgRecoveryFEC(parameters);
  residual_packet_loss_fec_ = (static_cast<int>(255 * parameters->lossPr) - recovery) / 255.0f;
  effective_packet_loss_ = 0;
  return true;
}

bool VCMFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  ProtectionFactor(parameters);
  EffectivePacketLoss(parameters);
  efficiency_ = parameters->bitRate * (protection_factor_d_ / 255.0f) * corr_fec_cost_;
  protection_factor_d_ = ConvertFECRate(protection_factor_d_);
  protection_factor_k_ = ConvertFECRate(protection_factor_k_);
  return true;
}

VCMNackFecMethod::VCMNackFecMethod(int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms)
    : low_rtt_nack_threshold_ms_(low_rtt_nack_threshold_ms),
      high_rtt_nack_threshold_ms_(high_rtt_nack_threshold_ms),
      max_frames_fec_(1) {
  type_ = kNackFec;
}

bool VCMNackFecMethod::ProtectionFactorNackFec(const VCMProtectionParameters* parameters) {
  VCMFecMethod::ProtectionFactor(parameters);
  if (low_rtt_nack_threshold_ms_ == -1 || parameters->rtt < low_rtt_nack_threshold_ms_)
    protection_factor_d_ = 0;
  return true;
}

int VCMNackFecMethod::ComputeMaxFramesFec(const VCMProtectionParameters* parameters) {
  if (parameters->numLayers > 2) return 1;
  const float base_rate = parameters->frameRate / std::pow(2.0f, static_cast<float>(parameters->numLayers - 1));
  int max_frames = static_cast<int>(2.0f * base_rate * parameters->rtt / 1000.0f + 0.5f);
  return std::max(1, std::min(6, max_frames));
}

bool VCMNackFecMethod::BitRateTooLowForFec(const VCMProtectionParameters* parameters) {
  const int bytes_per_frame = BitsPerFrame(parameters) * 125;
  const int pixels = parameters->codecWidth * parameters->codecHeight;
  int limit = 700;
  if (pixels <= 352 * 288)
    limit = 400;
  else if (pixels > 640 * 480)
    limit = 1000;
  return bytes_per_frame < limit && parameters->numLayers < 3 && parameters->rtt < 200;
}

bool VCMNackFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  ProtectionFactorNackFec(parameters);
  EffectivePacketLoss(parameters);
  max_frames_fec_ = ComputeMaxFramesFec(parameters);
  if (BitRateTooLowForFec(parameters)) {
    protection_factor_k_ = 0;
    protection_factor_d_ = 0;
  }
  efficiency_ = parameters->bitRate * (protection_factor_d_ / 255.0f) * corr_fec_cost_;
  if (high_rtt_nack_threshold_ms_ == -1 || parameters->rtt < high_rtt_nack_threshold_ms_) {
    const float r = residual_packet_loss_fec_;
    efficiency_ += parameters->bitRate * r / (1.0f + r);
  }
  protection_factor_d_ = ConvertFECRate(protection_factor_d_);
  protection_factor_k_ = ConvertFECRate(protection_factor_k_);
  return true;
}

VCMLossProtectionLogic::VCMLossProtectionLogic(int64_t now_ms)
    : loss_pr255_(0.9999f), packets_per_frame_(0.9999f), packets_per_frame_key_(0.9999f) {
  Reset(now_ms);
}

VCMLossProtectionLogic::~VCMLossProtectionLogic() = default;

bool VCMLossProtectionLogic::SetMethod(VCMProtectionMethodEnum type) {
  if (selected_method_ && selected_method_->Type() == type) return false;
  switch (type) {
    case kNack: selected_method_.reset(new VCMNackMethod()); break;
    case kFec: selected_method_.reset(new VCMFecMethod()); break;
    case kNackFec: selected_method_.reset(new VCMNackFecMethod(20, -1)); break;
    default: return false;
  }
  return true;
}

bool VCMLossProtectionLogic::RemoveMethod(VCMProtectionMethodEnum type) {
  if (!selected_method_) return false;
  if (selected_method_->Type() == type) selected_method_.reset();
  return true;
}

float VCMLossProtectionLogic::RequiredBitRate() const {
  return selected_method_ ? selected_method_->RequiredBitRate() : 0.0f;
}

VCMProtectionMethodEnum VCMLossProtectionLogic::SelectedType() const {
  return selected_method_ ? selected_method_->Type() : kNone;
}

void VCMLossProtectionLogic::UpdatePacketsPerFrame(float n_packets, int64_t now_ms) {
  packets_per_frame_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_), n_packets);
  last_packet_per_frame_update_t_ = now_ms;
}

void VCMLossProtectionLogic::UpdatePacketsPerFrameKey(float n_packets, int64_t now_ms) {
  packets_per_frame_key_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_key_), n_packets);
  last_packet_per_frame_update_t_key_ = now_ms;
}

void VCMLossProtectionLogic::UpdateMaxLossHistory(uint8_t loss_pr255, int64_t now_ms) {
  if (loss_pr_history_[0].timeMs >= 0 && now_ms - loss_pr_history_[0].timeMs < kLossPrShortFilterWinMs) {
    if (loss_pr255 > short_max_loss_pr255_) short_max_loss_pr255_ = loss_pr255;
    return;
  }
  if (loss_pr_history_[0].timeMs == -1) {
    short_max_loss_pr255_ = loss_pr255;
  } else {
    for (int i = kLossPrHistorySize - 2; i >= 0; --i) loss_pr_history_[i + 1] = loss_pr_history_[i];
  }
  if (short_max_loss_pr255_ == 0) short_max_loss_pr255_ = loss_pr255;
  loss_pr_history_[0].lossPr255 = short_max_loss_pr255_;
  loss_pr_history_[0].timeMs = now_ms;
  short_max_loss_pr255_ = 0;
}

uint8_t VCMLossProtectionLogic::MaxFilteredLossPr(int64_t now_ms) const {
  uint8_t max_found = short_max_loss_pr255_;
  if (loss_pr_history_[0].timeMs == -1) return max_found;
  for (int i = 0; i < kLossPrHistorySize; ++i) {
    if (loss_pr_history_[i].timeMs == -1) break;
    if (now_ms - loss_pr_history_[i].timeMs > kLossPrHistorySize * kLossPrShortFilterWinMs) break;
    max_found = std::max(max_found, loss_pr_history_[i].lossPr255);
  }
  return max_found;
}

uint8_t VCMLossProtectionLogic::FilteredLoss(int64_t now_ms, FilterPacketLossMode filter_mode,
                                             uint8_t loss_pr255) {
  UpdateMaxLossHistory(loss_pr255, now_ms);
  loss_pr255_.Apply(static_cast<float>(now_ms - last_pr_update_t_), static_cast<float>(loss_pr255));
  last_pr_update_t_ = now_ms;
  switch (filter_mode) {
    case kNoFilter: return loss_pr255;
    case kAvgFilter: return static_cast<uint8_t>(loss_pr255_.Value() + 0.5f);
    case kMaxFilter: return MaxFilteredLossPr(now_ms);
  }
  return loss_pr255;
}

bool VCMLossProtectionLogic::UpdateMethod() {
  if (!selected_method_) return false;
  current_parameters_.rtt = rtt_;
  current_parameters_.lossPr = loss_pr_;
  current_parameters_.bitRate = bit_rate_;
  current_parameters_.packetsPerFrame = packets_per_frame_.Value();
  current_parameters_.packetsPerFrameKey = packets_per_frame_key_.Value();
  current_parameters_.frameRate = frame_rate_;
  current_parameters_.keyFrameSize = key_frame_size_;
  current_parameters_.fecRateDelta = fec_rate_delta_;
  current_parameters_.fecRateKey = fec_rate_key_;
  current_parameters_.residualPacketLossFec = residual_packet_loss_fec_;
  current_parameters_.codecWidth = codec_width_;
  current_parameters_.codecHeight = codec_height_;
  current_parameters_.numLayers = num_layers_;
  return selected_method_->UpdateParameters(&current_parameters_);
}

void VCMLossProtectionLogic::Reset(int64_t now_ms) {
  last_pr_update_t_ = now_ms;
  last_packet_per_frame_update_t_ = now_ms;
  last_packet_per_frame_update_t_key_ = now_ms;
  loss_pr255_.Reset(0.9999f);
  packets_per_frame_.Reset(0.9999f);
  for (auto& sample : loss_pr_history_) sample = VCMLossProbabilitySample();
  short_max_loss_pr255_ = 0;
  selected_method_.reset();
}

}  // namespace media_optimization
}  // namespace KovraRTC
