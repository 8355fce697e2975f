// Digital part of an automatic gain control instance: a level-dependent gain
// from a 32-entry compressor table, a gate in the absence of speech, a
// limiter, a hold-on cap for the first 5 s, and the small energy VAD used on
// the microphone, near-end and far-end signals.
#pragma once

#include <cstdint>

namespace KovraRTC {

struct AgcVadState {
  int32_t downState[8];
  int16_t HPstate;
  int16_t counter;       // saturates at 250
  int16_t logRatio;      // Q10, -2048..2048
  int16_t meanLongTerm;  // Q10
  int32_t varianceLongTerm;  // Q8
  int16_t stdLongTerm;   // Q10
  int16_t meanShortTerm;  // Q10
  int32_t varianceShortTerm;  // Q8
  int16_t stdShortTerm;  // Q10
};

struct DigitalAgcState {
  int32_t capacitorSlow;
  int32_t capacitorFast;
  int32_t gain;  // Q16, 65536 = 0 dB
  int32_t gainTable[32];  // Q16
  int16_t gatePrevious;
  int16_t agcMode;
  AgcVadState vadNearend;
  AgcVadState vadFarend;
  uint32_t frameCounter;  // 10 ms blocks since initialisation
};

int32_t KovraRtcAgc_InitDigital(DigitalAgcState* stt, int16_t agc_mode);
void KovraRtcAgc_InitVad(AgcVadState* state);
// count is 80 (8 kHz) or 160 (one 10 ms block); returns the log ratio.
int16_t KovraRtcAgc_ProcessVad(AgcVadState* state, const int16_t* in, int16_t count);
int32_t KovraRtcAgc_AddFarendToDigital(DigitalAgcState* stt, const int16_t* in_far,
                                       int16_t count);
// 0, or -1 when the derived gain range does not fit the table.
int32_t KovraRtcAgc_CalculateGainTable(int32_t* gain_table, int16_t compress_gain_db,
                                       int16_t target_level_dbfs, uint8_t limiter_enable,
                                       int16_t analog_target);
// One 10 ms block; the upper band (32 and 48 kHz) is copied, not gained.
// 0, or -1 for an unsupported rate.
int32_t KovraRtcAgc_ProcessDigital(DigitalAgcState* stt, const int16_t* in_near,
                                   const int16_t* in_near_h, int16_t* out, int16_t* out_h,
                                   uint32_t fs, int16_t low_level_signal, int ignored);

}  // namespace KovraRTC
