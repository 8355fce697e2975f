/*
 * Turns 10 ms audio chunks into voice probabilities. Each chunk is brought to 16 kHz, then goes
 * both to the standalone detector and to feature extraction. When the extraction reports frames,
 * one probability per frame is produced and the last one is kept.
 */
#include "media/audio_processing/vad/voice_activity_detector.h"

#include "media/base/system/checks.h"

namespace KovraRTC {

namespace {
const int kDetectorRateHz = 16000;
// Reported by last_voice_probability() until a first block is complete.
const double kDefaultVoiceValue = 1.0;
const double kNeutralProbability = 0.5;
const double kLowProbability = 0.01;
}  // namespace

VoiceActivityDetector::VoiceActivityDetector()
    : last_voice_probability_(kDefaultVoiceValue), standalone_vad_(StandaloneVad::Create()) {
  features_.num_frames = 0;
  features_.silence = false;
}

VoiceActivityDetector::~VoiceActivityDetector() {}

void VoiceActivityDetector::ProcessChunk(const int16_t* audio, size_t length, int sample_rate_hz) {
  // Only whole 10 ms chunks fit the 30 ms blocks of both detectors.
  CHECK_EQ(length, static_cast<size_t>(sample_rate_hz / 100));
  const int16_t* resampled_ptr = audio;
  if (sample_rate_hz != kDetectorRateHz) {
    CHECK(resampler_.ResetIfNeeded(sample_rate_hz, kDetectorRateHz, kResamplerSynchronous) == 0);
    int out_length = 0;
    resampler_.Push(audio, (int)length, resampled_, 160, out_length);
    resampled_ptr = resampled_;
    length = (size_t)out_length;
  }
  CHECK(standalone_vad_ != nullptr);
  CHECK(standalone_vad_->AddAudio(resampled_ptr, length) == 0);

  audio_processing_.ExtractFeatures(resampled_ptr, length, &features_);

  // While a block is still gathering, both lists become empty; the return below then keeps
  // last_voice_probability_ and avoids indexing an empty vector.
  chunkwise_voice_probabilities_.resize(features_.num_frames);
  chunkwise_rms_.resize(features_.num_frames);
  for (size_t i = 0; i < features_.num_frames; ++i) chunkwise_rms_[i] = features_.rms[i];
  if (features_.num_frames == 0) return;

  // A silent block skips both detectors, though its audio has already been added to
  // standalone_vad_.
  if (features_.silence) {
    for (double& p : chunkwise_voice_probabilities_) p = kLowProbability;
  } else {
    // Both detectors work on the same array, one after the other, starting from the neutral 0.5.
    for (double& p : chunkwise_voice_probabilities_) p = kNeutralProbability;
    CHECK(standalone_vad_->GetActivity(&chunkwise_voice_probabilities_[0],
                                       chunkwise_voice_probabilities_.size()) >= 0);
    CHECK(pitch_based_vad_.VoicingProbability(
              features_, &chunkwise_voice_probabilities_[0]) >= 0);
  }
  last_voice_probability_ = (float)chunkwise_voice_probabilities_.back();
}

}  // namespace KovraRTC
