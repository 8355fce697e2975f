// HVXC decoder: 2000 and 4000 bit/s frames back to 8 kHz speech, with
// speed (time-scale) and pitch control. Each handle owns its configuration,
// state, loss simulation and noise generator, so decoders of either rate run
// side by side and on different threads (one thread per handle at a time).
#pragma once

#include <cstdint>

struct HvxcDecoderConfig {
  int sampleRate;
  int unused1;
  int unused2;
  float bitRate;       // 2000.0 decodes the base layer only
  int unused3;
  int unused4;
  int lossRate;        // percentage of frames treated as lost (test aid)
  int delayMode;       // 1 normal delay; 0 (low delay) is refused
};

struct DecHvxcHandle;

// Largest output of one call: six blocks at the lowest speed.
constexpr int kHvxcMaxDecodedSamples = 960;
constexpr int kHvxcMaxPayloadBytes = 60;
// Above this speed factor a call is refused: the frame clock would stop
// meaning anything (one block per thousand frames).
constexpr float kHvxcMaxSpeedFactor = 1000.0f;

DecHvxcHandle* DecHvxcOpen();
// 0, or -1 for a missing argument, a mode this decoder does not build
// (variable rate, low delay) or running out of memory. A repeated call
// replaces the state (the old one is freed).
int DecHvxcInit(const HvxcDecoderConfig* config, DecHvxcHandle* handle, unsigned char header);
// Decodes one payload into 0..960 samples. -1, with no output, before Init,
// for a payload over 60 bytes or shorter than the frame needs, a speed or
// pitch factor that is not a finite number (the pitch factor also <= 0, the
// speed factor also above kHvxcMaxSpeedFactor).
int DecHvxcFrame(DecHvxcHandle* handle, const unsigned char* payload, int length, int16_t* out,
                 int* usedBits, int* numSamples, float speedFactor, float pitchFactor);
int DecHvxcFree(DecHvxcHandle* handle);

// Inspection for tests: the pitch lag of the last decoded frame, the decode
// mode, and the number of frames the loss simulation concealed.
float DecHvxcLastPitch(const DecHvxcHandle* handle);
int DecHvxcLastDecodeMode(const DecHvxcHandle* handle);
int64_t DecHvxcConcealedFrames(const DecHvxcHandle* handle);
struct HvxcDecoderState;
HvxcDecoderState* DecHvxcState(DecHvxcHandle* handle);
