#include "media/audio_processing/additions/compressor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/base/common_audio/audio_util.h"

namespace KovraRTC {

Compressor::Compressor(float ratio, int mode)
    : ready_(false),
      floor_(mode != 0 ? 0.1f : 0.3162277f),
      gate_(mode != 0 ? 3.162277e-02f : 0.3162277f),
      quiet_count_(100),
      attack_(0.f),
      inverse_attack_(0.f),
      release_(0.f),
      power_(0.f),
      envelope_state_(floor_),
      rate_(32000),
      gain_smoothing_(true),
      first_block_(true),
      smoothed_gain_(1.0f),
      previous_length_(0),
      delayed_(new float[kMaxBlockLength]()),
      previous_envelope_(new float[kMaxBlockLength]()),
      current_envelope_(new float[kMaxBlockLength]()) {
  SetCompressionRatio(ratio);
  SetCompressionFrequency();
  ready_ = true;
}

Compressor::~Compressor() {}

void Compressor::SetCompressionRatio(float ratio) { power_ = std::max(0.f, 1.f - 1.f / ratio); }

void Compressor::SetCompressionFrequency() {
  const float log_floor = std::log(floor_);
  attack_ = std::exp(log_floor / (0.2f * rate_ + 0.5f));
  inverse_attack_ = 1.f / attack_;
  release_ = std::exp(log_floor / (rate_ + 0.5f));
}

int Compressor::ProcessBlock(int16_t* samples, int length, int /*channels*/) {
  if (!ready_) return 0;
  if (samples == nullptr || length <= 0) return -1;
  // A block longer than the buffers goes through in equal pieces where it
  // divides evenly, so that the piece length (and with it the rate) stays
  // the same from call to call.
  const int pieces = (length + kMaxBlockLength - 1) / kMaxBlockLength;
  int piece = length / pieces;
  if (piece * pieces != length) piece = kMaxBlockLength;
  for (int at = 0; at < length; at += piece) {
    ProcessPiece(samples + at, std::min(piece, length - at));
  }
  return 0;
}

void Compressor::ProcessPiece(int16_t* s, int n) {
  if (100 * n != rate_) {
    rate_ = 100 * n;
    SetCompressionFrequency();
  }
  // The delay line holds exactly one previous block; a block of another
  // length cannot take its samples, so the delay restarts.
  if (!first_block_ && n != previous_length_) first_block_ = true;

  float x[kMaxBlockLength];
  for (int i = 0; i < n; ++i) x[i] = S16ToFloat(s[i]);

  if (first_block_) {
    float peak = 0.f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
    envelope_state_ = std::max(floor_, peak);
  }

  float* previous = previous_envelope_.get();
  EnvelopFollower(x, current_envelope_.get(), n, first_block_ ? nullptr : previous,
                  first_block_ ? 0 : previous_length_);

  if (first_block_) {
    // Nothing has been delayed yet: the block's own samples leave next time.
    std::fill(s, s + n, 0);
  } else {
    for (int i = 0; i < n; ++i) {
      const float g = 0.25f * std::pow(1.f / previous[i], power_) + 0.75f * smoothed_gain_;
      smoothed_gain_ = g;
      s[i] = FloatToS16(delayed_[i] * g);
    }
  }

  std::copy(x, x + n, delayed_.get());
  std::swap(previous_envelope_, current_envelope_);
  first_block_ = false;
  previous_length_ = n;
}

void Compressor::EnvelopFollower(float* x, float* e, int n, float* p, int m) {
  float env = envelope_state_;
  // Forward: instant rise, exponential release, hold through silence.
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a < gate_) {
      ++quiet_count_;
      if (quiet_count_ > 99) {
        e[i] = env;
        continue;
      }
    } else {
      quiet_count_ = 0;
    }
    env = std::max(floor_, env * release_);
    if (a > env) env = a;
    e[i] = env;
  }
  envelope_state_ = env;

  // Backward: the look-ahead attack, so the gain falls before a peak.
  for (int i = n - 1; i >= 0; --i) {
    const float candidate = std::max(floor_, env * attack_);
    if (candidate > e[i]) {
      e[i] = candidate;
      env = candidate;
    } else {
      env = e[i];
    }
  }

  if (p == nullptr || m <= 0) return;
  if (m > 1) {
    for (int j = m - 1; j >= 1; --j) {
      const float candidate = std::max(floor_, env * attack_);
      if (candidate > p[j]) {
        p[j] = candidate;
        env = candidate;
      } else {
        return;
      }
    }
    env = p[0];
    for (int j = 1; j < m; ++j) {
      if (p[j] > env * inverse_attack_) {
        p[j] = env * inverse_attack_;
        env = p[j];
      } else {
        return;
      }
    }
  } else {
    env = p[0];
  }
  for (int i = 0; i < n; ++i) {
    if (x[i] > env * inverse_attack_) {
      x[i] = env * inverse_attack_;
      env = x[i];
    } else {
      return;
    }
  }
  envelope_state_ = env;
}

}  // namespace KovraRTC
