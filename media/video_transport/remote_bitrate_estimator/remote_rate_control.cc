/*
 * Keeps a target bitrate with a state machine of increase, hold and decrease. Update stores the
 * newest path state and incoming rate, and UpdateBandwidthEstimate consumes that input once:
 * ChangeBitRate first moves the state, then grows, keeps or cuts the rate. A running average and
 * variance of the incoming rate at over-use tell how close the path is to its limit, which sets
 * the growth speed and the size of the next cut. There is no locking here, so callers must
 * serialise access.
 */
#include "media/video_transport/remote_bitrate_estimator/remote_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KovraRTC {
namespace {

// The first estimate waits for half a second of incoming rate.
constexpr int64_t kInitializationTimeMs = 500;

void CopyName(const char* name, char* str, int size) {
  if (str == nullptr || size <= 0) return;
  // strncpy writes no terminator when the name fills the space, hence the explicit one after it.
  // With size 4, INCREASE becomes INC.
  std::strncpy(str, name, static_cast<size_t>(size) - 1);
  str[size - 1] = '\0';
}

}  // namespace

// The current rate starts at the configured maximum, which is a placeholder until
// initialized_bit_rate_ is set. An average maximum of -1 means unknown, and a time of -1 means not
// yet happened.
RemoteRateControl::RemoteRateControl()
    : min_configured_bit_rate_(30000),
      max_configured_bit_rate_(30000000),
      current_bit_rate_(max_configured_bit_rate_),
      max_hold_rate_(0),
      avg_max_bit_rate_(-1.0f),
      var_max_bit_rate_(0.4f),
      rate_control_state_(kRcHold),
      came_from_state_(kRcDecrease),
      rate_control_region_(kRcMaxUnknown),
      last_bit_rate_change_(-1),
      current_input_(kBwNormal, 0, 1.0),
      updated_(false),
      time_first_incoming_estimate_(-1),
      initialized_bit_rate_(false),
      avg_change_period_(1000.0f),
      last_change_ms_(-1),
      beta_(0.9f),
      rtt_(200) {}

RemoteRateControl::~RemoteRateControl() = default;

// The assignment replaces every field, so configured limits and a measured round-trip time go back
// to their defaults too and have to be set again if still wanted.
void RemoteRateControl::Reset() {
  *this = RemoteRateControl();
  came_from_state_ = kRcHold;
}

bool RemoteRateControl::ValidEstimate() const { return initialized_bit_rate_; }

bool RemoteRateControl::LatestEstimate(unsigned int* bitrate_bps) const {
  if (!initialized_bit_rate_) return false;
  *bitrate_bps = current_bit_rate_;
  return true;
}

int32_t RemoteRateControl::SetConfiguredBitRates(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) {
  // A rejected range changes nothing.
  if (min_bitrate_bps > max_bitrate_bps) return -1;
  max_configured_bit_rate_ = max_bitrate_bps;
  min_configured_bit_rate_ = min_bitrate_bps;
  current_bit_rate_ = std::min(max_bitrate_bps, std::max(min_bitrate_bps, current_bit_rate_));
  return 0;
}

void RemoteRateControl::SetRtt(unsigned int rtt) { rtt_ = rtt; }

RateControlRegion RemoteRateControl::Update(const RateControlInput* input, int64_t now_ms) {
  // The first non-zero incoming rate starts the wait, and a later non-zero rate more than 500 ms
  // on becomes the estimate as it is. If the first comes at 1000, an input at 1500 is still too
  // early and one at 1501 is taken.
  if (!initialized_bit_rate_) {
    if (time_first_incoming_estimate_ < 0) {
      if (input->_incomingBitRate > 0) time_first_incoming_estimate_ = now_ms;
    } else if (now_ms - time_first_incoming_estimate_ > kInitializationTimeMs && input->_incomingBitRate > 0) {
      current_bit_rate_ = input->_incomingBitRate;
      initialized_bit_rate_ = true;
    }
  }
  // updated_ stays set until ChangeBitRate consumes the input. Up to then a later normal state
  // must not hide the over-use, so just the noise and the incoming rate are refreshed.
  if (updated_ && current_input_._bwState == kBwOverusing) {
    // An over-use waiting to be acted on is not overwritten.
    current_input_._noiseVar = input->_noiseVar;
    current_input_._incomingBitRate = input->_incomingBitRate;
    return rate_control_region_;
  }
  updated_ = true;
  current_input_ = *input;
  return rate_control_region_;
}

