// Fixed-ratio converter for 16-bit samples built from the signal processing
// library's half-band and fractional resampling functions. It supports a
// fixed table of rational ratios, mono or interleaved stereo.
#pragma once

#include <cstdint>
#include <memory>

namespace KovraRTC {

// High nibble 1 mono, 2 stereo; low nibble 0 synchronous, 1 asynchronous.
enum ResamplerType {
  kResamplerSynchronous = 0x10,
  kResamplerAsynchronous = 0x11,
  kResamplerSynchronousStereo = 0x20,
  kResamplerAsynchronousStereo = 0x21,
  kResamplerInvalid = 0xff,
};

class Resampler {
 public:
  Resampler();
  Resampler(int in_freq, int out_freq, ResamplerType type);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Sets up a new conversion from scratch; -1 (and type kResamplerInvalid)
  // for a ratio outside the supported table.
  int Reset(int in_freq, int out_freq, ResamplerType type);
  // Resets only when the rates in whole kHz or the type changed.
  int ResetIfNeeded(int in_freq, int out_freq, ResamplerType type);

  // Converts one block. -1 for an asynchronous or invalid type, a length
  // that breaks the ratio's block rule, or room for fewer than the output
  // samples; out_length is set on success.
  int Push(const int16_t* samples_in, int length_in, int16_t* samples_out,
           int max_length, int& out_length);

 private:
  // Conversion steps of the supported ratios (input : output).
  enum ResamplerMode {
    kResamplerMode1To1,
    kResamplerMode1To2,
    kResamplerMode1To3,
    kResamplerMode1To4,
    kResamplerMode1To6,
    kResamplerMode1To12,
    kResamplerMode2To3,
    kResamplerMode2To11,
    kResamplerMode4To11,
    kResamplerMode8To11,
    kResamplerMode11To16,
    kResamplerMode11To32,
    kResamplerMode2To1,
    kResamplerMode3To1,
    kResamplerMode4To1,
    kResamplerMode6To1,
    kResamplerMode12To1,
    kResamplerMode3To2,
    kResamplerMode11To2,
    kResamplerMode11To4,
    kResamplerMode11To8,
  };

  // The state record of one library stage (defined with the stages).
  union StateBlock;

  void FreeState();
  int PushMono(const int16_t* samples_in, int length_in, int16_t* samples_out,
               int max_length, int& out_length);

  // Up to three stages, each with its own state.
  std::unique_ptr<StateBlock> state1_;
  std::unique_ptr<StateBlock> state2_;
  std::unique_ptr<StateBlock> state3_;

  ResamplerType my_type_;
  ResamplerMode my_mode_;
  int my_in_frequency_khz_;
  int my_out_frequency_khz_;

  std::unique_ptr<Resampler> slave_left_;
  std::unique_ptr<Resampler> slave_right_;
};

}  // namespace KovraRTC
