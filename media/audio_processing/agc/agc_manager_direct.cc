/*
 * Splits the loudness error from the Agc between two controls: the compression gain takes what its
 * range allows, and the microphone level takes the rest through kGainMap. Initialize puts the gain
 * control into the mode this needs. AnalyzePreProcess watches for clipping and lowers the level
 * and its ceiling, while Process measures, then moves the level, then the compressor. Both do
 * nothing while muted, and the first Process after construction or unmuting reads the volume back,
 * since level_ is only the manager's own record.
 */
#include "media/audio_processing/agc/agc_manager_direct.h"

#include <algorithm>
#include <cmath>

#include "media/base/system/trace/logging.h"

namespace KovraRTC {

namespace {

const int kMaxMicLevel = 255;
const int kMinMicLevel = 12;
const float kClippedRatioThreshold = 0.1f;
const int kClippedWaitFrames = 300;
const int kClippedLevelStep = 15;
const int kClippedLevelMin = 170;
const int kMaxCompressionGain = 12;
const int kMaxResidualGainChange = 15;
const int kDefaultCompressionGain = 7;
const int kMinCompressionGain = 2;
const float kCompressionGainStep = 0.05f;
// Half of kCompressionGainStep: wide enough to catch the step that lands on a whole dB despite
// float rounding, too narrow to catch its neighbours.
const float kCompressionGainTolerance = 0.025f;
// A volume read back within this distance of level_ counts as the device's rounding; with level_
// at 100, readings from 75 to 125 pass and 126 is taken as a manual change.
const int kLevelQuantizationSlack = 25;

int ClampLevel(int mic_level) { return std::min(std::max(kMinMicLevel, mic_level), kMaxMicLevel); }

// Walks the map one level at a time until the gain has moved by at least gain_error dB. From level
// 100 (23 dB) an error of 3 stops at 110 (26 dB) and an error of -3 at 93 (20 dB). The walk ends
// at 255 or 12 even if the error is not covered. The level indexes kGainMap, so it must lie in
// 0..255.
int LevelFromGainError(int gain_error, int level) {
  if (gain_error == 0) return level;
  int new_level = level;
  if (gain_error > 0) {
    while (kGainMap[new_level] - kGainMap[level] < gain_error && new_level < kMaxMicLevel) {
      ++new_level;
    }
  } else {
    while (kGainMap[new_level] - kGainMap[level] > gain_error && new_level > kMinMicLevel) {
      --new_level;
    }
  }
  return new_level;
}

}  // namespace

// Values never fall from one entry to the next, which the walk in LevelFromGainError depends on.
// The extern declaration in the header gives this const array external linkage.
const int kGainMap[256] = {
    -56, -54, -52, -50, -48, -47, -45, -43, -42, -40, -38, -37, -35, -34, -33, -31,
    -30, -29, -27, -26, -25, -24, -23, -22, -20, -19, -18, -17, -16, -15, -14, -14,
    -13, -12, -11, -10, -9,  -8,  -8,  -7,  -6,  -5,  -5,  -4,  -3,  -2,  -2,  -1,
    0,   0,   1,   1,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,
    8,   9,   9,   10,  10,  11,  11,  12,  12,  13,  13,  13,  14,  14,  15,  15,
    15,  16,  16,  17,  17,  17,  18,  18,  18,  19,  19,  19,  20,  20,  21,  21,
    21,  22,  22,  22,  23,  23,  23,  24,  24,  24,  24,  25,  25,  25,  26,  26,
    26,  27,  27,  27,  28,  28,  28,  28,  29,  29,  29,  30,  30,  30,  30,  31,
    31,  31,  32,  32,  32,  32,  33,  33,  33,  33,  34,  34,  34,  35,  35,  35,
    35,  36,  36,  36,  36,  37,  37,  37,  38,  38,  38,  38,  39,  39,  39,  39,
    40,  40,  40,  40,  41,  41,  41,  41,  42,  42,  42,  42,  43,  43,  43,  44,
    44,  44,  44,  45,  45,  45,  45,  46,  46,  46,  46,  47,  47,  47,  47,  48,
    48,  48,  48,  49,  49,  49,  49,  50,  50,  50,  50,  51,  51,  51,  51,  52,
    52,  52,  52,  53,  53,  53,  53,  54,  54,  54,  54,  55,  55,  55,  55,  56,
    56,  56,  56,  57,  57,  57,  57,  58,  58,  58,  58,  59,  59,  59,  59,  60,
    60,  60,  60,  61,  61,  61,  61,  62,  62,  62,  62,  63,  63,  63,  63,  64,
};

GainControlForExperimentalAgc::GainControlForExperimentalAgc(GainControl* gain_control)
    : real_gain_control_(gain_control), volume_(0), mode_(kAgcFixedDigital) {}

GainControlForExperimentalAgc::~GainControlForExperimentalAgc() {}

int GainControlForExperimentalAgc::Enable(bool enable) { return real_gain_control_->Enable(enable); }
bool GainControlForExperimentalAgc::is_enabled() const { return real_gain_control_->is_enabled(); }
// Keeps a copy for GetMicVolume, through which the manager learns the level the caller has
// reported.
int GainControlForExperimentalAgc::set_stream_analog_level(int level) {
  volume_ = level;
  return real_gain_control_->set_stream_analog_level(level);
}
// Answers from the copy, so the caller gets the level the manager last chose and not the real
// component's.
int GainControlForExperimentalAgc::stream_analog_level() { return volume_; }
// The mode is recorded before the real component is asked, so mode() reports the requested mode
// whatever the call returns.
int GainControlForExperimentalAgc::set_mode(AgcModes mode) {
  mode_ = mode;
  return real_gain_control_->set_mode(mode);
}
AgcModes GainControlForExperimentalAgc::mode() const { return static_cast<AgcModes>(mode_.load()); }
int GainControlForExperimentalAgc::set_target_level_dbfs(int level) {
  return real_gain_control_->set_target_level_dbfs(level);
}
int GainControlForExperimentalAgc::target_level_dbfs() const {
  return real_gain_control_->target_level_dbfs();
}
int GainControlForExperimentalAgc::set_compression_gain_db(int gain) {
  return real_gain_control_->set_compression_gain_db(gain);
}
int GainControlForExperimentalAgc::compression_gain_db() const {
  return real_gain_control_->compression_gain_db();
}
int GainControlForExperimentalAgc::enable_limiter(bool enable) {
  return real_gain_control_->enable_limiter(enable);
}
bool GainControlForExperimentalAgc::is_limiter_enabled() const {
  return real_gain_control_->is_limiter_enabled();
}
int GainControlForExperimentalAgc::set_analog_level_limits(int minimum, int maximum) {
  return real_gain_control_->set_analog_level_limits(minimum, maximum);
}
int GainControlForExperimentalAgc::analog_level_minimum() const {
  return real_gain_control_->analog_level_minimum();
}
int GainControlForExperimentalAgc::analog_level_maximum() const {
  return real_gain_control_->analog_level_maximum();
}
bool GainControlForExperimentalAgc::stream_is_saturated() const {
  return real_gain_control_->stream_is_saturated();
}
// Stores the level without touching the real component; it becomes visible through
// stream_analog_level.
void GainControlForExperimentalAgc::SetMicVolume(int volume) { volume_ = volume; }
int GainControlForExperimentalAgc::GetMicVolume() { return volume_; }

AgcManagerDirect::AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks,
                                   int startup_min_level)
    : AgcManagerDirect(new Agc(), gctrl, volume_callbacks, startup_min_level) {}

