/*
 * Follows steady peaks in a noise spectrum and filters them out of the audio. AnalyzeCaptureAudio
 * keeps a 256-call history per bin and adds, retunes or removes entries in filters_;
 * ProcessCaptureAudio then runs those entries over the samples. The two share filters_ and
 * harmonic_, so they must not run at the same time, and a change found by the analysis takes
 * effect at the next processing call.
 */
#include "media/audio_processing/additions/tone_remover.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/audio_processing/audio_buffer.h"
#include "media/base/common_audio/audio_util.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

ToneRemover::ToneRemover(const AudioProcessingImpl* apm)
    : apm_(apm),
      num_bins_(0),
      t_(0),
      sample_rate_(16000),
      peak_threshold_(10000.0f),
      presence_threshold_(5000.0f),
      neighbour_ratio_(5.0f),
      quality_(15.0f),
      retune_hz_(5.0f) {}

// w and bw are fractions of half the sample rate. The zeros sit on the unit circle at w and the
// poles just inside it. For 1000 Hz at 16 kHz with quality 15, w is 0.125 and bw 0.0083, giving g
// = 0.987, a1 = -1.848 and b2 = 0.974.
void ToneRemover::IirNotchCoeff(float w, float bw, NotchFilterStruct* filter) {
  const float pi = static_cast<float>(M_PI);
  const float g = 1.0f / (std::tan(pi * bw / 2.0f) + 1.0f);
  filter->g = g;
  filter->a1 = -2.0f * std::cos(pi * w);
  filter->b1 = -2.0f * g * std::cos(pi * w);
  filter->b2 = 2.0f * g - 1.0f;
}

// Fits a parabola through three bins and returns the fractional position of its top. For 10000,
// 20000, 14000 around bin 32, d is -16000 and the result 32.125. A curvature below 1 counts as
// flat and returns the bin itself, which also avoids a division by zero.
float ToneRemover::FindParabolicMax(float left, float centre, float right, int bin) {
  const float d = left + right - 2.0f * centre;
  if (std::trunc(d) == 0.0f) return static_cast<float>(bin);
  return static_cast<float>(bin) - 0.5f * (right - left) / d;
}

void ToneRemover::LogLine(const std::string& line) {
  log_lines_.push_back(line);
  Trace::Add(kTraceInfo, kTraceAudioProcessing, -1, "%s", line.c_str());
}

void ToneRemover::Log(const char* format, double value) {
  char buf[128];
  std::snprintf(buf, sizeof(buf), format, value);
  LogLine(buf);
}

