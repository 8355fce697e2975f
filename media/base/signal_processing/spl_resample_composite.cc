// Composite resamplers for 10 ms frames: a by-2 stage, a fractional kernel
// and a by-2 stage, with the intermediate signals in the caller's scratch
// area. In front of each fractional stage the last 8 intermediate values of
// the previous call are placed, and this call's last 8 are kept for the
// next. The kernels write their output from the start of the scratch area,
// behind the inputs they still have to read.
#include <string.h>

#include "media/base/signal_processing/signal_processing.h"

namespace {

const size_t kHistoryBytes = 8 * sizeof(int32_t);

// Puts the kept history in front of the new values at `in`, and keeps the
// last 8 of the `count` values (history included) for the next call.
inline void SwapHistory(int32_t* in, int count, int32_t* history) {
  memcpy(in, history, kHistoryBytes);
  memcpy(history, in + count - 8, kHistoryBytes);
}

}  // namespace

// 48 kHz -> 16 kHz: low-pass at 48, 3:2 to 32, halve.
void KovraRtcSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State48khzTo16khz* state,
                                      int32_t* tmpmem) {
  KovraRtcSpl_LPBy2ShortToInt(in, 480, tmpmem + 16, state->S_48_48);
  SwapHistory(tmpmem + 8, 488, state->S_48_32);
  KovraRtcSpl_Resample48khzTo32khz(tmpmem + 8, tmpmem, 160);
  KovraRtcSpl_DownBy2IntToShort(tmpmem, 320, out, state->S_32_16);
}

void KovraRtcSpl_ResetResample48khzTo16khz(
    KovraRtcSpl_State48khzTo16khz* state) {
  memset(state, 0, sizeof(*state));
}

// 16 kHz -> 48 kHz: double to 32, 4:3 to 24, double.
void KovraRtcSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State16khzTo48khz* state,
                                      int32_t* tmpmem) {
  KovraRtcSpl_UpBy2ShortToInt(in, 160, tmpmem + 16, state->S_16_32);
  SwapHistory(tmpmem + 8, 328, state->S_32_24);
  KovraRtcSpl_Resample32khzTo24khz(tmpmem + 8, tmpmem, 80);
  KovraRtcSpl_UpBy2IntToShort(tmpmem, 240, out, state->S_24_48);
}

void KovraRtcSpl_ResetResample16khzTo48khz(
    KovraRtcSpl_State16khzTo48khz* state) {
  memset(state, 0, sizeof(*state));
}

// 48 kHz -> 8 kHz: halve to 24, low-pass, 3:2 to 16, halve.
void KovraRtcSpl_Resample48khzTo8khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State48khzTo8khz* state,
                                     int32_t* tmpmem) {
  KovraRtcSpl_DownBy2ShortToInt(in, 480, tmpmem + 256, state->S_48_24);
  KovraRtcSpl_LPBy2IntToInt(tmpmem + 256, 240, tmpmem + 16, state->S_24_24);
  SwapHistory(tmpmem + 8, 248, state->S_24_16);
  KovraRtcSpl_Resample48khzTo32khz(tmpmem + 8, tmpmem, 80);
  KovraRtcSpl_DownBy2IntToShort(tmpmem, 160, out, state->S_16_8);
}

void KovraRtcSpl_ResetResample48khzTo8khz(KovraRtcSpl_State48khzTo8khz* state) {
  memset(state, 0, sizeof(*state));
}

// 8 kHz -> 48 kHz: double to 16, 4:3 to 12, double to 24, double.
void KovraRtcSpl_Resample8khzTo48khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State8khzTo48khz* state,
                                     int32_t* tmpmem) {
  KovraRtcSpl_UpBy2ShortToInt(in, 80, tmpmem + 16, state->S_8_16);
  SwapHistory(tmpmem + 8, 168, state->S_16_12);
  KovraRtcSpl_Resample32khzTo24khz(tmpmem + 8, tmpmem, 40);
  KovraRtcSpl_UpBy2IntToInt(tmpmem, 120, tmpmem + 184, state->S_12_24);
  KovraRtcSpl_UpBy2IntToShort(tmpmem + 184, 240, out, state->S_24_48);
}