// Takes ownership of agc; the other two pointers are borrowed and must outlive the manager.
// frames_since_clipped_ starts at the full wait so that clipping can be acted on from the first
// frame.
AgcManagerDirect::AgcManagerDirect(Agc* agc, GainControl* gctrl,
                                   VolumeCallbacks* volume_callbacks, int startup_min_level)
    : agc_(agc),
      gctrl_(gctrl),
      volume_callbacks_(volume_callbacks),
      frames_since_clipped_(kClippedWaitFrames),
      level_(0),
      max_level_(kMaxMicLevel),
      max_compression_gain_(kMaxCompressionGain),
      target_compression_(kDefaultCompressionGain),
      compression_(kDefaultCompressionGain),
      compression_accumulator_(kDefaultCompressionGain),
      capture_muted_(false),
      check_volume_on_next_process_(true),
      startup_(true),
      startup_min_level_(ClampLevel(startup_min_level)),
      initialized_(false) {}

AgcManagerDirect::~AgcManagerDirect() {}

// After one success, later calls return 0 and reset nothing. A failed setter leaves initialized_
// false, so the next call repeats the whole sequence.
int AgcManagerDirect::Initialize() {
  if (initialized_) return 0;
  max_level_ = kMaxMicLevel;
  max_compression_gain_ = kMaxCompressionGain;
  target_compression_ = kDefaultCompressionGain;
  compression_ = kDefaultCompressionGain;
  compression_accumulator_ = compression_;
  capture_muted_ = false;
  check_volume_on_next_process_ = true;

  if (gctrl_->set_mode(kAgcFixedDigital) != 0) {
    LOG(LS_ERROR) << "set_mode failed: kAgcFixedDigital=" << kAgcFixedDigital;
    return -1;
  }
  if (gctrl_->set_target_level_dbfs(3) != 0) {
    LOG(LS_ERROR) << "set_target_level_dbfs failed: 3=" << 3;
    return -1;
  }
  if (gctrl_->set_compression_gain_db(kDefaultCompressionGain) != 0) {
    LOG(LS_ERROR) << "set_compression_gain_db failed: kDefaultCompressionGain="
                  << kDefaultCompressionGain;
    return -1;
  }
  if (gctrl_->enable_limiter(true) != 0) {
    LOG(LS_ERROR) << "enable_limiter failed: true=" << 1;
    return -1;
  }
  initialized_ = true;
  return 0;
}