int ToneRemover::AnalyzeCaptureAudio(std::vector<float> noise) {
  if (peak_.empty()) {
    num_bins_ = static_cast<int>(noise.size());
    peak_.assign(num_bins_, std::bitset<kHistory>());
    level_.assign(num_bins_, std::bitset<kHistory>());
  }
  // A shorter spectrum than the first one is read as zeros past its end.
  if (static_cast<int>(noise.size()) < num_bins_) noise.resize(num_bins_, 0.0f);
  // t_ is the history slot this call overwrites. It is raised at the end and may reach 256, so it
  // has to be wrapped before it is used as an index.
  t_ %= kHistory;
  const int n = num_bins_;
  // The bounds keep i - 1, i + 1 and i + 2 inside the spectrum; with fewer than 7 bins the loop
  // does not run.
  for (int i = 3; i <= n - 4; ++i) {
    peak_[i][t_] = noise[i] > peak_threshold_ && noise[i] > neighbour_ratio_ * noise[i + 2];
    level_[i][t_] = noise[i] > presence_threshold_;
    auto it = filters_.find(i);
    // A notch needs a peak in all 256 stored calls, so one miss delays it until that slot is
    // overwritten.
    if (peak_[i].all() && noise[i] > noise[i - 1] && noise[i] > noise[i + 1]) {
      const float p = FindParabolicMax(noise[i - 1], noise[i], noise[i + 1], i);
      // Bin 0 is 0 Hz and the last bin 8000 Hz. With 129 bins, position 32.125 gives 8000 * 32.125
      // / 128 = 2007.8 Hz.
      const float f = (sample_rate_ / 2.0f) * p / static_cast<float>(n - 1);
      const float w = f / (sample_rate_ * 0.5f);
      if (it == filters_.end()) {
        NotchFilterStruct filter;
        filter.frequency = f;
        IirNotchCoeff(w, w / quality_, &filter);
        // Two states make two cascaded sections with the same coefficients. Retuning leaves the
        // states alone, so the filter runs on without a restart.
        filter.states.assign(2, NotchFilterState());
        filters_.emplace(i, filter);
        Log("[Tone] Tone signal found at frequency = %fHz", f);
      } else if (std::fabs(it->second.frequency - f) > retune_hz_) {
        // The stored frequency keeps its first value.
        IirNotchCoeff(w, w / quality_, &it->second);
      }
    }
    // Looked up again because the branch above may have just inserted the entry, in which case the
    // old iterator still says it is absent.
    it = filters_.find(i);
    // Removal needs 256 calls in a row without the bin passing the lower threshold, so a tone that
    // fades briefly keeps its notch.
    if (level_[i].none() && it != filters_.end()) {
      Log("[Tone] Tone signal collapses at frequency = %fHz", it->second.frequency);
      filters_.erase(it);
    }
  }

  bool harmonic = false;
  if (filters_.size() >= 2) {
    int m = filters_.begin()->first;
    if (m > n) m = n;
    for (const auto& kv : filters_) {
      const int k = kv.first;
      if (k == m || k == kLowPassKey || m <= 0) continue;
      const float r = static_cast<float>(k) / static_cast<float>(m);
      // Tests whether the ratio to the lowest tone is within 0.1 of a whole number. Bins 64 and 32
      // give 2 and pass; 50 and 32 give 1.56, which is 0.44 from 2, and fail.
      if (std::fabs(r - std::trunc(r + 0.5f)) < 0.1f) {
        harmonic = true;
        break;
      }
    }
  }
  harmonic_[t_] = harmonic;
  if (harmonic_.all()) {
    LogLine("[Tone] Too many harmonic tones, lowpass filter kicks in");
    if (filters_.find(kLowPassKey) == filters_.end()) {
      NotchFilterStruct lp;
      // The zeros lie close to z = -1, so the section passes low frequencies almost unchanged
      // (gain 0.99 at 0 Hz) and leaves about 0.03 at 8 kHz.
      lp.g = 0.7300275f;
      lp.a1 = 1.9929653f;
      lp.b1 = 1.3847023f;
      lp.b2 = 0.5471007f;
      lp.states.assign(1, NotchFilterState());
      filters_.emplace(kLowPassKey, lp);
    }
  }
  // Release needs a history without one harmonic call. A mixed history changes nothing, which
  // keeps the filter from switching on and off.
  if (harmonic_.none()) {
    auto lp = filters_.find(kLowPassKey);
    if (lp != filters_.end()) {
      LogLine("[Tone] Lowpass filter released");
      filters_.erase(lp);
    }
  }
  ++t_;
  return 0;
}

// Filters in place, so the next section reads this one's rounded output. The state keeps the
// unrounded y, so rounding does not feed back into the recursion.
void ToneRemover::IirFilter(AudioBuffer* audio, NotchFilterStruct* f, size_t section) {
  NotchFilterState& s = f->states[section];
  int16_t* x = audio->low_pass_split_data(0);
  const int len = audio->samples_per_split_channel();
  for (int i = 0; i < len; ++i) {
    const float in = x[i];
    const float y = f->g * (in + f->a1 * s.x1 + s.x2) - f->b1 * s.y1 - f->b2 * s.y2;
    s.x2 = s.x1;
    s.x1 = in;
    s.y2 = s.y1;
    s.y1 = y;
    x[i] = FloatS16ToS16(y);
  }
}

int ToneRemover::ProcessCaptureAudio(AudioBuffer* audio) {
  if (audio == nullptr) return 0;
  for (auto& kv : filters_) {
    for (size_t s = 0; s < kv.second.states.size(); ++s) IirFilter(audio, &kv.second, s);
  }
  if (harmonic_.all()) {
    const int len = audio->samples_per_split_channel();
    // More samples per channel than per band means that the signal was split and upper bands
    // exist. At 480 samples there is a third band to clear as well.
    if (audio->samples_per_channel() > len) {
      std::memset(audio->high_pass_split_data(0), 0, sizeof(int16_t) * len);
      if (audio->samples_per_channel() == 480) {
        std::memset(audio->extra_pass_split_data(0), 0, sizeof(int16_t) * len);
      }
      Trace::Add(kTraceInfo, kTraceAudioProcessing, -1,
                 "Harmonic tones detected, zeros high band components");
    }
  }
  return 0;
}

}  // namespace KovraRTC
