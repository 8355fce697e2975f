/*
 * Decides when to shrink or restore frame size and frame rate for the available bitrate, and keeps
 * the running content averages that this decision uses. UpdateRates and UpdateEncodedSize gather
 * statistics; SelectResolution turns them, with a content class, into averages and an encoder
 * state, then tries to undo an earlier reduction before considering a new one. Past reductions sit
 * in down_action_history_, and their combined effect in the state_dec_factor_ members, which must
 * change together. A selection only fills in the result: the caller has to apply it and report the
 * new size through UpdateCodecParameters, or the next step starts from the wrong size.
 */
#include "media/video_coding/qm_select.h"

#include <cmath>
#include <cstdlib>

namespace KovraRTC {

// Pixel counts in the order of ImageType. The position found here also indexes kMaxRateQm, so the
// two tables must stay aligned.
const uint32_t kSizeOfImageType[kNumImageTypes] = {25344,  57024,  76800,  101376, 172800,
                                                   307200, 518400, 921600, 2073600};
// Rate ceiling in kbps for each size. The smallest size has 0, so its transition rate is 0 and
// GoingDownResolution can never reduce it.
const uint16_t kMaxRateQm[kNumImageTypes] = {0, 50, 125, 200, 280, 400, 700, 1000, 1500};
const float kFrameRateFac[4] = {0.5f, 0.7f, 0.85f, 1.0f};
// Nine content classes for sizes up to VGA, followed by nine for larger ones; GetTransitionRate
// adds 9 to the index for the second half.
const float kScaleTransRateQm[18] = {0.40f, 0.50f, 0.40f, 0.60f, 0.60f, 0.60f, 0.50f, 0.50f, 0.50f,
                                     0.40f, 0.50f, 0.40f, 0.60f, 0.60f, 0.60f, 0.50f, 0.50f, 0.50f};
// Both action tables are indexed by content class + 9 * rate class. Content class 4 in rate class
// 1, for example, reads entry 13 of each.
const uint8_t kSpatialAction[27] = {1, 1, 1, 4, 1, 4, 4, 1, 2, 1, 1, 1, 2, 1,
                                    2, 2, 1, 2, 1, 1, 1, 2, 1, 2, 2, 1, 2};
const uint8_t kTemporalAction[27] = {3, 2, 2, 1, 3, 1, 1, 2, 1, 3, 3, 3, 1, 3,
                                     1, 1, 3, 1, 1, 3, 3, 1, 3, 1, 1, 3, 1};
// Reduction per side, indexed by spatial action. The one-half action divides each side by 4/3,
// leaving 9/16 of the pixels, and the one-quarter action divides each side by 2.
const float kFactorWidthSpatial[kNumModesSpatial] = {1.0f, 4.0f / 3.0f, 2.0f};
const float kFactorHeightSpatial[kNumModesSpatial] = {1.0f, 4.0f / 3.0f, 2.0f};
const float kFactorTemporal[kNumModesTemporal] = {1.0f, 1.5f, 2.0f};

namespace {
constexpr float kLowMotionNfd = 0.03f;
constexpr float kHighMotionNfd = 0.075f;
constexpr float kLowTexture = 0.02f;
constexpr float kHighTexture = 0.035f;
constexpr float kScaleTexture = 0.9f;
constexpr float kInitBufferLevel = 0.5f;
constexpr float kPercBufferThr = 0.05f;
constexpr float kMaxBufferLow = 0.3f;
constexpr float kMaxRateMisMatch = 0.5f;
constexpr float kRateOverShoot = 0.75f;
constexpr float kRateUnderShoot = 0.75f;
constexpr float kTransRateScaleUpSpatial = 1.25f;
constexpr float kTransRateScaleUpTemp = 1.25f;
constexpr float kTransRateScaleUpSpatialTemp = 1.25f;
constexpr uint32_t kMinImageSize = 25344;
// Limits on accumulated reduction: pixel count, frame rate, and the product of both. A step that
// would exceed one of them is cancelled in ConstrainAmountOfDownSampling.
constexpr float kMaxSpatialDown = 8.0f;
constexpr float kMinFrameRate = 8.0f;
constexpr float kMaxTempDown = 3.0f;
constexpr float kMaxTotalDown = 9.0f;
constexpr int kDownActionHistorySize = 10;
}  // namespace

// ---- VCMQmMethod ----

VCMQmMethod::VCMQmMethod() { ResetQM(); }
VCMQmMethod::~VCMQmMethod() = default;

// Clears the derived levels but not content_metrics_, which stays set until the next
// UpdateContent.
void VCMQmMethod::ResetQM() {
  aspect_ratio_ = 1.0f;
  motion_.Reset();
  spatial_.Reset();
  content_class_ = 0;
}

// Stores only the pointer, so the metrics object must stay alive until the selection has run.
void VCMQmMethod::UpdateContent(const VideoContentMetrics* content_metrics) {
  content_metrics_ = content_metrics;
}

// Packs the motion and texture levels into one index from 0 to 8, used as the column in the rate
// and action tables.
uint8_t VCMQmMethod::ComputeContentClass() {
  ComputeMotionNFD();
  ComputeSpatial();
  content_class_ = static_cast<uint8_t>(3 * motion_.level + spatial_.level);
  return content_class_;
}

void VCMQmMethod::ComputeMotionNFD() {
  // Without metrics the previous value is classified again.
  if (content_metrics_) motion_.value = content_metrics_->motion_level;
  if (motion_.value < kLowMotionNfd)
    motion_.level = kLow;
  else if (motion_.value > kHighMotionNfd)
    motion_.level = kHigh;
  else
    motion_.level = kDefault;
}

void VCMQmMethod::ComputeSpatial() {
  float spatial_err = 0.0f, spatial_err_h = 0.0f, spatial_err_v = 0.0f;
  if (content_metrics_) {
    spatial_err = content_metrics_->spatial_error;
    spatial_err_h = content_metrics_->horizontal_error;
    spatial_err_v = content_metrics_->vertical_error;
  }
  spatial_.value = (spatial_err + spatial_err_h + spatial_err_v) / 3.0f;
  // Above VGA the texture limits drop by 10 percent, so high texture begins at 0.0315 instead of
  // 0.035.
  const float scale = image_type_ > kVGA ? kScaleTexture : 1.0f;
  if (spatial_.value > scale * kHighTexture)
    spatial_.level = kHigh;
  else if (spatial_.value < scale * kLowTexture)
    spatial_.level = kLow;
  else
    spatial_.level = kDefault;
}

// An exact pixel count wins; any other size takes the nearest entry. Only the area counts, so a
// portrait frame gets the same type as its landscape twin.
ImageType VCMQmMethod::GetImageType(uint16_t width, uint16_t height) {
  const uint32_t image_size = static_cast<uint32_t>(width) * height;
  for (int i = 0; i < kNumImageTypes; ++i)
    if (kSizeOfImageType[i] == image_size) return static_cast<ImageType>(i);
  return FindClosestImageType(width, height);
}

ImageType VCMQmMethod::FindClosestImageType(uint16_t width, uint16_t height) {
  const float size = static_cast<float>(width) * height;
  // Larger than any possible difference, so the first entry is always taken as a start. On a tie
  // the smaller size stays, because the comparison is strict.
  float min_diff = 1e20f;
  int best = 0;
  for (int i = 0; i < kNumImageTypes; ++i) {
    const float diff = std::fabs(size - static_cast<float>(kSizeOfImageType[i]));
    if (diff < min_diff) {
      min_diff = diff;
      best = i;
    }
  }
  return static_cast<ImageType>(best);
}

// The upper limits are inclusive: exactly 15 fps is still middle 1, and 15.1 is middle 2.
FrameRateLevelClass VCMQmMethod::FrameRateLevel(float avg_framerate) {
  if (avg_framerate <= 10.0f) return kFrameRateLow;
  if (avg_framerate <= 15.0f) return kFrameRateMiddle1;
  if (avg_framerate <= 25.0f) return kFrameRateMiddle2;
  return kFrameRateHigh;
}

// ---- VCMQmResolution ----

VCMQmResolution::VCMQmResolution() : qm_(new VCMResolutionScale()) { Reset(); }
VCMQmResolution::~VCMQmResolution() = default;

// Starts a new measuring period. The virtual buffer returns to half a second of the current
// target, so a past overshoot does not count against the next period.
void VCMQmResolution::ResetRates() {
  sum_target_rate_ = 0.0f;
  sum_incoming_framerate_ = 0.0f;
  sum_rate_MM_ = 0.0f;
  sum_rate_MM_sgn_ = 0.0f;
  sum_packet_loss_ = 0.0f;
  buffer_level_ = kInitBufferLevel * target_bitrate_;
  frame_cnt_ = 0;
  frame_cnt_delta_ = 0;
  low_buffer_cnt_ = 0;
  update_rate_cnt_ = 0;
}

void VCMQmResolution::ResetDownSamplingState() {
  state_dec_factor_spatial_ = 1.0f;
  state_dec_factor_temporal_ = 1.0f;
  for (auto& a : down_action_history_) a = Action();
}

// Clears statistics, history and levels. init_ is left alone, so SelectResolution keeps working
// once Initialize has succeeded.
void VCMQmResolution::Reset() {
  target_bitrate_ = 0.0f;
  incoming_framerate_ = 0.0f;
  buffer_level_ = 0.0f;
  per_frame_bandwidth_ = 0.0f;
  avg_target_rate_ = 0.0f;
  avg_incoming_framerate_ = 0.0f;
  avg_ratio_buffer_low_ = 0.0f;
  avg_rate_mismatch_ = 0.0f;
  avg_rate_mismatch_sgn_ = 0.0f;
  avg_packet_loss_ = 0.0f;
  encoder_state_ = kStableEncoding;
  num_layers_ = 1;
  // Has to follow the clearing of target_bitrate_, because ResetRates computes the buffer level
  // from it.
  ResetRates();
  ResetDownSamplingState();
  ResetQM();
}

// Rates are in kbps. Bad input is rejected before anything is reset, so a failed call keeps the
// previous state; the frame rate check also protects the division below.
int VCMQmResolution::Initialize(float bitrate, float user_framerate, uint16_t width, uint16_t height,
                                int num_layers) {
  if (user_framerate == 0.0f || width == 0 || height == 0) return -4;
  Reset();
  target_bitrate_ = bitrate;
  incoming_framerate_ = user_framerate;
  UpdateCodecParameters(user_framerate, width, height);
  // The starting frame rate is remembered because undoing the last frame rate reduction returns to
  // exactly this value.
  native_width_ = width;
  native_height_ = height;
  native_frame_rate_ = user_framerate;
  num_layers_ = num_layers;
  buffer_level_ = kInitBufferLevel * target_bitrate_;
  per_frame_bandwidth_ = target_bitrate_ / user_framerate;
  init_ = true;
  return 0;
}

void VCMQmResolution::UpdateCodecParameters(float frame_rate, uint16_t width, uint16_t height) {
  width_ = width;
  height_ = height;
  user_frame_rate_ = frame_rate;
  image_type_ = GetImageType(width, height);
}

// Virtual buffer in kbits: each frame adds its budget and removes its size. At 300 kbps and 30 fps
// the budget is 10, so a 2000-byte frame, 16 kbits, lowers the level by 6. The level starts at 150
// and counts as low at 15 or less.
void VCMQmResolution::UpdateEncodedSize(int encoded_size_bytes, int /*frame_type*/) {
  frame_cnt_++;
  const float encoded_size_kbits = 8.0f * static_cast<float>(encoded_size_bytes) / 1000.0f;
  buffer_level_ += per_frame_bandwidth_ - encoded_size_kbits;
  if (buffer_level_ <= kPercBufferThr * target_bitrate_) low_buffer_cnt_++;
}

// Called once per rate update. Sums are kept here and averaged over update_rate_cnt_ in
// ComputeRatesForSelection.
void VCMQmResolution::UpdateRates(float target_bitrate, float encoder_sent_rate, float incoming_framerate,
                                  uint8_t packet_loss) {
  // Adds the target that was in force until now; the new one is stored further down and enters the
  // sum on the next call.
  sum_target_rate_ += target_bitrate_;
  update_rate_cnt_++;
  sum_packet_loss_ += static_cast<float>(packet_loss) / 255.0f;
  const float diff = target_bitrate - encoder_sent_rate;
  if (target_bitrate > 0.0f) sum_rate_MM_ += std::fabs(diff) / target_bitrate;
  const int sgn_diff = diff > 0 ? 1 : (diff < 0 ? -1 : 0);
  sum_rate_MM_sgn_ += static_cast<float>(sgn_diff);
  target_bitrate_ = target_bitrate;
  incoming_framerate_ = incoming_framerate;
  sum_incoming_framerate_ += incoming_framerate_;
  // A zero input rate gives a zero budget, so the buffer only drains until a rate is known again.
  per_frame_bandwidth_ = incoming_framerate_ > 0.0f ? target_bitrate_ / incoming_framerate_ : 0.0f;
}

float VCMQmResolution::LowBufferRatio() {
  // No encoded frames yet: nothing ran low.
  return frame_cnt_ > 0 ? static_cast<float>(low_buffer_cnt_) / static_cast<float>(frame_cnt_) : 0.0f;
}

// Blends the period's mean with the latest value, 70 to 30, so a recent change counts without
// dominating. A mean of 500 kbps with a current target of 300 gives 350 + 90 = 440.
void VCMQmResolution::ComputeRatesForSelection() {
  avg_target_rate_ = 0.0f;
  avg_incoming_framerate_ = 0.0f;
  avg_ratio_buffer_low_ = LowBufferRatio();
  avg_rate_mismatch_ = 0.0f;
  avg_rate_mismatch_sgn_ = 0.0f;
  avg_packet_loss_ = 0.0f;
  if (update_rate_cnt_ > 0) {
    const float n = static_cast<float>(update_rate_cnt_);
    avg_rate_mismatch_ = sum_rate_MM_ / n;
    avg_rate_mismatch_sgn_ = sum_rate_MM_sgn_ / n;
    avg_target_rate_ = sum_target_rate_ / n;
    avg_incoming_framerate_ = sum_incoming_framerate_ / n;
    avg_packet_loss_ = sum_packet_loss_ / n;
  }
  avg_target_rate_ = 0.7f * avg_target_rate_ + 0.3f * target_bitrate_;
  avg_incoming_framerate_ = 0.7f * avg_incoming_framerate_ + 0.3f * incoming_framerate_;
  // Each extra temporal layer halves the rate that is classified: 30 fps with three layers counts
  // as 7.5, which is low.
  framerate_level_ = FrameRateLevel(avg_incoming_framerate_ /
                                    std::pow(2.0f, static_cast<float>(num_layers_ - 1)));
}

// Classifies how the encoder coped with its target. The easy test comes last and overrides a
// stressed result, for instance when the buffer ran low often but the mismatch is 0.6 and its sign
// average 0.9.
void VCMQmResolution::ComputeEncoderState() {
  encoder_state_ = kStableEncoding;
  if (avg_ratio_buffer_low_ > kMaxBufferLow ||
      (avg_rate_mismatch_ > kMaxRateMisMatch && avg_rate_mismatch_sgn_ < -kRateOverShoot))
    encoder_state_ = kStressedEncoding;
  if (avg_rate_mismatch_ > kMaxRateMisMatch && avg_rate_mismatch_sgn_ > kRateUnderShoot)
    encoder_state_ = kEasyEncoding;
}

// Fills the result with "no change" at the current size and frame rate. It must run before every
// decision, because qm_ is reused and would still carry the previous change flags.
void VCMQmResolution::SetDefaultAction() {
  qm_->codec_width = width_;
  qm_->codec_height = height_;
  qm_->frame_rate = user_frame_rate_;
  qm_->change_resolution_spatial = false;
  qm_->change_resolution_temporal = false;
  qm_->spatial_width_fact = 1.0f;
  qm_->spatial_height_fact = 1.0f;
  qm_->temporal_fact = 1.0f;
  action_ = Action();
}

// Picks at most one direction per call. *qm points to an object owned by this class that the next
// call overwrites, so the caller must not free it or keep it. Returns a negative value before a
// successful Initialize.
int VCMQmResolution::SelectResolution(VCMResolutionScale** qm) {
  if (!init_) return -7;
  if (!content_metrics_) {
    Reset();
    *qm = qm_.get();
    return 0;
  }
  // The class, averages and encoder state are inputs to both directions, so they are computed
  // before either is tried.
  ComputeContentClass();
  ComputeRatesForSelection();
  ComputeEncoderState();
  SetDefaultAction();
  *qm = qm_.get();
  // Going up is possible only if an earlier reduction is still recorded, and it takes precedence
  // over a further reduction.
  if (down_action_history_[0].spatial != kNoChangeSpatial ||
      down_action_history_[0].temporal != kNoChangeTemporal) {
    if (GoingUpResolution()) return 0;
  }
  GoingDownResolution();
  return 0;
}

// Returns the rate in kbps at which the size and frame rate scaled by the given factors become
// worthwhile. For 640x480 the ceiling is 400, so a frame rate factor of 1.0 and a table scale of
// 0.5 give 200.
float VCMQmResolution::GetTransitionRate(float fac_width, float fac_height, float fac_temp, float scale_fac) {
  const ImageType image_type = GetImageType(static_cast<uint16_t>(fac_width * width_),
                                            static_cast<uint16_t>(fac_height * height_));
  FrameRateLevelClass framerate_level = FrameRateLevel(fac_temp * avg_incoming_framerate_);
  // An empty second history entry means the step being undone is the last temporal one. That
  // restores the native frame rate, so the native rate is the one to judge.
  if (down_action_history_[1].temporal == kNoChangeTemporal && fac_temp > 1.0f)
    framerate_level = FrameRateLevel(native_frame_rate_);
  const float max_rate = kFrameRateFac[framerate_level] * kMaxRateQm[image_type];
  const int image_class = image_type > kVGA ? 1 : 0;
  const int table_index = image_class * 9 + content_class_;
  return scale_fac * kScaleTransRateQm[table_index] * max_rate;
}

// An easy encoder goes up regardless of the rate and a stressed one never does; a stable one needs
// more than the transition rate of the larger format. The 1.25 scale passed in demands extra
// headroom, so the step is not reversed at once.
bool VCMQmResolution::ConditionForGoingUp(float fac_width, float fac_height, float fac_temp,
                                          float scale_fac) {
  const float transition_rate = GetTransitionRate(fac_width, fac_height, fac_temp, scale_fac);
  return (avg_target_rate_ > transition_rate && encoder_state_ == kStableEncoding) ||
         encoder_state_ == kEasyEncoding;
}

// Tries to undo the latest spatial and temporal reductions, first together, then singly. From
// 320x240 after a one-quarter step, the factor is 2 / (4/3) = 1.5, so the rate is tested against
// 480x360. Returns true when a step was taken and recorded.
bool VCMQmResolution::GoingUpResolution() {
  float fac_width = kFactorWidthSpatial[down_action_history_[0].spatial];
  float fac_height = kFactorHeightSpatial[down_action_history_[0].spatial];
  const float fac_temp = kFactorTemporal[down_action_history_[0].temporal];
  // A one-half step is undone in two steps: first back to three quarters.
  if (down_action_history_[0].spatial == kOneQuarterSpatialUniform) {
    fac_width = kFactorWidthSpatial[kOneQuarterSpatialUniform] / kFactorWidthSpatial[kOneHalfSpatialUniform];
    fac_height = kFactorHeightSpatial[kOneQuarterSpatialUniform] / kFactorHeightSpatial[kOneHalfSpatialUniform];
  }
  if (down_action_history_[0].spatial != kNoChangeSpatial &&
      down_action_history_[0].temporal != kNoChangeTemporal) {
    if (ConditionForGoingUp(fac_width, fac_height, fac_temp, kTransRateScaleUpSpatialTemp)) {
      action_.spatial = down_action_history_[0].spatial;
      action_.temporal = down_action_history_[0].temporal;
      UpdateDownsamplingState(kUpResolution);
      return true;
    }
  }
  bool up_spatial = false;
  bool up_temporal = false;
  if (down_action_history_[0].spatial != kNoChangeSpatial)
    up_spatial = ConditionForGoingUp(fac_width, fac_height, 1.0f, kTransRateScaleUpSpatial);
  if (down_action_history_[0].temporal != kNoChangeTemporal)
    up_temporal = ConditionForGoingUp(1.0f, 1.0f, fac_temp, kTransRateScaleUpTemp);
  if (up_spatial && up_temporal) {
    // When both would pass singly but not together, the side that has been reduced more is
    // restored first; a tie goes to the frame rate.
    if (state_dec_factor_spatial_ > state_dec_factor_temporal_)
      up_temporal = false;
    else
      up_spatial = false;
  }
  if (up_spatial) {
    action_.spatial = down_action_history_[0].spatial;
    action_.temporal = kNoChangeTemporal;
    UpdateDownsamplingState(kUpResolution);
    return true;
  }
  if (up_temporal) {
    action_.spatial = kNoChangeSpatial;
    action_.temporal = down_action_history_[0].temporal;
    UpdateDownsamplingState(kUpResolution);
    return true;
  }
  return false;
}

// Selects the block of the action tables: below half the transition rate, between half and the
// full rate, or at it and above.
uint8_t VCMQmResolution::RateClass(float transition_rate) {
  if (avg_target_rate_ < 0.5f * transition_rate) return 0;
  if (avg_target_rate_ >= transition_rate) return 2;
  return 1;
}

// Reduces when the rate is below the transition rate for the current format, or when a stressed
// encoder is still under the ceiling. True can also come back when the limits cancelled the step,
// in which case the change flags in qm_ stay false.
bool VCMQmResolution::GoingDownResolution() {
  const float transition_rate = GetTransitionRate(1.0f, 1.0f, 1.0f, 1.0f);
  const float max_rate = kFrameRateFac[framerate_level_] * kMaxRateQm[image_type_];
  if (avg_target_rate_ < transition_rate ||
      (encoder_state_ == kStressedEncoding && avg_target_rate_ < max_rate)) {
    const int index = content_class_ + 9 * RateClass(transition_rate);
    switch (kSpatialAction[index]) {
      case 4: action_.spatial = kOneQuarterSpatialUniform; break;
      case 2: action_.spatial = kOneHalfSpatialUniform; break;
      default: action_.spatial = kNoChangeSpatial; break;
    }
    switch (kTemporalAction[index]) {
      case 3: action_.temporal = kTwoThirdsTemporal; break;
      case 2: action_.temporal = kOneHalfTemporal; break;
      default: action_.temporal = kNoChangeTemporal; break;
    }
    // The tables look only at content and rate; frame rate, history, layers and even sizes are
    // taken into account here.
    AdjustAction();
    if (action_.spatial != kNoChangeSpatial || action_.temporal != kNoChangeTemporal) {
      UpdateDownsamplingState(kDownResolution);
      return true;
    }
  }
  return false;
}

// Overrides the table's choice through a chain of rules. Their order matters, because each one
// sees the action left by the rules before it.
void VCMQmResolution::AdjustAction() {
  if (spatial_.level == kDefault && motion_.level != kHigh && action_.spatial != kNoChangeSpatial &&
      framerate_level_ == kFrameRateHigh) {
    action_.spatial = kNoChangeSpatial;
    action_.temporal = kTwoThirdsTemporal;
  }
  if (motion_.level == kLow && spatial_.level == kLow && framerate_level_ <= kFrameRateMiddle1 &&
      action_.temporal != kNoChangeTemporal) {
    action_.spatial = kOneHalfSpatialUniform;
    action_.temporal = kNoChangeTemporal;
  }
  // After a one-quarter step the picture is already small, so frames are dropped instead as long
  // as the frame rate is not low.
  if (action_.spatial != kNoChangeSpatial && down_action_history_[0].spatial == kOneQuarterSpatialUniform &&
      framerate_level_ != kFrameRateLow) {
    action_.spatial = kNoChangeSpatial;
    action_.temporal = kTwoThirdsTemporal;
  }
  // With three or more layers a temporal choice is traded for a 3/4 size step.
  if (num_layers_ > 2) {
    if (action_.temporal != kNoChangeTemporal) action_.spatial = kOneHalfSpatialUniform;
    action_.temporal = kNoChangeTemporal;
  }
  // Comes last so that it also checks spatial steps introduced by the rules above.
  if (action_.spatial != kNoChangeSpatial && !EvenFrameSize()) {
    action_.spatial = kNoChangeSpatial;
    action_.temporal = kTwoThirdsTemporal;
  }
}

// Tells whether both sides stay even after the chosen step. 640x360 passes at three quarters
// (480x270), but 320x180 does not, since 180 * 3 / 4 = 135.
bool VCMQmResolution::EvenFrameSize() {
  if (action_.spatial == kOneHalfSpatialUniform) {
    if ((width_ * 3 / 4) % 2 != 0 || (height_ * 3 / 4) % 2 != 0) return false;
  } else if (action_.spatial == kOneQuarterSpatialUniform) {
    if ((width_ / 2) % 2 != 0 || (height_ / 2) % 2 != 0) return false;
  }
  return true;
}

// Cancels steps that go too far. With a spatial state of 4, a one-quarter step would reach 16 and
// is refused, while a 3/4 step reaches about 7.1 and passes the limit of 8. A refused part must
// restore its old factor, otherwise the total check would count a step that is not taken.
void VCMQmResolution::ConstrainAmountOfDownSampling() {
  float new_spatial = state_dec_factor_spatial_ * kFactorWidthSpatial[action_.spatial] *
                      kFactorHeightSpatial[action_.spatial];
  float new_temporal = state_dec_factor_temporal_ * kFactorTemporal[action_.temporal];
  if (static_cast<uint32_t>(width_) * height_ <= kMinImageSize || new_spatial > kMaxSpatialDown) {
    action_.spatial = kNoChangeSpatial;
    new_spatial = state_dec_factor_spatial_;
  }
  if (avg_incoming_framerate_ <= kMinFrameRate || new_temporal > kMaxTempDown) {
    action_.temporal = kNoChangeTemporal;
    new_temporal = state_dec_factor_temporal_;
  }
  // Only one part is dropped here, the spatial one first.
  if (new_spatial * new_temporal > kMaxTotalDown) {
    if (action_.spatial != kNoChangeSpatial)
      action_.spatial = kNoChangeSpatial;
    else
      action_.temporal = kNoChangeTemporal;
  }
}

// Merges two 3/4 steps into a single half-size step. From 640x480, a first step gives 480x360; a
// second one becomes 320x240 rather than 360x270.
void VCMQmResolution::ConvertSpatialFractionalToWhole() {
  if (action_.spatial != kOneHalfSpatialUniform) return;
  int isel = -1;
  for (int i = 0; i < kDownActionHistorySize; ++i) {
    if (down_action_history_[i].spatial == kOneHalfSpatialUniform) {
      isel = i;
      break;
    }
  }
  if (isel < 0) return;
  const float three_quarters = kFactorWidthSpatial[kOneHalfSpatialUniform] * kFactorHeightSpatial[kOneHalfSpatialUniform];
  action_.spatial = kOneQuarterSpatialUniform;
  // The earlier 3/4 step is taken out of the state before the limits are tested, because the
  // merged step replaces it. Left in, the state would count the same reduction twice.
  state_dec_factor_spatial_ /= three_quarters;
  ConstrainAmountOfDownSampling();
  // The larger step is not allowed, so the plain 3/4 step and the state are put back.
  if (action_.spatial == kNoChangeSpatial) {
    action_.spatial = kOneHalfSpatialUniform;
    state_dec_factor_spatial_ *= three_quarters;
    return;
  }
  // The merged step is inserted later by InsertLatestDownAction, so the old entry must go or it
  // would be undone a second time.
  for (int i = isel; i < kDownActionHistorySize - 1; ++i)
    down_action_history_[i].spatial = down_action_history_[i + 1].spatial;
  down_action_history_[kDownActionHistorySize - 1].spatial = kNoChangeSpatial;
  // Back to the size before the 3/4 step, 480 * 4/3 = 640, because UpdateCodecResolution divides
  // width_ by the full factor of 2.
  width_ = static_cast<uint16_t>(width_ * kFactorWidthSpatial[kOneHalfSpatialUniform]);
  height_ = static_cast<uint16_t>(height_ * kFactorHeightSpatial[kOneHalfSpatialUniform]);
}

// Spatial and temporal histories are separate stacks with the newest entry at index 0. Each shifts
// only for its own kind of step, so entries at the same index may come from different selections.
// The oldest entry falls off the end.
void VCMQmResolution::InsertLatestDownAction() {
  if (action_.spatial != kNoChangeSpatial) {
    for (int i = kDownActionHistorySize - 1; i > 0; --i)
      down_action_history_[i].spatial = down_action_history_[i - 1].spatial;
    down_action_history_[0].spatial = action_.spatial;
  }
  if (action_.temporal != kNoChangeTemporal) {
    for (int i = kDownActionHistorySize - 1; i > 0; --i)
      down_action_history_[i].temporal = down_action_history_[i - 1].temporal;
    down_action_history_[0].temporal = action_.temporal;
  }
}

// Pops the entries that match the action being undone.
void VCMQmResolution::RemoveLastDownAction() {
  if (action_.spatial != kNoChangeSpatial) {
    if (action_.spatial == kOneQuarterSpatialUniform) {
      // Half size goes back to three quarters first, so the entry is replaced rather than removed
      // and leaves a 3/4 step to undo later.
      down_action_history_[0].spatial = kOneHalfSpatialUniform;
    } else {
      for (int i = 0; i < kDownActionHistorySize - 1; ++i)
        down_action_history_[i].spatial = down_action_history_[i + 1].spatial;
      down_action_history_[kDownActionHistorySize - 1].spatial = kNoChangeSpatial;
    }
  }
  if (action_.temporal != kNoChangeTemporal) {
    for (int i = 0; i < kDownActionHistorySize - 1; ++i)
      down_action_history_[i].temporal = down_action_history_[i + 1].temporal;
    down_action_history_[kDownActionHistorySize - 1].temporal = kNoChangeTemporal;
  }
}

// Turns action_ into scale factors, history and accumulated state. Factors above 1 shrink the
// format and factors below 1 enlarge it.
void VCMQmResolution::UpdateDownsamplingState(UpDownAction up_down) {
  if (up_down == kUpResolution) {
    qm_->spatial_width_fact = 1.0f / kFactorWidthSpatial[action_.spatial];
    qm_->spatial_height_fact = 1.0f / kFactorHeightSpatial[action_.spatial];
    if (action_.spatial == kOneQuarterSpatialUniform) {
      // Only part of the half-size step is undone: (4/3) / 2 = 2/3 per side takes 320x240 to
      // 480x360 and the spatial state from 4 to 16/9.
      qm_->spatial_width_fact = kFactorWidthSpatial[kOneHalfSpatialUniform] / kFactorWidthSpatial[kOneQuarterSpatialUniform];
      qm_->spatial_height_fact = kFactorHeightSpatial[kOneHalfSpatialUniform] / kFactorHeightSpatial[kOneQuarterSpatialUniform];
    }
    qm_->temporal_fact = 1.0f / kFactorTemporal[action_.temporal];
    RemoveLastDownAction();
  } else {
    // The limits and the merge can still change action_, so they must run before the factors are
    // read from it.
    ConstrainAmountOfDownSampling();
    ConvertSpatialFractionalToWhole();
    qm_->spatial_width_fact = kFactorWidthSpatial[action_.spatial];
    qm_->spatial_height_fact = kFactorHeightSpatial[action_.spatial];
    qm_->temporal_fact = kFactorTemporal[action_.temporal];
    InsertLatestDownAction();
  }
  // Has to follow the history update, since it looks at the newest temporal entry to see whether
  // any reduction is left.
  UpdateCodecResolution();
  state_dec_factor_spatial_ *= qm_->spatial_width_fact * qm_->spatial_height_fact;
  state_dec_factor_temporal_ *= qm_->temporal_fact;
}

// Writes the new size and frame rate into the result, leaving width_ and height_ for the caller's
// UpdateCodecParameters.
void VCMQmResolution::UpdateCodecResolution() {
  if (action_.spatial != kNoChangeSpatial) {
    qm_->change_resolution_spatial = true;
    qm_->codec_width = static_cast<uint16_t>(width_ / qm_->spatial_width_fact + 0.5f);
    qm_->codec_height = static_cast<uint16_t>(height_ / qm_->spatial_height_fact + 0.5f);
  }
  if (action_.temporal != kNoChangeTemporal) {
    qm_->change_resolution_temporal = true;
    // The added half rounds to nearest once the caller truncates to an integer: 30 / 1.5 + 0.5 =
    // 20.5 becomes 20.
    qm_->frame_rate = avg_incoming_framerate_ / qm_->temporal_fact + 0.5f;
    // Once no temporal reduction remains, the native rate is used directly, because the measured
    // average scaled up could miss it.
    if (down_action_history_[0].temporal == kNoChangeTemporal) qm_->frame_rate = native_frame_rate_;
  }
}

void VCMQmResolution::SelectSpatialDirectionMode(float transition_rate) {
  if (!content_metrics_) return;
  const float sp = content_metrics_->spatial_error;
  const float h = content_metrics_->horizontal_error;
  const float v = content_metrics_->vertical_error;
  if (avg_target_rate_ < transition_rate * 0.6f) {
    qm_->spatial_width_fact = 2.0f;
    qm_->spatial_height_fact = 2.0f;
  }
  if (v > h && sp > h && aspect_ratio_ >= 16.0f / 9.0f) {
    qm_->spatial_width_fact = 2.0f;
    qm_->spatial_height_fact = 1.0f;
  }
  if (sp < 1.1f * h && sp < 1.1f * v) {
    qm_->spatial_width_fact = 4.0f / 3.0f;
    qm_->spatial_height_fact = 4.0f / 3.0f;
  }
  if (v < 0.9f * h && v < 0.9f * sp) {
    qm_->spatial_width_fact = 1.0f;
    qm_->spatial_height_fact = 2.0f;
  }
}

// ---- VCMQmRobustness ----

VCMQmRobustness::VCMQmRobustness() { Reset(); }
VCMQmRobustness::~VCMQmRobustness() = default;

void VCMQmRobustness::Reset() {
  prev_total_rate_ = 0.0f;
  prev_rtt_time_ = 0;
  prev_packet_loss_ = 0;
  prev_code_rate_delta_ = 0;
  ResetQM();
}

float VCMQmRobustness::AdjustFecFactor(uint8_t code_rate_delta, float total_rate, float /*framerate*/,
                                       int rtt_time, uint8_t packet_loss) {
  if (content_metrics_) {
    ComputeMotionNFD();
    ComputeSpatial();
  }
  prev_total_rate_ = total_rate;
  prev_rtt_time_ = rtt_time;
  prev_packet_loss_ = packet_loss;
  prev_code_rate_delta_ = code_rate_delta;
  return 1.0f;
}

bool VCMQmRobustness::SetUepProtection(uint8_t, float, uint8_t, bool) { return false; }

// ---- VCMContentMetricsProcessing ----

VCMContentMetricsProcessing::VCMContentMetricsProcessing()
    : recursive_avg_factor_(1.0f / 150.0f),
      recursive_avg_(new VideoContentMetrics()),
      uniform_avg_(new VideoContentMetrics()) {}
VCMContentMetricsProcessing::~VCMContentMetricsProcessing() = default;

// Drops both averages and returns the factor to its default of 1/150, whatever UpdateFrameRate set
// before.
int VCMContentMetricsProcessing::Reset() {
  recursive_avg_->Reset();
  uniform_avg_->Reset();
  recursive_avg_factor_ = 1.0f / 150.0f;
  frame_cnt_uniform_avg_ = 0;
  avg_motion_level_ = 0.0f;
  avg_spatial_level_ = 0.0f;
  return 0;
}

// Sets the weight of one frame so that the average reaches over about ten seconds: at 30 fps it is
// 1000 / 300,000 = 1/300.
void VCMContentMetricsProcessing::UpdateFrameRate(uint32_t frame_rate) {
  if (frame_rate == 0) return;  // keep the last factor rather than divide by zero
  recursive_avg_factor_ = 1000.0f / (static_cast<float>(frame_rate) * 10000.0f);
}

// Feeds each frame's metrics into two averages: a recursive one for resolution selection and plain
// sums for loss protection. Null input is ignored and does not count as a frame.
int VCMContentMetricsProcessing::UpdateContentData(const VideoContentMetrics* m) {
  if (!m) return 0;
  const float f = recursive_avg_factor_;
  // The average starts from its reset value and moves by only a fraction f per frame, so early
  // results lean toward that value.
  recursive_avg_->motion_level = f * m->motion_level + (1 - f) * recursive_avg_->motion_level;
  recursive_avg_->spatial_error = f * m->spatial_error + (1 - f) * recursive_avg_->spatial_error;
  recursive_avg_->horizontal_error = f * m->horizontal_error + (1 - f) * recursive_avg_->horizontal_error;
  recursive_avg_->vertical_error = f * m->vertical_error + (1 - f) * recursive_avg_->vertical_error;
  frame_cnt_uniform_avg_ += 1;
  avg_motion_level_ += m->motion_level;
  avg_spatial_level_ += m->spatial_error;
  return 0;
}

VideoContentMetrics* VCMContentMetricsProcessing::LongTermAvgData() { return recursive_avg_.get(); }

// Mean over the frames since the last ResetShortTermAvgData, or null when there were none, which
// also avoids dividing by zero. Only motion level and spatial error are computed. The returned
// object is reused by later calls.
VideoContentMetrics* VCMContentMetricsProcessing::ShortTermAvgData() {
  if (frame_cnt_uniform_avg_ == 0) return nullptr;
  uniform_avg_->motion_level = avg_motion_level_ / static_cast<float>(frame_cnt_uniform_avg_);
  uniform_avg_->spatial_error = avg_spatial_level_ / static_cast<float>(frame_cnt_uniform_avg_);
  return uniform_avg_.get();
}

// Clears only the plain sums; the recursive average keeps running across these resets.
int VCMContentMetricsProcessing::ResetShortTermAvgData() {
  frame_cnt_uniform_avg_ = 0;
  avg_motion_level_ = 0.0f;
  avg_spatial_level_ = 0.0f;
  return 0;
}

}  // namespace KovraRTC
