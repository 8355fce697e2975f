#include "media/audio_engine/voice_engine/mix_effect.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "media/audio_file/simple_resampler.h"
#include "media/base/common_audio/audio_util.h"

namespace KovraRTC {

namespace {

std::mutex& EffectLock() {
  static std::mutex lock;
  return lock;
}

std::map<int, std::unique_ptr<MixEffectObject>>& EffectMap() {
  static std::map<int, std::unique_ptr<MixEffectObject>> map;
  return map;
}

}  // namespace

MixEffectObject::MixEffectObject() = default;
MixEffectObject::~MixEffectObject() = default;

int MixEffectObject::PushNewData(const int16_t* samples, int n, int rate, int step, float gain) {
  if (samples == nullptr || n <= 0 || rate <= 0 || step <= 0) return -1;
  const int r = unconsumed_;
  if (r > 0) saved_.assign(buffer_.begin() + offset_, buffer_.begin() + offset_ + r);
  if (static_cast<int>(buffer_.size()) < n) buffer_.resize(static_cast<size_t>(n));
  std::fill(buffer_.begin(), buffer_.begin() + r, 0);
  for (int i = 0; i < n; ++i) buffer_[i] = FloatS16ToS16(static_cast<float>(samples[i * step]) * gain);
  if (r > 0) SaturateAddS16(buffer_.data(), saved_.data(), static_cast<size_t>(r));
  unconsumed_ = std::max(r, n);
  offset_ = 0;
  rate_ = rate;
  return 0;
}

bool MixEffectObject::MixNewData(AudioFrame& frame) {
  const int block = rate_ / 100;
  if (!resampler_) resampler_.reset(new PushResampler());
  int16_t converted[AudioFrame::kMaxDataSizeSamples];
  const int n = Simple_Resampler::ProcessResample(
      buffer_.data() + offset_, block, 1, rate_, converted, static_cast<int>(AudioFrame::kMaxDataSizeSamples),
      static_cast<int8_t>(frame.num_channels_), frame.sample_rate_hz_, *resampler_);
  if (n < 0) {
    Reset();
    return false;
  }
  unconsumed_ -= block;
  offset_ += block;
  const size_t total = std::min(frame.SampleCount(), static_cast<size_t>(n) * frame.num_channels_);
  SaturateAddS16(frame.data_, converted, total);
  return true;
}

int pcmCallback(const int16_t* samples, int count, int sample_rate, int channels, int volume) {
  switch (sample_rate) {
    case 8000:
    case 16000:
    case 22050:
    case 32000:
    case 44100:
    case 48000:
      break;
    default:
      return -1;
  }
  if (samples == nullptr || count <= 0 || channels <= 0) return -1;
  std::lock_guard<std::mutex> guard(EffectLock());
  std::unique_ptr<MixEffectObject>& object = EffectMap()[sample_rate];
  if (!object) object.reset(new MixEffectObject());
  return object->PushNewData(samples, count, sample_rate, channels, static_cast<float>(volume) / 10.0f);
}

bool MixGameAudioPCM(AudioFrame& frame) {
  std::lock_guard<std::mutex> guard(EffectLock());
  bool mixed = false;
  for (auto& entry : EffectMap()) {
    MixEffectObject& object = *entry.second;
    if (object.unconsumed() < object.rate() / 100 || object.rate() <= 0) {
      object.Reset();
      continue;
    }
    if (object.MixNewData(frame)) mixed = true;
  }
  return mixed;
}

void ResetGameAudioPCM() {
  std::lock_guard<std::mutex> guard(EffectLock());
  for (auto& entry : EffectMap()) entry.second->Reset();
}

}  // namespace KovraRTC
