// Normal playout of decoded audio, with the fades after concealment and
// after comfort noise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"

namespace KovraRTC {

class BackgroundNoise;
class DecoderDatabase;
class Expand;

// Last playout modes that Normal reacts to.
// What the engine's last operation did (its "last mode"); the kMode*
// names are the short forms Normal's callers have always used.
enum Modes {
  kModeNormal = 0,
  kModeExpand = 1,
  kModeRfc3389Cng = 9,
  kPlayedNormal = 0,
  kPlayedExpand = 1,
  kPlayedMerge = 2,
  kPlayedAccelerateSuccess = 3,
  kPlayedAccelerateLowEnergy = 4,
  kPlayedAccelerateFail = 5,
  kPlayedPreemptiveExpandSuccess = 6,
  kPlayedPreemptiveExpandLowEnergy = 7,
  kPlayedPreemptiveExpandFail = 8,
  kPlayedRfc3389Cng = 9,
  kPlayedCodecInternalCng = 10,
  kPlayedDtmf = 11,
  kPlayedError = 12,
};

class Normal {
 public:
  Normal(int fs_hz, DecoderDatabase* decoder_database, const BackgroundNoise& background_noise,
         Expand* expand)
      : fs_hz_(fs_hz),
        decoder_database_(decoder_database),
        background_noise_(background_noise),
        expand_(expand) {}
  virtual ~Normal() {}
  Normal(const Normal&) = delete;
  Normal& operator=(const Normal&) = delete;

  // input: interleaved decoded samples; external_mute_factor_array: the
  // core's per-channel mute factors (Q14), read and written.
  int Process(const int16_t* input, size_t length, Modes last_mode,
              int16_t* external_mute_factor_array, AudioMultiVector* output);

 private:
  void FadeFrom(AudioVector* signal, const int16_t* source, size_t fade_length,
                int fade_step) const;

  int fs_hz_;
  DecoderDatabase* decoder_database_;
  const BackgroundNoise& background_noise_;
  Expand* expand_;
};

}  // namespace KovraRTC
