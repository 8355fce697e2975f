/*
 * Synthesises two-tone DTMF signals with integer recursions, so no sine is evaluated per sample.
 * Init turns a rate, an event and an attenuation into table values and start samples; Generate
 * runs the two recursions and mixes them into a one-channel output. The tables are computed in
 * floating point once, on first use, and shared by the instances. Generate refuses to run until
 * Init has succeeded, and it keeps its history, so consecutive calls continue the waveform without
 * a phase jump.
 */
#include "media/audio_coding/jitter_buffer/playout/dtmf_tone_generator.h"

#include <cmath>

namespace KovraRTC {

namespace {

const int kRates[4] = {8000, 16000, 32000, 48000};
// Low and high frequency (Hz) of events 0..15.
const int kLowFreq[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                          852, 852, 941, 941, 697, 770, 852, 941};
// Events 0 to 9 are the digits, 10 is star, 11 is hash and 12 to 15 are A to D; digit 1 is 697 Hz
// plus 1209 Hz.
const int kHighFreq[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                           1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
const double kPi = 3.14159265358979323846;

struct Tables {
  int coeff1[4][16];
  int coeff2[4][16];
  int init1[4][16];
  int init2[4][16];
  int amplitude[37];
  Tables() {
    for (int r = 0; r < 4; ++r) {
      for (int e = 0; e < 16; ++e) {
        const double w1 = 2.0 * kPi * kLowFreq[e] / kRates[r];
        const double w2 = 2.0 * kPi * kHighFreq[e] / kRates[r];
        coeff1[r][e] = static_cast<int>(std::lround(2.0 * std::cos(w1) * 16384.0));
        coeff2[r][e] = static_cast<int>(std::lround(2.0 * std::cos(w2) * 16384.0));
        init1[r][e] = static_cast<int>(std::lround(std::sin(w1) * 16384.0));
        init2[r][e] = static_cast<int>(std::lround(std::sin(w2) * 16384.0));
      }
    }
    // Attenuation runs in 1 dB steps: 0 gives 16141, 6 gives 8090 and 36 gives 256.
    for (int v = 0; v <= 36; ++v)
      amplitude[v] = static_cast<int>(std::lround(16141.0 * std::pow(10.0, -v / 20.0)));
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

// These accessors index the tables directly, so row must be 0 to 3, event 0 to 15 and attenuation
// 0 to 36.
int DtmfToneGenerator::Coeff1(int row, int event) { return GetTables().coeff1[row][event]; }
int DtmfToneGenerator::Coeff2(int row, int event) { return GetTables().coeff2[row][event]; }
int DtmfToneGenerator::InitValue1(int row, int event) { return GetTables().init1[row][event]; }
int DtmfToneGenerator::InitValue2(int row, int event) { return GetTables().init2[row][event]; }
int DtmfToneGenerator::Amplitude(int attenuation) { return GetTables().amplitude[attenuation]; }

DtmfToneGenerator::DtmfToneGenerator()
    : initialized_(false), coeff1_(0), coeff2_(0), amplitude_(0),
      sample_history1_{0, 0}, sample_history2_{0, 0} {}

int DtmfToneGenerator::Init(int fs, int event, int attenuation) {
  initialized_ = false;
  int row;
  if (fs == 8000)
    row = 0;
  else if (fs == 32000)
    row = 2;
  else if (fs == 48000)
    row = 3;
  else
    row = 1;
  // The unsigned casts turn negative values into large ones, so one comparison covers both ends.
  // On failure initialized_ stays false, even if an earlier Init had succeeded.
  if (static_cast<unsigned>(event) > 15 || static_cast<unsigned>(attenuation) > 36)
    return kParameterError;
  coeff1_ = Coeff1(row, event);
  coeff2_ = Coeff2(row, event);
  amplitude_ = Amplitude(attenuation);
  // Starting from sin(w) and 0 makes the first output -sin(w), so the tone begins near zero.
  sample_history1_[0] = static_cast<int16_t>(InitValue1(row, event));
  sample_history1_[1] = 0;
  sample_history2_[0] = static_cast<int16_t>(InitValue2(row, event));
  sample_history2_[1] = 0;
  initialized_ = true;
  return 0;
}

int DtmfToneGenerator::Generate(int num_samples, AudioMultiVector* output) {
  if (!initialized_) return kNotInitialized;
  if (num_samples < 0 || output == nullptr) return kParameterError;
  if (output->Channels() != 1) return kStereoNotSupported;
  output->AssertSize(static_cast<size_t>(num_samples));
  AudioVector& out = (*output)[0];
  for (int i = 0; i < num_samples; ++i) {
    // y[n] = a y[n-1] - y[n-2], for each of the two tones.
    const int16_t temp_val_low = static_cast<int16_t>(
        ((coeff1_ * sample_history1_[1] + 8192) >> 14) - sample_history1_[0]);
    const int16_t temp_val_high = static_cast<int16_t>(
        ((coeff2_ * sample_history2_[1] + 8192) >> 14) - sample_history2_[0]);
    sample_history1_[0] = sample_history1_[1];
    sample_history1_[1] = temp_val_low;
    sample_history2_[0] = sample_history2_[1];
    sample_history2_[1] = temp_val_high;
    // The low tone sits 3 dB under the high one (23171 = 0.7071 in Q15).
    const int32_t mixed = (23171 * temp_val_low + temp_val_high * 32768 + 16384) >> 15;
    // With both tones at 16384 the mix is 27970, and amplitude 16141 brings it to 27555, which
    // fits in 16 bits.
    out[static_cast<size_t>(i)] = static_cast<int16_t>((amplitude_ * mixed + 8192) >> 14);
  }
  return num_samples;
}

}  // namespace KovraRTC
