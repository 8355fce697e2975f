// Loss concealment, the glue from concealed to good frames, and comfort
// noise during loss.
#include <cstring>

#include "media/codecs/silk/silk_decoder_state.h"

namespace {

// Q14 values, 16384 being 1.0. A good frame sets both gains back to their start values, and a lost
// frame multiplies them by their decay after using them.
constexpr int32_t kHarmStart_Q14 = 15565;   // 0.95 at the first lost frame
constexpr int32_t kHarmDecay_Q14 = 14746;   // x 0.9 per further lost frame
constexpr int32_t kRandStart_Q14 = 15565;
constexpr int32_t kRandDecay_Q14 = 13107;   // x 0.8 per further lost frame
constexpr int32_t kMaxLtpSum_Q14 = 15565;   // pitch repetition never gains
constexpr int32_t kPlcChirp_Q16 = 64880;
// Share of the remaining gap closed per inactive frame: about a quarter here, so a gap of 1000
// moves the smoothed value by 249. The gain below closes only about 7%.
constexpr int32_t kCngNlsfSmooth_Q16 = 16348;
constexpr int32_t kCngGainSmooth_Q16 = 4634;
constexpr int32_t kCngSeed = 3176576;

int64_t Energy(const int16_t* x, int len) {
  int64_t e = 0;
  for (int i = 0; i < len; i++) e += static_cast<int32_t>(x[i]) * x[i];
  return e;
}

// Linear congruential step that relies on unsigned wrap-around. Callers index with the bits from
// 16 up, because the low bits of such a generator repeat with short periods.
uint32_t NextRand(uint32_t seed) { return seed * 196314165u + 907633515u; }

}  // namespace

// The unvoiced type sends a loss that comes before any good frame down the noise branch, so the
// placeholder pitch of half a frame is not used for repetition.
void SKP_Silk_PLC_Reset(SKP_Silk_decoder_state* psDec) {
  SKP_Silk_PLC_struct* p = &psDec->sPLC;
  std::memset(p, 0, sizeof(*p));
  p->pitchL = psDec->frame_length / 2;
  p->prevGain_Q16 = 65536;
  p->sigtype = SKP_SILK_SIGTYPE_UNVOICED;
  p->rand_seed = 22222;
  p->harm_gain_Q14 = kHarmStart_Q14;
  p->rand_gain_Q14 = kRandStart_Q14;
}

// Meant for good frames. It keeps the last subframe's pitch, taps and gain and the second
// coefficient set, the parameters nearest to a loss that may follow.
void SKP_Silk_PLC_update(SKP_Silk_decoder_state* psDec, const SKP_Silk_decoder_control* ctrl) {
  SKP_Silk_PLC_struct* p = &psDec->sPLC;
  p->sigtype = ctrl->sigtype;
  if (ctrl->sigtype == SKP_SILK_SIGTYPE_VOICED) {
    p->pitchL = ctrl->pitchL[SKP_SILK_NB_SUBFR - 1];
    std::memcpy(p->LTPCoef_Q14, &ctrl->LTPCoef_Q14[(SKP_SILK_NB_SUBFR - 1) * SKP_SILK_LTP_ORDER],
                sizeof(p->LTPCoef_Q14));
  } else {
    std::memset(p->LTPCoef_Q14, 0, sizeof(p->LTPCoef_Q14));
  }
  std::memcpy(p->prevLPC_Q12, ctrl->PredCoef_Q12[1], sizeof(p->prevLPC_Q12));
  p->prevGain_Q16 = ctrl->Gains_Q16[SKP_SILK_NB_SUBFR - 1];
  p->harm_gain_Q14 = kHarmStart_Q14;
  p->rand_gain_Q14 = kRandStart_Q14;
}