uint32_t RemoteRateControl::UpdateBandwidthEstimate(int64_t now_ms) {
  current_bit_rate_ =
      ChangeBitRate(current_bit_rate_, current_input_._incomingBitRate, current_input_._noiseVar, now_ms);
  return current_bit_rate_;
}

bool RemoteRateControl::TimeToReduceFurther(int64_t time_now, unsigned int incoming_bitrate) const {
  // One round trip, bounded to 10..200 ms, is given for the last change to show in the arrivals.
  const int64_t interval = std::max<int64_t>(std::min<int64_t>(rtt_, 200), 10);
  if (time_now - last_bit_rate_change_ >= interval) return true;
  if (ValidEstimate()) {
    // Before that, a cut is allowed when the estimate exceeds 2.05 times the incoming rate. With
    // 100000 arriving and an estimate of 210000, the difference of 110000 passes the threshold of
    // 105000.
    const double threshold = 1.05 * incoming_bitrate;
    const double diff = static_cast<double>(current_bit_rate_) - static_cast<double>(incoming_bitrate);
    return diff > threshold;
  }
  return false;
}

uint32_t RemoteRateControl::ChangeBitRate(uint32_t current_bit_rate, uint32_t incoming_bit_rate, double noise_var,
                                          int64_t now_ms) {
  // Without new input the rate stays, so calling twice after one Update neither grows nor cuts it
  // twice.
  if (!updated_) return current_bit_rate_;
  updated_ = false;
  UpdateChangePeriod(now_ms);
  ChangeState(current_input_, now_ms);
  const float incoming_bit_rate_kbps = incoming_bit_rate / 1000.0f;
  // The variance is stored divided by the average, so multiplying by it gives the deviation in
  // kbps: 0.4 at 1000 kbps gives 20. With the average unknown (-1) this is NaN; the increase
  // branch tests the average first, and in the decrease branch the comparison is then false.
  const float std_max_bit_rate = std::sqrt(var_max_bit_rate_ * avg_max_bit_rate_);
  bool recovery = false;
  const uint32_t previous_bit_rate = current_bit_rate;
  switch (rate_control_state_) {
    case kRcHold:
      // The highest rate that arrived during the hold is kept for the next increase to jump back
      // to.
      max_hold_rate_ = std::max(max_hold_rate_, incoming_bit_rate);
      break;
    case kRcIncrease: {
      // With an average of 1000 kbps and a deviation of 20, more than 1060 arriving discards the
      // old maximum as outdated, and more than 1050 marks the region as above it.
      if (avg_max_bit_rate_ >= 0) {
        if (incoming_bit_rate_kbps > avg_max_bit_rate_ + 3 * std_max_bit_rate) {
          ChangeRegion(kRcMaxUnknown);
          avg_max_bit_rate_ = -1.0f;
        } else if (incoming_bit_rate_kbps > avg_max_bit_rate_ + 2.5 * std_max_bit_rate) {
          ChangeRegion(kRcAboveMax);
        }
      }
      // In ms. On the very first change the average period is 900, which with the default round
      // trip of 200 gives 1400.
      const uint32_t response_time =
          static_cast<uint32_t>(avg_change_period_ + 0.5f) + rtt_ + 300;
      const double alpha = RateIncreaseFactor(now_ms, last_bit_rate_change_, response_time, noise_var);
      // The fixed 1000 bps keeps low rates growing, even when alpha is 1 because no time has
      // passed since the last change.
      current_bit_rate = static_cast<uint32_t>(current_bit_rate * alpha) + 1000;
      // For example, a held rate of 1000000 with beta 0.95 lifts an estimate of 600000 to about
      // 950000 in one step. The recovery flag exempts this jump from the check at the end.
      if (max_hold_rate_ > 0 && beta_ * max_hold_rate_ > current_bit_rate) {
        // Recover quickly to just below the rate held before the cut.
        current_bit_rate = static_cast<uint32_t>(beta_ * max_hold_rate_);
        avg_max_bit_rate_ = beta_ * max_hold_rate_ / 1000.0f;
        ChangeRegion(kRcNearMax);
        recovery = true;
      }
      // The held rate serves one increase; the next hold collects a new one.
      max_hold_rate_ = 0;
      last_bit_rate_change_ = now_ms;
      break;
    }
    case kRcDecrease:
      if (incoming_bit_rate < min_configured_bit_rate_) {
        current_bit_rate = min_configured_bit_rate_;
      } else {
        // Cut to beta times what actually arrives, never up.
        uint32_t new_bit_rate = static_cast<uint32_t>(beta_ * incoming_bit_rate + 0.5);
        // When more arrives than the estimate, beta times the arrivals could raise the rate. The
        // average maximum is used instead if the region is known, and the result is capped: with
        // 800000 arriving, an estimate of 500000, beta 0.9 and an unknown region, it stays 500000.
        if (new_bit_rate > current_bit_rate) {
          if (rate_control_region_ != kRcMaxUnknown) {
            new_bit_rate = static_cast<uint32_t>(beta_ * avg_max_bit_rate_ * 1000 + 0.5f);
          }
          new_bit_rate = std::min(new_bit_rate, current_bit_rate);
        }
        current_bit_rate = new_bit_rate;
        ChangeRegion(kRcNearMax);
        // A rate far below the average means the path has changed. Forgetting the average first
        // makes the call below start it again from the present rate instead of blending.
        if (incoming_bit_rate_kbps < avg_max_bit_rate_ - 3 * std_max_bit_rate) avg_max_bit_rate_ = -1.0f;
        UpdateMaxBitRateEstimate(incoming_bit_rate_kbps);
      }
      // One over-use input gives one cut. The state then waits in hold, from where a normal input
      // starts growth and another over-use cuts again.
      ChangeState(kRcHold);
      last_bit_rate_change_ = now_ms;
      break;
  }
  // Far above what arrives is no estimate: stay where we were.
  if (!recovery && (incoming_bit_rate > 100000 || current_bit_rate > 150000) &&
      current_bit_rate > 1.5 * incoming_bit_rate) {
    current_bit_rate = previous_bit_rate;
    last_bit_rate_change_ = now_ms;
  }
  return current_bit_rate;
}