void KovraRtcSpl_ResetResample8khzTo48khz(KovraRtcSpl_State8khzTo48khz* state) {
  memset(state, 0, sizeof(*state));
}

// 22 kHz (220 samples per 10 ms, the rate called 22.05 kHz) -> 16 kHz in 5
// blocks of 44 -> 32: double to 44, 11:8 to 32,
// halve.
void KovraRtcSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State22khzTo16khz* state,
                                      int32_t* tmpmem) {
  for (int k = 0; k < 5; ++k) {
    KovraRtcSpl_UpBy2ShortToInt(in + 44 * k, 44, tmpmem + 16, state->S_22_44);
    SwapHistory(tmpmem + 8, 96, state->S_44_32);
    KovraRtcSpl_Resample44khzTo32khz(tmpmem + 8, tmpmem, 8);
    KovraRtcSpl_DownBy2IntToShort(tmpmem, 64, out + 32 * k, state->S_32_16);
  }
}

void KovraRtcSpl_ResetResample22khzTo16khz(
    KovraRtcSpl_State22khzTo16khz* state) {
  memset(state, 0, sizeof(*state));
}

// 16 kHz -> 22 kHz in 4 blocks of 40 -> 55: double to 32, 16:11 straight
// to int16.
void KovraRtcSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State16khzTo22khz* state,
                                      int32_t* tmpmem) {
  for (int k = 0; k < 4; ++k) {
    KovraRtcSpl_UpBy2ShortToInt(in + 40 * k, 40, tmpmem + 8, state->S_16_32);
    SwapHistory(tmpmem, 88, state->S_32_22);
    KovraRtcSpl_32khzTo22khzIntToShort(tmpmem, out + 55 * k, 5);
  }
}

void KovraRtcSpl_ResetResample16khzTo22khz(
    KovraRtcSpl_State16khzTo22khz* state) {
  memset(state, 0, sizeof(*state));
}

// 22 kHz -> 8 kHz in 2 blocks of 110 -> 40: low-pass, 11:8 to 16, halve.
void KovraRtcSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State22khzTo8khz* state,
                                     int32_t* tmpmem) {
  for (int k = 0; k < 2; ++k) {
    KovraRtcSpl_LPBy2ShortToInt(in + 110 * k, 110, tmpmem + 16, state->S_22_22);
    SwapHistory(tmpmem + 8, 118, state->S_22_16);
    KovraRtcSpl_Resample44khzTo32khz(tmpmem + 8, tmpmem, 10);
    KovraRtcSpl_DownBy2IntToShort(tmpmem, 80, out + 40 * k, state->S_16_8);
  }
}

void KovraRtcSpl_ResetResample22khzTo8khz(KovraRtcSpl_State22khzTo8khz* state) {
  memset(state, 0, sizeof(*state));
}

// 8 kHz -> 22 kHz in 2 blocks of 40 -> 110: double to 16, 16:11 to
// 11, double. The 98-value scratch area is tight: the first output block
// of the kernel ends on its first input, which the kernel has read by then.
void KovraRtcSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State8khzTo22khz* state,
                                     int32_t* tmpmem) {
  for (int k = 0; k < 2; ++k) {
    KovraRtcSpl_UpBy2ShortToInt(in + 40 * k, 40, tmpmem + 18, state->S_8_16);
    SwapHistory(tmpmem + 10, 88, state->S_16_11);
    KovraRtcSpl_32khzTo22khzIntToInt(tmpmem + 10, tmpmem, 5);
    KovraRtcSpl_UpBy2IntToShort(tmpmem, 55, out + 110 * k, state->S_11_22);
  }
}

void KovraRtcSpl_ResetResample8khzTo22khz(KovraRtcSpl_State8khzTo22khz* state) {
  memset(state, 0, sizeof(*state));
}