void AgcManagerDirect::AnalyzePreProcess(const int16_t* audio, int num_channels,
                                         size_t samples_per_channel) {
  if (capture_muted_) return;
  // After a reaction to clipping, the next 300 unmuted calls are counted and not examined, which
  // gives the lower level time to take effect.
  if (frames_since_clipped_ < kClippedWaitFrames) {
    ++frames_since_clipped_;
    return;
  }
  const float clipped_ratio =
      agc_->AnalyzePreproc(audio, static_cast<size_t>(num_channels) * samples_per_channel);
  if (clipped_ratio > kClippedRatioThreshold) {
    LOG(LS_INFO) << "[agc] Clipping detected. clipped_ratio=" << clipped_ratio;
    // The ceiling drops by 15 even when the level is already at or below 170 and stays where it
    // is. A first clipping at level 200 gives ceiling 240 and level 185; neither is stepped below
    // 170. The ceiling goes first because SetLevel limits its request to it.
    SetMaxLevel(std::max(kClippedLevelMin, max_level_ - kClippedLevelStep));
    if (level_ > kClippedLevelMin) {
      SetLevel(std::max(kClippedLevelMin, level_ - kClippedLevelStep));
      // The histogram was filled at the louder level and would misjudge the new one.
      agc_->Reset();
    }
    frames_since_clipped_ = 0;
  }
}

void AgcManagerDirect::Process(const int16_t* audio, size_t length, int sample_rate_hz,
                               RoutingMode /*routing*/) {
  if (capture_muted_) return;
  if (check_volume_on_next_process_) {
    check_volume_on_next_process_ = false;
    CheckVolumeAndReset();
  }
  if (agc_->Process(audio, length, sample_rate_hz) != 0) LOG(LS_ERROR) << "Agc::Process failed";
  // A new error arrives only now and then, but UpdateCompressor runs on every unmuted call to walk
  // the gain towards the target.
  UpdateGain();
  UpdateCompressor();
}

// Reads the real volume before writing, so a user's change wins over the request. A negative, zero
// or too large reading leaves everything as it is.
void AgcManagerDirect::SetLevel(int new_level) {
  const int voe_level = volume_callbacks_->GetMicVolume();
  if (voe_level < 0) return;
  if (voe_level == 0) {
    LOG(LS_INFO) << "[agc] VolumeCallbacks returned level=0, taking no action.";
    return;
  }
  if (voe_level > kMaxMicLevel) {
    LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << voe_level;
    return;
  }
  if (voe_level > level_ + kLevelQuantizationSlack || voe_level < level_ - kLevelQuantizationSlack) {
    LOG(LS_INFO) << "[agc] Mic volume was manually adjusted. Updating stored level from "
                 << level_ << " to " << voe_level;
    // The request was computed from a level that no longer holds, so it is dropped and the user's
    // level adopted, lifting the ceiling if needed.
    level_ = voe_level;
    if (level_ > max_level_) SetMaxLevel(level_);
    agc_->Reset();
    return;
  }
  new_level = std::min(new_level, max_level_);
  if (new_level == level_) return;
  volume_callbacks_->SetMicVolume(new_level);
  LOG(LS_INFO) << "[agc] voe_level=" << voe_level << ", level_=" << level_
               << ", new_level=" << new_level;
  // Holds the requested level, not what the device may round it to; kLevelQuantizationSlack
  // absorbs the difference at the next read.
  level_ = new_level;
}