double RemoteRateControl::RateIncreaseFactor(int64_t now_ms, int64_t last_ms, uint32_t reaction_time_ms,
                                             double noise_var) const {
  // A sigmoid of the response time: short reactions grow faster; the noise
  // shifts it.
  const double B = 0.0407;
  const double b = 0.0025;
  const double c1 = -6700.0 / (33 * 33);
  const double c2 = 800.0;
  const double d = 0.85;
  // The sigmoid lies between 1.005 and 1.0457 per second. As c1 is negative, more noise lowers the
  // midpoint and so slows growth, as a longer response time does.
  double alpha = 1.005 + B / (1 + std::exp(b * (d * reaction_time_ms - (c1 * noise_var + c2))));
  alpha = std::min(1.3, std::max(1.005, alpha));
  // Scales the per-second factor to the time since the last change: 1.04 over 500 ms becomes about
  // 1.02. With no earlier change the full second's factor is used.
  if (last_ms > -1) alpha = std::pow(alpha, (now_ms - last_ms) / 1000.0);
  // Near the maximum the growth is halved, so 1.04 becomes 1.02; with the maximum unknown it is
  // tripled to 1.12.
  if (rate_control_region_ == kRcNearMax) {
    alpha = alpha - (alpha - 1.0) / 2.0;
  } else if (rate_control_region_ == kRcMaxUnknown) {
    alpha = alpha + (alpha - 1.0) * 2.0;
  }
  return alpha;
}

