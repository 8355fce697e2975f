/*
 * Applies the record gain to a captured frame, then meters the result. ProcessStream turns channel
 * 0 into a 0..255 energy value kept in an atomic, and passes the same samples to the Level object
 * in handle 0, which RMS and SaturateCount read back. CreateHandle, InitializeHandle and
 * DestroyHandle manage that Level for the component base. The gain setter takes no lock, because
 * the gain and its flag are atomics.
 */
#include "media/audio_processing/level_estimator_impl.h"

#include <algorithm>
#include <cmath>

#include "media/audio_processing/additions/level.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

LevelEstimatorImpl::LevelEstimatorImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), energy_(0), record_gain_(1.0f), record_gain_set_(false) {}

LevelEstimatorImpl::~LevelEstimatorImpl() {}

int LevelEstimatorImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool LevelEstimatorImpl::is_enabled() const { return is_component_enabled(); }

int LevelEstimatorImpl::RMS() {
  if (!is_component_enabled()) return -12;
  Level* level = static_cast<Level*>(handle(0));
  return level != nullptr ? level->RMS() : 0;
}

int LevelEstimatorImpl::SaturateCount() {
  if (!is_component_enabled()) return -12;
  Level* level = static_cast<Level*>(handle(0));
  return level != nullptr ? level->saturation_count() : 0;
}

int LevelEstimatorImpl::Energy() { return energy_.load(std::memory_order_relaxed); }

int LevelEstimatorImpl::SetRecordSignalMultiplier(int percent) {
  const int clamped = std::min(400, std::max(0, percent));
  record_gain_.set_gain(clamped / 100.0f);
  record_gain_set_.store(true, std::memory_order_relaxed);
  return 0;
}

int LevelEstimatorImpl::GetRecordSignalMultiplier() {
  // Until a multiplier has been set, the answer is a fixed 100, whatever the processor holds.
  if (!record_gain_set_.load(std::memory_order_relaxed)) return 100;
  return static_cast<int>(record_gain_.gain() * 100.0f);
}

int LevelEstimatorImpl::ProcessStream(AudioBuffer* audio, bool voice) {
  if (!is_component_enabled()) return 0;
  // The gain comes first, so energy, RMS and saturation all describe the amplified signal.
  record_gain_.ProcessAudioBuffer(audio);

  const int16_t* samples = audio->data(0);
  const int n = audio->samples_per_channel();
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    // Dropping 8 bits leaves at most 4194304 a sample, so 480 full-scale samples sum to 2013265920
    // and fit in 32 bits.
    sum += static_cast<uint32_t>((static_cast<int32_t>(samples[i]) * samples[i]) >> 8);
  }
  int energy = 0;
  if (sum > 0) {
    // A sum of 1000 gives 0 and 10000 gives 40; the test above keeps log10 away from zero.
    const float e = 40.0f * std::log10(static_cast<float>(sum)) - 120.0f;
    energy = static_cast<int>(std::min(255.0f, std::max(0.0f, e)));
  }
  energy_.store(energy, std::memory_order_relaxed);

  Level* level = static_cast<Level*>(handle(0));
  if (level == nullptr) return 0;
  if (audio->is_muted()) {
    level->AddSilentSamples(n);
  } else {
    level->Process(samples, n, voice);
  }
  return 0;
}

void* LevelEstimatorImpl::CreateHandle() const { return new Level(true); }

int LevelEstimatorImpl::InitializeHandle(void* handle) const {
  static_cast<Level*>(handle)->Reset();
  return 0;
}

int LevelEstimatorImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int LevelEstimatorImpl::DestroyHandle(void* handle) const {
  delete static_cast<Level*>(handle);
  return 0;
}

int LevelEstimatorImpl::num_handles_required() const { return 1; }

int LevelEstimatorImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
