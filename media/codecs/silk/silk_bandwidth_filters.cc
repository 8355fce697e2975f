// The encoder's bandwidth-switching helpers: the transition low-pass that
// narrows (or widens) the band over 128 (256) frames while the internal rate
// switches, and the detector of content above 8 kHz.
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_filter_tables.h"

namespace {

// Second-order section, b and a (without its leading 1) in Q13, transposed
// direct form with a Q13 state.
void Biquad_Q13(const int16_t* in, const int16_t* B, const int16_t* A, int32_t* S, int16_t* out, int len) {
  for (int k = 0; k < len; k++) {
    const int64_t x = in[k];
    const int64_t y_Q13 = S[0] + B[0] * x;
    S[0] = SKP_SAT32(S[1] + B[1] * x - ((A[0] * y_Q13) >> 13));
    S[1] = SKP_SAT32(B[2] * x - ((A[1] * y_Q13) >> 13));
    out[k] = SKP_SAT16((y_Q13 + 4096) >> 13);
  }
}

}  // namespace

void SKP_Silk_LP_variable_cutoff(SKP_Silk_encoder_state* psEnc, int16_t* out, const int16_t* in, int len) {
  if (psEnc->transition_frame_no == 0) {
    if (out != in)
      for (int i = 0; i < len; i++) out[i] = in[i];
    return;
  }
  int32_t factor_Q16;
  if (psEnc->transition_mode == 0) {
    factor_Q16 = psEnc->transition_frame_no < 128 ? psEnc->transition_frame_no << 11 : 4 << 16;
    if (psEnc->transition_frame_no < 128) psEnc->transition_frame_no++;
  } else {
    factor_Q16 = psEnc->transition_frame_no < 256 ? (256 - psEnc->transition_frame_no) << 10 : 0;
    if (psEnc->transition_frame_no < 256) psEnc->transition_frame_no++;
  }
  // Taps between two rows: from the lower row up to a factor of 0.5, from
  // the upper row down above it.
  int ind = factor_Q16 >> 16;
  const int32_t frac = factor_Q16 & 0xFFFF;
  int32_t B[3], A[2];
  if (ind >= 4) {
    for (int k = 0; k < 3; k++) B[k] = SKP_Silk_Transition_LP_B_Q28[4][k];
    for (int k = 0; k < 2; k++) A[k] = SKP_Silk_Transition_LP_A_Q28[4][k];
  } else {
    for (int k = 0; k < 3; k++) {
      const int64_t lo = SKP_Silk_Transition_LP_B_Q28[ind][k], hi = SKP_Silk_Transition_LP_B_Q28[ind + 1][k];
      B[k] = static_cast<int32_t>(frac < 32768 ? lo + (((hi - lo) * frac) >> 16) : hi + (((hi - lo) * (frac - 65536)) >> 16));
    }
    for (int k = 0; k < 2; k++) {
      const int64_t lo = SKP_Silk_Transition_LP_A_Q28[ind][k], hi = SKP_Silk_Transition_LP_A_Q28[ind + 1][k];
      A[k] = static_cast<int32_t>(frac < 32768 ? lo + (((hi - lo) * frac) >> 16) : hi + (((hi - lo) * (frac - 65536)) >> 16));
    }
  }
  SKP_Silk_biquad_alt(in, B, A, psEnc->In_LP_State, out, len);
}

void SKP_Silk_detect_SWB_input(SKP_Silk_encoder_state* psEnc, const int16_t* in, int n) {
  int16_t hp[480];
  while (n > 0) {
    const int len = n < 480 ? n : 480;
    Biquad_Q13(in, SKP_Silk_SWB_detect_B_HP_Q13[0], SKP_Silk_SWB_detect_A_HP_Q13[0], psEnc->swb_hp_state[0], hp, len);
    for (int s = 1; s < 3; s++)
      Biquad_Q13(hp, SKP_Silk_SWB_detect_B_HP_Q13[s], SKP_Silk_SWB_detect_A_HP_Q13[s], psEnc->swb_hp_state[s], hp, len);
    int32_t energy;
    int shift;
    SKP_Silk_sum_sqr_shift(&energy, &shift, hp, len);
    if (energy > ((10 * len) >> shift)) {
      psEnc->ConsecSmplsAboveThres += len;
      if (psEnc->ConsecSmplsAboveThres > 7200) psEnc->SWB_detected = 1;
    } else {
      psEnc->ConsecSmplsAboveThres -= len;
      if (psEnc->ConsecSmplsAboveThres < 0) psEnc->ConsecSmplsAboveThres = 0;
    }
    in += len;
    n -= len;
  }
  if (psEnc->ActiveSpeech_ms > 15000 && !psEnc->SWB_detected) psEnc->WB_detected = 1;
}
