// The RUVA core encoder's input front end in fixed point, in the order the
// frame encoder runs it: activity detector, then the variable high-pass.
#include "media/codecs/ruva/ruva_front_end.h"

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

namespace {

constexpr int32_t kLog2_80Hz_Q7 = 809;   // log2(80) = 6.32
constexpr int32_t kQuality06_Q15 = 19661;  // 0.6
constexpr int32_t kSmth1Coef_Q16 = 6554;   // 0.1
constexpr int32_t kSmth2Coef_Q16 = 983;    // 0.015
constexpr int32_t kMaxDelta_Q7 = 51;       // 0.4 octave per frame
constexpr int32_t kMinCutoffHz = 80;
constexpr int32_t kMaxCutoffHz = 150;
// 0.25 x 10 log10(2) in Q16 x 2^-2 (Q7 log to Q5 sigmoid argument).
constexpr int32_t kLog2ToQualityArg_Q16 = 12330;
constexpr int32_t kQualityMidpoint_Q5 = 80;  // 2.5: quality 0.5 at 10 dB

}  // namespace

void RUVA_VAD_GetSA_Q8(SKP_Silk_VAD_state* v, const int16_t* in, int L, RUVA_VADOutput* out) {
  SKP_Silk_VAD_GetSA_Q8(v, in, L, &out->speech_activity_Q8, &out->input_tilt_Q15);
  // Band quality: sigmoid of 0.25 x (smoothed ratio in dB - 10), the ratio
  // taken as log2 in Q7.
  for (int b = 0; b < 4; b++) {
    const int32_t snr_Q7 = SKP_Silk_lin2log(v->nrg_ratio_smth_Q8[b]) - (8 << 7);
    const int32_t arg_Q5 = SKP_SMULWB(snr_Q7, kLog2ToQualityArg_Q16) - kQualityMidpoint_Q5;
    out->input_quality_bands_Q15[b] = SKP_Silk_sigm_Q15(arg_Q5);
  }
}

void RUVA_HP_init(RUVA_HPState* st) {
  st->smth1_Q15 = RUVA_HP_SMTH_INIT_Q15;
  st->smth2_Q15 = RUVA_HP_SMTH_INIT_Q15;
  st->S_Q24[0] = st->S_Q24[1] = 0;
  st->cutoff_Hz = kMinCutoffHz;
}

void RUVA_HP_coefficients(int32_t cutoff_Hz, int fs_kHz, int32_t B_Q28[3], int32_t A_Q28[2]) {
  // Fc = 0.45 x 2 pi x cut-off / fs (Q19), r = 1 - 0.92 Fc (Q28).
  const int32_t Fc_Q19 = 1482 * cutoff_Hz / fs_kHz;
  const int32_t r_Q28 = (1 << 28) - 471 * Fc_Q19;
  B_Q28[0] = r_Q28;
  B_Q28[1] = -2 * r_Q28;
  B_Q28[2] = r_Q28;
  // a1 = -2 r (1 - Fc^2 / 2) = r (Fc^2 - 2), a2 = r^2; products in Q22.
  const int32_t r_Q22 = r_Q28 >> 6;
  A_Q28[0] = SKP_SMULWW(r_Q22, SKP_SMULWW(Fc_Q19, Fc_Q19) - (1 << 23));
  A_Q28[1] = SKP_SMULWW(r_Q22, r_Q22);
}

void RUVA_HP_variable_cutoff_FIX(RUVA_HPState* st, const int16_t* in, int16_t* out, int L, int fs_kHz,
                                 int prev_sigtype, int prevLag, int32_t quality_band0_Q15,
                                 int32_t speech_activity_Q8) {
  if (prev_sigtype == SKP_SILK_SIGTYPE_VOICED && prevLag > 0) {
    // Log2 of the previous frame's pitch frequency, in Q7.
    const int32_t pitch_Hz_Q16 =
        static_cast<int32_t>((static_cast<int64_t>(fs_kHz) * 1000 * 65536) / prevLag);
    int32_t pitch_log_Q7 = SKP_Silk_lin2log(pitch_Hz_Q16) - (16 << 7);
    // Poor low-band quality (noise, hum) pulls the cut-off up, good quality
    // toward 80 Hz.
    const int32_t q = quality_band0_Q15;
    const int32_t q2_Q15 = static_cast<int32_t>((static_cast<int64_t>(q) * q) >> 15);
    pitch_log_Q7 -= static_cast<int32_t>((static_cast<int64_t>(q2_Q15) * (pitch_log_Q7 - kLog2_80Hz_Q7)) >> 15);
    pitch_log_Q7 += (kQuality06_Q15 - q) >> 9;
    int32_t delta_Q7 = pitch_log_Q7 - (st->smth1_Q15 >> 8);
    if (delta_Q7 < 0) delta_Q7 *= 3;  // down faster than up
    if (delta_Q7 > kMaxDelta_Q7) delta_Q7 = kMaxDelta_Q7;
    if (delta_Q7 < -kMaxDelta_Q7) delta_Q7 = -kMaxDelta_Q7;
    // Activity (Q8) x delta (Q7) is Q15.
    st->smth1_Q15 = SKP_SMLAWB(st->smth1_Q15, speech_activity_Q8 * delta_Q7, kSmth1Coef_Q16);
  }
  st->smth2_Q15 = SKP_SMLAWB(st->smth2_Q15, st->smth1_Q15 - st->smth2_Q15, kSmth2Coef_Q16);
  int32_t cutoff_Hz = SKP_Silk_log2lin(st->smth2_Q15 >> 8);
  if (cutoff_Hz < kMinCutoffHz) cutoff_Hz = kMinCutoffHz;
  if (cutoff_Hz > kMaxCutoffHz) cutoff_Hz = kMaxCutoffHz;
  st->cutoff_Hz = cutoff_Hz;
  int32_t B_Q28[3], A_Q28[2];
  RUVA_HP_coefficients(cutoff_Hz, fs_kHz, B_Q28, A_Q28);
  SKP_Silk_biquad_alt(in, B_Q28, A_Q28, st->S_Q24, out, L);
}