// Lets the compressor make up for a lower ceiling with up to 6 dB more: a ceiling of 255 allows 12
// dB, 240 allows 13 and 170 allows 18.
void AgcManagerDirect::SetMaxLevel(int level) {
  max_level_ = level;
  max_compression_gain_ =
      kMaxCompressionGain +
      static_cast<int>(std::floor((1.f * kMaxMicLevel - max_level_) /
                                      (kMaxMicLevel - kClippedLevelMin) * 6.f +
                                  0.5f));
  LOG(LS_INFO) << "[agc] max_level_=" << max_level_
               << ", max_compression_gain_=" << max_compression_gain_;
}

void AgcManagerDirect::SetCaptureMuted(bool muted) {
  if (capture_muted_ == muted) return;
  capture_muted_ = muted;
  // The volume may have been moved while muted, so level_ is read again before the next
  // measurement.
  if (!muted) check_volume_on_next_process_ = true;
}

float AgcManagerDirect::voice_probability() { return agc_->voice_probability(); }

int AgcManagerDirect::CheckVolumeAndReset() {
  int level = volume_callbacks_->GetMicVolume();
  if (level < 0) return -1;
  // At startup a volume of 0 is accepted and raised to the startup minimum below; later it is left
  // alone.
  if (level == 0 && !startup_) {
    LOG(LS_INFO) << "[agc] VolumeCallbacks returned level=0, taking no action.";
    return 0;
  }
  if (level > kMaxMicLevel) {
    LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << level;
    return -1;
  }
  LOG(LS_INFO) << "[agc] Initial GetMicVolume()=" << level;
  const int min_level = startup_ ? startup_min_level_ : kMinMicLevel;
  if (level < min_level) {
    level = min_level;
    LOG(LS_INFO) << "[agc] Initial volume too low, raising to " << level;
    volume_callbacks_->SetMicVolume(level);
  }
  // Loudness gathered at the former level must not steer the new one.
  agc_->Reset();
  level_ = level;
  startup_ = false;
  return 0;
}

void AgcManagerDirect::UpdateGain() {
  int rms_error = 0;
  if (!agc_->GetRmsErrorDb(&rms_error)) return;
  // The compressor always applies its lowest gain.
  rms_error += kMinCompressionGain;
  // With an Agc error of 20, rms_error is 22, raw_compression is 12 and the residual 10 dB goes to
  // the microphone. The target moves half way, from 7 to 9.
  const int raw_compression =
      std::max(std::min(rms_error, max_compression_gain_), kMinCompressionGain);
  // Integer halving turns a distance of 1 into 0, so the target would stop one short of either
  // end; these two cases close the gap.
  if ((raw_compression == max_compression_gain_ &&
       target_compression_ == max_compression_gain_ - 1) ||
      (raw_compression == kMinCompressionGain && target_compression_ == kMinCompressionGain + 1)) {
    target_compression_ = raw_compression;
  } else {
    target_compression_ += (raw_compression - target_compression_) / 2;
  }
  // Measured against raw_compression, not the smoothed target, so the microphone does not take
  // over error that the compressor is still approaching.
  const int residual_gain = std::min(std::max(rms_error - raw_compression, -kMaxResidualGainChange),
                                     kMaxResidualGainChange);
  LOG(LS_INFO) << "[agc] rms_error=" << rms_error << ", target_compression="
               << target_compression_ << ", residual_gain=" << residual_gain;
  // The whole error fits the compressor's range, so the microphone stays put.
  if (residual_gain == 0) return;
  SetLevel(LevelFromGainError(residual_gain, level_));
}

// Moves by 0.05 dB per call, so one dB takes about 20 calls, and the gain control is told only
// when a whole dB is reached: 7.95 is too far from 8, the next step is close enough.
void AgcManagerDirect::UpdateCompressor() {
  if (compression_ == target_compression_) return;
  if (target_compression_ > compression_) {
    compression_accumulator_ += kCompressionGainStep;
  } else {
    compression_accumulator_ -= kCompressionGainStep;
  }
  const int new_compression = static_cast<int>(std::floor(compression_accumulator_ + 0.5f));
  if (std::fabs(compression_accumulator_ - new_compression) < kCompressionGainTolerance &&
      new_compression != compression_) {
    compression_ = new_compression;
    // Snapping to the whole number stops float error from building up over many steps.
    compression_accumulator_ = new_compression;
    if (gctrl_->set_compression_gain_db(compression_) != 0) {
      LOG(LS_ERROR) << "set_compression_gain_db failed: compression_=" << compression_;
    }
  }
}

}  // namespace KovraRTC
