/*
 * Measures how far the loudness of speech lies from a target. Process feeds each chunk's rms and
 * voice probability into the histogram; GetRmsErrorDb turns the histogram's rms into a whole
 * number of dB and then empties it, so the next answer needs fresh audio. The target is held both
 * in dBFS and as loudness, and set_target_level_dbfs changes the two together.
 */
#include "media/audio_processing/agc/agc.h"

#include <cmath>

namespace KovraRTC {

namespace {
const int kDefaultLevelDbfs = -18;
const int kNumAnalysisFrames = 100;
const double kActivityThreshold = 30;
}  // namespace

Agc::Agc()
    : target_level_loudness_(Dbfs2Loudness(kDefaultLevelDbfs)),
      target_level_dbfs_(kDefaultLevelDbfs),
      histogram_(Histogram::Create(kNumAnalysisFrames)) {}

Agc::~Agc() {}

float Agc::AnalyzePreproc(const int16_t* audio, size_t length) {
  if (audio == nullptr || length == 0) return 0.0f;
  size_t num_clipped = 0;
  for (size_t i = 0; i < length; ++i) {
    if (audio[i] == 32767 || audio[i] == -32768) num_clipped++;
  }
  return 1.0f * num_clipped / length;
}

int Agc::Process(const int16_t* audio, size_t length, int sample_rate_hz) {
  vad_.ProcessChunk(audio, length, sample_rate_hz);
  const std::vector<double>& rms = vad_.chunkwise_rms();
  const std::vector<double>& probabilities = vad_.chunkwise_voice_probabilities();
  for (size_t i = 0; i < rms.size() && i < probabilities.size(); ++i) {
    histogram_->Update(rms[i], probabilities[i]);
  }
  return 0;
}

bool Agc::GetRmsErrorDb(int* error) {
  if (error == nullptr) return false;
  if (histogram_->num_updates() < kNumAnalysisFrames) return false;
  if (histogram_->AudioContent() < kActivityThreshold) return false;
  // The error is target minus measured loudness, so speech that is too quiet gives a positive one;
  // floor(x + 0.5) rounds 2.4 to 2 and 2.5 to 3.
  const double loudness = Linear2Loudness(histogram_->CurrentRms());
  *error = static_cast<int>(std::floor(Loudness2Db(target_level_loudness_ - loudness) + 0.5));
  histogram_->Reset();
  return true;
}

void Agc::Reset() { histogram_->Reset(); }

int Agc::set_target_level_dbfs(int level) {
  if (level >= 0 || level <= -100) return -1;
  target_level_dbfs_ = level;
  target_level_loudness_ = Dbfs2Loudness(level);
  return 0;
}

}  // namespace KovraRTC