// Needs the previous frame's residual in the first half of sLTP_Q10. It builds an excitation in
// the second half and runs it through the stored LPC filter, whose state continues from the last
// output.
void SKP_Silk_PLC_conceal(SKP_Silk_decoder_state* psDec, int16_t* signal) {
  SKP_Silk_PLC_struct* p = &psDec->sPLC;
  const int L = psDec->frame_length;
  const int mem = psDec->frame_length;
  int32_t* res = psDec->sLTP_Q10;
  // Works on the stored coefficients in place, so the widening adds up over consecutive losses
  // until a good frame replaces them.
  SKP_Silk_bwexpander(p->prevLPC_Q12, psDec->LPC_order, kPlcChirp_Q16);

  int lag = p->pitchL;
  const int minLag = 2 * psDec->fs_kHz, maxLag = 18 * psDec->fs_kHz;
  if (lag < minLag) lag = minLag;
  if (lag > maxLag) lag = maxLag;
  int32_t taps[SKP_SILK_LTP_ORDER];
  int32_t sum = 0;
  for (int j = 0; j < SKP_SILK_LTP_ORDER; j++) sum += p->LTPCoef_Q14[j];
  const bool voiced = p->sigtype == SKP_SILK_SIGTYPE_VOICED && sum > 0;
  for (int j = 0; j < SKP_SILK_LTP_ORDER; j++) {
    // Scales all taps alike once they sum to more than 0.95. With a sum of 20000, a tap of 10000
    // becomes 10000 * 15565 / 20000 = 7782.
    taps[j] = sum > kMaxLtpSum_Q14 ? p->LTPCoef_Q14[j] * kMaxLtpSum_Q14 / sum : p->LTPCoef_Q14[j];
  }
  int32_t r_Q10[SKP_SILK_MAX_FRAME_LENGTH];
  uint32_t seed = static_cast<uint32_t>(p->rand_seed);
  for (int i = 0; i < L; i++) {
    const int n = mem + i;
    int64_t r;
    if (voiced) {
      // Repeat the last pitch period, fading.
      int64_t pred = 0;
      // The smallest lag, 2 ms, exceeds the two samples of look-ahead, so the reads stay behind n.
      // With a lag shorter than the frame they reach samples made in this loop, which then fade
      // once per period, not once per frame.
      for (int j = 0; j < SKP_SILK_LTP_ORDER; j++) pred += taps[j] * static_cast<int64_t>(res[n - lag + 2 - j]);
      r = ((pred >> 14) * p->harm_gain_Q14) >> 14;
    } else {
      // Noise drawn from the last frame's residual, fading.
      seed = NextRand(seed);
      // Picks lie in 0 .. L - 1, the history half. After a second loss that half holds concealed
      // noise, so the fades compound: 0.95, then 0.95 * 0.76.
      const int pick = static_cast<int>((seed >> 16) % static_cast<uint32_t>(L));
      r = (static_cast<int64_t>(res[pick]) * p->rand_gain_Q14) >> 14;
    }
    res[n] = static_cast<int32_t>(r);
    r_Q10[i] = res[n];
  }
  p->rand_seed = static_cast<int32_t>(seed);
  SKP_Silk_LPC_synthesis_filter(r_Q10, p->prevLPC_Q12, psDec->sLPC_Q10, signal, L, psDec->LPC_order);
  // The new residual becomes the history that the next frame predicts or draws from.
  std::memmove(res, res + L, sizeof(int32_t) * mem);
  // Both gains decay whichever branch ran, since SKP_Silk_CNG reads rand_gain_Q14 after voiced
  // losses too.
  p->harm_gain_Q14 = (p->harm_gain_Q14 * kHarmDecay_Q14) >> 14;
  p->rand_gain_Q14 = (p->rand_gain_Q14 * kRandDecay_Q14) >> 14;
}

// Each lost frame overwrites conc_energy, so the first good frame is compared with the latest
// concealed one. Only that frame can be faded, and only if it is louder.
void SKP_Silk_PLC_glue_frames(SKP_Silk_decoder_state* psDec, int16_t* signal, int lost) {
  SKP_Silk_PLC_struct* p = &psDec->sPLC;
  const int L = psDec->frame_length;
  if (lost) {
    p->conc_energy = Energy(signal, L);
    p->last_frame_lost = 1;
    return;
  }
  if (!p->last_frame_lost) return;
  p->last_frame_lost = 0;
  const int64_t e = Energy(signal, L);
  if (e <= p->conc_energy || e == 0) return;
  // Fade in from the concealed level instead of jumping to the new one.
  const int64_t ratio_Q24 = static_cast<int64_t>((static_cast<__int128>(p->conc_energy) << 24) / e);
  int64_t g_Q12 = 0;
  while ((g_Q12 + 1) * (g_Q12 + 1) <= ratio_Q24) g_Q12++;
  // g_Q12 is the amplitude ratio, the root of the energy ratio. A quarter of the energy gives
  // 2048; at L = 320 the step is 2048 / 320 = 6, and the last sample is scaled by 3962 / 4096.
  const int64_t step_Q12 = (4096 - g_Q12) / L;
  for (int i = 0; i < L; i++) {
    signal[i] = SKP_SAT16((signal[i] * g_Q12) >> 12);
    g_Q12 += step_Q12;
    if (g_Q12 > 4096) g_Q12 = 4096;
  }
}

