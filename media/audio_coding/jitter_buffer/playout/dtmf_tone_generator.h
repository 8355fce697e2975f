// Two-tone DTMF synthesis with a pair of recursive oscillators (Q14).
#pragma once

#include <cstdint>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"

namespace KovraRTC {

class DtmfToneGenerator {
 public:
  enum ReturnCodes {
    // The codes are negative so that they cannot be confused with the sample count that Generate
    // returns, which may be 0.
    kNotInitialized = -1,
    kParameterError = -2,
    kStereoNotSupported = -3,
  };

  DtmfToneGenerator();
  virtual ~DtmfToneGenerator() {}
  DtmfToneGenerator(const DtmfToneGenerator&) = delete;
  DtmfToneGenerator& operator=(const DtmfToneGenerator&) = delete;

  virtual int Init(int fs, int event, int attenuation);
  // Clears the flag alone; coefficients and history keep their old values until the next
  // successful Init overwrites them.
  virtual void Reset() { initialized_ = false; }
  virtual int Generate(int num_samples, AudioMultiVector* output);
  virtual bool initialized() const { return initialized_; }

  // Oscillator tables: rows 8, 16, 32, 48 kHz; columns events 0..15.
  static int Coeff1(int row, int event);
  static int Coeff2(int row, int event);
  static int InitValue1(int row, int event);
  static int InitValue2(int row, int event);
  static int Amplitude(int attenuation);

 private:
  bool initialized_;
  int coeff1_;
  int coeff2_;
  int amplitude_;
  // Element 0 is the older sample y[n-2] and element 1 is y[n-1], with 16384 standing for 1.0.
  int16_t sample_history1_[2];
  int16_t sample_history2_[2];
};

}  // namespace KovraRTC
