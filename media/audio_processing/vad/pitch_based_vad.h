// Voice probability from two Gaussian mixtures (voice, noise) over the log
// pitch gain, the first spectral peak and the pitch frequency, with a
// running prior.
#pragma once

#include <memory>

#include "media/audio_common/gmm.h"
#include "media/audio_processing/vad/vad_audio_proc.h"
#include "media/audio_processing/vad/vad_circular_buffer.h"

namespace KovraRTC {

class PitchBasedVad {
 public:
  PitchBasedVad();
  ~PitchBasedVad();

  // p holds the standalone probabilities of the features' frames and gets
  // the combined ones. 0, or -1.
  int VoicingProbability(const AudioFeatures& features, double* p_combined);
  double prior() const { return p_prior_; }

 private:
  int UpdatePrior(double p);

  static const int kPosteriorHistorySize = 500;
  GmmParameters noise_gmm_;
  GmmParameters voice_gmm_;
  double p_prior_;
  std::unique_ptr<VadCircularBuffer> circular_buffer_;
};

}  // namespace KovraRTC
