// Noise-shaping quantiser: the target residual is the input's own
// short-term residual, so the quantisation noise comes out shaped like the
// signal's spectral envelope (and is not amplified by the predictor); the
// long-term prediction and the reconstruction are the decoder's, sample for
// sample. Per sample: the needed excitation at unit gain, its sign
// scrambled by the seed, and a rate-weighted rounding.
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

inline int32_t ClampQ10(int64_t v) {
  const int64_t lim = int64_t{1} << 30;
  return static_cast<int32_t>(v > lim ? lim : (v < -lim ? -lim : v));
}

}  // namespace

void SKP_Silk_NSQ(const SKP_Silk_encoder_state* psEnc, SKP_Silk_nsq_state* NSQ,
                  const SKP_Silk_encoder_control* ctrl, const int16_t* x, int8_t* q) {
  const int L = psEnc->subfr_length;
  const int mem = psEnc->frame_length;
  const int order = psEnc->predictLPCOrder;
  const int sigtype = ctrl->idx.sigtype;
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[sigtype][ctrl->idx.QuantOffsetType];
  const int64_t lambda = ctrl->Lambda_Q10;
  int32_t* res = NSQ->sLTP_Q10;
  int32_t lpc[SKP_SILK_MAX_LPC_ORDER + SKP_SILK_MAX_FRAME_LENGTH];
  std::memcpy(lpc, NSQ->sLPC_Q10, sizeof(int32_t) * order);
  int16_t xin[SKP_SILK_MAX_LPC_ORDER + SKP_SILK_MAX_FRAME_LENGTH];
  std::memcpy(xin, NSQ->sX, sizeof(int16_t) * order);
  std::memcpy(xin + order, x, sizeof(int16_t) * psEnc->frame_length);
  int32_t err[SKP_SILK_MAX_LPC_ORDER + SKP_SILK_MAX_FRAME_LENGTH];
  std::memcpy(err, NSQ->sErr_Q10, sizeof(int32_t) * order);
  uint32_t seed = static_cast<uint32_t>(ctrl->idx.Seed);

  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const int16_t* A_Q12 = ctrl->PredCoef_Q12[k >> 1];
    // Noise feedback filter: the predictor expanded by the feedback factor.
    int32_t F_Q12[SKP_SILK_MAX_LPC_ORDER];
    int64_t g = ctrl->NoiseFeedback_Q16;
    for (int j = 0; j < order; j++) {
      F_Q12[j] = static_cast<int32_t>((A_Q12[j] * g) >> 16);
      g = (g * ctrl->NoiseFeedback_Q16) >> 16;
    }
    const int32_t gain_Q16 = ctrl->Gains_Q16[k] > 0 ? ctrl->Gains_Q16[k] : 1;
    for (int i = 0; i < L; i++) {
      const int t = k * L + i;
      const int n = mem + t;
      int64_t ltp = 0;
      if (sigtype == SKP_SILK_SIGTYPE_VOICED) {
        const int16_t* b = &ctrl->LTPCoef_Q14[k * SKP_SILK_LTP_ORDER];
        int64_t pred = 0;
        for (int j = 0; j < SKP_SILK_LTP_ORDER; j++) {
          const int m = n - ctrl->pitchL[k] + 2 - j;
          const int64_t h = m >= mem ? res[m] : (static_cast<int64_t>(res[m]) * ctrl->LTP_scale_Q14) >> 14;
          pred += b[j] * h;
        }
        ltp = pred >> 14;
      }
      int64_t acc = 0;
      const int32_t* past = lpc + order + t;
      for (int j = 0; j < order; j++) acc += static_cast<int64_t>(A_Q12[j]) * past[-1 - j];
      const int64_t lpcPred = acc >> 12;
      int64_t accX = 0;
      const int16_t* pastX = xin + order + t;
      for (int j = 0; j < order; j++) accX += static_cast<int32_t>(A_Q12[j]) * pastX[-1 - j];
      int64_t accE = 0;
      const int32_t* pastE = err + order + t;
      for (int j = 0; j < order; j++) accE += static_cast<int64_t>(F_Q12[j]) * pastE[-1 - j];
      const int64_t target = static_cast<int64_t>(x[t]) * 1024 - (accX >> 2) - (accE >> 12);
      // Excitation the sample needs, at unit gain (Q10).
      int64_t u = ((target - ltp) * 65536) / gain_Q16;
      seed = seed * 196314165u + 907633515u;
      const bool flip = static_cast<int32_t>(seed) < 0;
      if (flip) u = -u;
      int64_t v = u - offset_Q10;
      if (v > 64 * 1024) v = 64 * 1024;
      if (v < -64 * 1024) v = -64 * 1024;
      // Nearest level, weighed against its rate.
      int64_t q0 = v >= 0 ? v / 1024 : -((-v + 1023) / 1024);
      int64_t best = q0, bestCost = -1;
      for (int64_t c = q0; c <= q0 + 1; c++) {
        const int64_t e = v - 1024 * c;
        const int64_t cost = e * e + lambda * 1024 * (c < 0 ? -c : c);
        if (bestCost < 0 || cost < bestCost) {
          bestCost = cost;
          best = c;
        }
      }
      q[t] = static_cast<int8_t>(best);
      int32_t e = static_cast<int32_t>(best) * 1024 + offset_Q10;
      if (flip) e = -e;
      seed += static_cast<uint32_t>(static_cast<int32_t>(best));
      const int64_t r = ((static_cast<int64_t>(gain_Q16) * e) >> 16) + ltp;
      res[n] = ClampQ10(r);
      err[order + t] = ClampQ10(static_cast<int64_t>(res[n]) - target);
      const int32_t y = ClampQ10(static_cast<int64_t>(res[n]) + lpcPred);
      lpc[order + t] = y;
      NSQ->xq[t] = SKP_SAT16((static_cast<int64_t>(y) + 512) >> 10);
    }
  }
  std::memcpy(NSQ->sLPC_Q10, lpc + psEnc->frame_length, sizeof(int32_t) * order);
  std::memcpy(NSQ->sX, xin + psEnc->frame_length, sizeof(int16_t) * order);
  std::memcpy(NSQ->sErr_Q10, err + psEnc->frame_length, sizeof(int32_t) * order);
  std::memmove(res, res + psEnc->frame_length, sizeof(int32_t) * mem);
  NSQ->lagPrev = ctrl->pitchL[SKP_SILK_NB_SUBFR - 1];
}