void SKP_Silk_CNG_Reset(SKP_Silk_decoder_state* psDec) {
  SKP_Silk_CNG_struct* c = &psDec->sCNG;
  std::memset(c, 0, sizeof(*c));
  const int order = psDec->LPC_order;
  // Evenly spaced NLSFs describe a flat spectrum. For order 16 the spacing is 32768 / 17 = 1927
  // and the last value 30832.
  for (int k = 0; k < order; k++) c->smth_NLSF_Q15[k] = (k + 1) * (32768 / (order + 1));
  c->rand_seed = kCngSeed;
  c->fs_kHz = psDec->fs_kHz;
}

// Good inactive frames only train the noise model, and lost frames only play it. On a loss, call
// it after SKP_Silk_PLC_conceal, whose decayed rand_gain_Q14 sets the noise level.
void SKP_Silk_CNG(SKP_Silk_decoder_state* psDec, const SKP_Silk_decoder_control* ctrl,
                  int16_t* signal, int lost) {
  SKP_Silk_CNG_struct* c = &psDec->sCNG;
  if (c->fs_kHz != psDec->fs_kHz) SKP_Silk_CNG_Reset(psDec);
  const int order = psDec->LPC_order;
  const int L = psDec->frame_length, S = psDec->subfr_length;
  if (!lost && !psDec->vadFlag) {
    // Follow the spectrum and level of inactive frames.
    for (int k = 0; k < order; k++)
      c->smth_NLSF_Q15[k] += static_cast<int32_t>(
          (static_cast<int64_t>(psDec->prevNLSF_Q15[k] - c->smth_NLSF_Q15[k]) * kCngNlsfSmooth_Q16) >> 16);
    int best = 0;
    // The excitation and the level come from the same subframe, the one with the highest gain; the
    // first wins a tie.
    for (int k = 1; k < SKP_SILK_NB_SUBFR; k++)
      if (ctrl->Gains_Q16[k] > ctrl->Gains_Q16[best]) best = k;
    std::memcpy(c->exc_buf_Q10, &psDec->exc_Q10[best * S], sizeof(int32_t) * S);
    c->smth_Gain_Q16 += static_cast<int32_t>(
        (static_cast<int64_t>(ctrl->Gains_Q16[best] - c->smth_Gain_Q16) * kCngGainSmooth_Q16) >> 16);
  }
  // The gain stays 0 after a reset until an inactive frame has been seen, so no noise is added
  // before that. After the first loss rand_gain_Q14 is 12451, which gives (16384 - 12451) / 16384
  // = 0.24 of the smoothed level; after the second, 0.39.
  if (!lost || c->smth_Gain_Q16 <= 0) return;
  // Comfort noise grows in as the concealment fades out.
  const int64_t gain = (static_cast<int64_t>(c->smth_Gain_Q16) * (16384 - psDec->sPLC.rand_gain_Q14)) >> 14;
  int32_t exc[SKP_SILK_MAX_FRAME_LENGTH];
  uint32_t seed = static_cast<uint32_t>(c->rand_seed);
  for (int i = 0; i < L; i++) {
    seed = NextRand(seed);
    // Bounded by S, not L: exc_buf_Q10 holds a single subframe.
    const int pick = static_cast<int>((seed >> 16) % static_cast<uint32_t>(S));
    exc[i] = static_cast<int32_t>((gain * c->exc_buf_Q10[pick]) >> 16);
  }
  c->rand_seed = static_cast<int32_t>(seed);
  int16_t A_Q12[SKP_SILK_MAX_LPC_ORDER];
  SKP_Silk_NLSF2A_stable(A_Q12, c->smth_NLSF_Q15, order);
  int16_t noise[SKP_SILK_MAX_FRAME_LENGTH];
  SKP_Silk_LPC_synthesis_filter(exc, A_Q12, c->synth_state_Q10, noise, L, order);
  for (int i = 0; i < L; i++) signal[i] = SKP_SAT16(static_cast<int32_t>(signal[i]) + noise[i]);
}