void RemoteRateControl::UpdateChangePeriod(int64_t now_ms) {
  int64_t change_period = 0;
  // The first call has no earlier change and counts a period of 0, taking the average from 1000 to
  // 900.
  if (last_change_ms_ > -1) change_period = now_ms - last_change_ms_;
  last_change_ms_ = now_ms;
  avg_change_period_ = 0.9f * avg_change_period_ + 0.1f * static_cast<float>(change_period);
}

void RemoteRateControl::UpdateMaxBitRateEstimate(float incoming_bit_rate_kbps) {
  const float alpha = 0.05f;
  // The exact comparison works because -1 is assigned as a marker and is not the result of a
  // calculation.
  if (avg_max_bit_rate_ == -1.0f) {
    avg_max_bit_rate_ = incoming_bit_rate_kbps;
  } else {
    avg_max_bit_rate_ = (1 - alpha) * avg_max_bit_rate_ + alpha * incoming_bit_rate_kbps;
  }
  // The variance is normalised by the average so that it is in kbps.
  const float norm = std::max(avg_max_bit_rate_, 1.0f);
  // Uses the average just updated. For an average of 1000 and 900 arriving, the average becomes
  // 995 and a variance of 0.4 becomes about 0.83.
  var_max_bit_rate_ = (1 - alpha) * var_max_bit_rate_ +
                      alpha * (avg_max_bit_rate_ - incoming_bit_rate_kbps) *
                          (avg_max_bit_rate_ - incoming_bit_rate_kbps) / norm;
  // The bounds keep the deviation usable as a margin: at 1000 kbps it stays between 20 and 50
  // kbps.
  var_max_bit_rate_ = std::min(2.5f, std::max(0.4f, var_max_bit_rate_));
}

void RemoteRateControl::ChangeState(const RateControlInput& input, int64_t now_ms) {
  switch (current_input_._bwState) {
    case kBwNormal:
      if (rate_control_state_ == kRcHold) {
        // Growth is counted from the moment the hold ends; otherwise the time spent holding would
        // be turned into one large increase.
        last_bit_rate_change_ = now_ms;
        ChangeState(kRcIncrease);
      }
      break;
    case kBwOverusing:
      if (rate_control_state_ != kRcDecrease) ChangeState(kRcDecrease);
      break;
    case kBwUnderusing:
      ChangeState(kRcHold);
      break;
  }
  (void)input;
}

void RemoteRateControl::ChangeState(RateControlState new_state) {
  came_from_state_ = rate_control_state_;
  rate_control_state_ = new_state;
}

void RemoteRateControl::ChangeRegion(RateControlRegion region) {
  rate_control_region_ = region;
  // Sets the factor for the next cut: a gentle 0.95 when the maximum is thought to be near, 0.9
  // otherwise.
  beta_ = region == kRcNearMax ? 0.95f : 0.9f;
}

void RemoteRateControl::StateStr(RateControlState state, char* str, int size) {
  switch (state) {
    case kRcIncrease:
      CopyName("INCREASE", str, size);
      break;
    case kRcDecrease:
      CopyName("DECREASE", str, size);
      break;
    case kRcHold:
      CopyName("HOLD", str, size);
      break;
  }
}

void RemoteRateControl::StateStr(BandwidthUsage state, char* str, int size) {
  switch (state) {
    case kBwNormal:
      CopyName("NORMAL", str, size);
      break;
    case kBwOverusing:
      CopyName("OVER USING", str, size);
      break;
    case kBwUnderusing:
      CopyName("UNDER USING", str, size);
      break;
  }
}

}  // namespace KovraRTC
