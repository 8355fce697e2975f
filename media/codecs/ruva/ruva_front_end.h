// The RUVA core encoder's input front end in fixed point: the activity
// detector (SILK's four-band detector, with the band qualities taken in
// integers) and the variable high-pass whose cut-off follows the pitch of
// voiced frames.
#pragma once

#include <cstdint>

#include "media/codecs/silk/silk_encoder_state.h"

// log2(70 Hz) in Q15: where both cut-off smoothers start.
constexpr int32_t RUVA_HP_SMTH_INIT_Q15 = 200844;

struct RUVA_VADOutput {
  int32_t speech_activity_Q8;        // 0..255
  int32_t input_quality_bands_Q15[4];
  int32_t input_tilt_Q15;
};

// Activity of one frame of L samples (a multiple of 32) on the detector
// state v (SILK's; SKP_Silk_VAD_Init starts it).
void RUVA_VAD_GetSA_Q8(SKP_Silk_VAD_state* v, const int16_t* in, int L, RUVA_VADOutput* out);

struct RUVA_HPState {
  int32_t smth1_Q15;  // log2 of the cut-off, fast smoother
  int32_t smth2_Q15;  // slow smoother, sets the cut-off
  int64_t S_Q24[2];   // biquad state
  int32_t cutoff_Hz;  // the cut-off of the last frame
};

void RUVA_HP_init(RUVA_HPState* st);

// Filters one frame of L samples at fs_kHz. After a voiced frame (prev_sigtype
// 0) with a positive lag the fast smoother moves toward the log pitch
// frequency, pulled toward 80 Hz by the lowest band's quality (Q15) and
// weighted by the speech activity (Q8); the cut-off is 2^smth2, 80..150 Hz.
void RUVA_HP_variable_cutoff_FIX(RUVA_HPState* st, const int16_t* in, int16_t* out, int L, int fs_kHz,
                                 int prev_sigtype, int prevLag, int32_t quality_band0_Q15,
                                 int32_t speech_activity_Q8);

// The biquad coefficients of a cut-off (Hz) at fs_kHz: b in Q28, a without
// its leading 1 in Q28.
void RUVA_HP_coefficients(int32_t cutoff_Hz, int fs_kHz, int32_t B_Q28[3], int32_t A_Q28[2]);
