// HVXC encoder: 20 ms frames of 8 kHz speech into 40 bits (2000 bit/s) or
// 80 bits (4000 bit/s). Each handle owns all of its state; handles may be
// used side by side and on different threads (one thread per handle at a
// time).
#pragma once

#include <cstdint>

struct EncHvxcConfig {
  int sampleRate;
  int unused1;
  int bitRate;
  int unused2;
  int unused3;
  int scalFlag;
  int extensionFlag;
  int delayMode;     // only 0 is built; 1 is refused
  int varMode;       // only 0 is built; 1 is refused
};

struct EncHvxcHandle;
struct HvxcAnalysisTap;

EncHvxcHandle* EncHvxcOpen();
// 0, or -1 for a missing argument, a configuration this encoder does not
// build (sampling rate other than 8000, rate <= 0, variable rate, delay
// mode 1) or running out of memory. ORs the 4-bit header into *header.
int EncHvxcInit(const EncHvxcConfig* config, EncHvxcHandle* handle, unsigned char* header);
// Encodes 160 samples; writes 5 or 10 bytes and their count. 0, or -1
// before a successful EncHvxcInit or for a missing argument.
int EncHvxcFrame(EncHvxcHandle* handle, const int16_t* samples, unsigned char* out, int* numBytes);
int EncHvxcFree(EncHvxcHandle* handle);
// Training tools only: receives the analysis values of each frame.
void EncHvxcSetTap(EncHvxcHandle* handle, const HvxcAnalysisTap* tap);

// Parameters of the last frame (tests).
struct HvxcEncodedParams;
const HvxcEncodedParams* EncHvxcLastParams(const EncHvxcHandle* handle);
// Unquantised and quantised LSPs of the last frame (10 each, 0..0.5).
int EncHvxcLastLsp(const EncHvxcHandle* handle, float* unquantised, float* quantised);
