// Delayed-decision noise-shaping quantiser. Several quantisation paths run
// side by side, each with its own dither seed, synthesis and shaping
// states; per sample every path offers its two nearest levels, scored by
// the shaped error plus lambda times the level. The weakest path is
// replaced by the best second choice, and the best path's sample from
// `delay` samples ago is committed to the shared histories (the long-term
// prediction and harmonic shaping only reach that far back, which is why
// the delay stays below the pitch lag). At the end of the frame the best
// path is committed in full and its dither seed is what the frame codes.
#include <cstddef>
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_nsq_shaping.h"
#include "media/codecs/silk/silk_tables.h"

using silk_nsq::ClampQ10;

namespace {

constexpr int kDelay = SKP_SILK_DECISION_DELAY;
// Added to the score of a path whose history differs from what was
// committed, so that it is replaced before it can win.
constexpr int64_t kDivergedPenalty = int64_t{1} << 50;

struct DelDecPath {
  int32_t sLPC_Q10[SKP_SILK_MAX_LPC_ORDER + SKP_SILK_MAX_FRAME_LENGTH / SKP_SILK_NB_SUBFR];
  int32_t sAR2_Q10[SKP_SILK_MAX_SHAPE_LPC_ORDER];
  int32_t LF_AR_Q10;
  int32_t lastShape_Q10;
  uint32_t seed;
  int seedInit;
  int64_t RD;
  // The last kDelay samples, ring indexed by sample number.
  int8_t Q[kDelay];
  int16_t Xq[kDelay];
  int32_t Res_Q10[kDelay];
  int32_t Shape_Q10[kDelay];
  uint32_t RandState[kDelay];
};

// Copies a path; of the synthesis history only the part in use.
void CopyPath(DelDecPath* dst, const DelDecPath* src, int lpcUsed) {
  std::memcpy(dst->sLPC_Q10, src->sLPC_Q10, sizeof(int32_t) * lpcUsed);
  std::memcpy(dst->sAR2_Q10, src->sAR2_Q10, sizeof(DelDecPath) - offsetof(DelDecPath, sAR2_Q10));
}

struct Candidate {
  int64_t RD;
  int32_t pulse;
  int32_t res_Q10;
  int32_t y_Q10;
  int32_t LF_AR_Q10;
  int32_t shape_Q10;
  uint32_t seed;
};

}  // namespace

void SKP_Silk_NSQ_del_dec(const SKP_Silk_encoder_state* psEncC, SKP_Silk_encoder_control* psEncCtrlC,
                          SKP_Silk_nsq_state* NSQ, const int16_t x[], int8_t q[], int LSFInterpFactor_Q2,
                          const int16_t PredCoef_Q12[2 * SKP_SILK_MAX_LPC_ORDER],
                          const int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER * SKP_SILK_NB_SUBFR],
                          const int16_t AR2_Q13[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER],
                          const int HarmShapeGain_Q14[SKP_SILK_NB_SUBFR], const int Tilt_Q14[SKP_SILK_NB_SUBFR],
                          const int32_t LF_shp_Q14[SKP_SILK_NB_SUBFR], const int32_t Gains_Q16[SKP_SILK_NB_SUBFR],
                          int Lambda_Q10, int LTP_scale_Q14) {
  (void)LSFInterpFactor_Q2;  // the synthesis history needs no re-whitening here
  const int L = psEncC->subfr_length;
  const int mem = psEncC->frame_length;
  const int order = psEncC->predictLPCOrder;
  const int shpOrder = silk_nsq::ShapingOrder(psEncC->shapingLPCOrder);
  const int sigtype = psEncCtrlC->idx.sigtype;
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[sigtype][psEncCtrlC->idx.QuantOffsetType];
  int nStates = psEncC->nStatesDelayedDecision;
  if (nStates < 1) nStates = 1;
  if (nStates > SKP_SILK_MAX_DEL_DEC_STATES) nStates = SKP_SILK_MAX_DEL_DEC_STATES;
  int32_t* res = NSQ->sLTP_Q10;
  int32_t* shp = NSQ->sLTP_shp_Q10;

  // Decision delay: at most a subframe, and short enough that the pitch
  // loop only reads committed samples.
  int delay = L < kDelay ? L : kDelay;
  if (sigtype == SKP_SILK_SIGTYPE_VOICED) {
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++)
      if (psEncCtrlC->pitchL[k] - 3 < delay) delay = psEncCtrlC->pitchL[k] - 3;
  } else if (NSQ->lagPrev > 0 && NSQ->lagPrev - 3 < delay) {
    delay = NSQ->lagPrev - 3;
  }
  if (delay < 1) delay = 1;

  DelDecPath paths[SKP_SILK_MAX_DEL_DEC_STATES];
  for (int s = 0; s < nStates; s++) {
    DelDecPath& p = paths[s];
    std::memset(&p, 0, sizeof(p));
    p.seedInit = (psEncCtrlC->idx.Seed + s) & 3;
    p.seed = static_cast<uint32_t>(p.seedInit);
    p.LF_AR_Q10 = NSQ->sLF_AR_shp_Q10;
    p.lastShape_Q10 = shp[mem - 1];
    std::memcpy(p.sLPC_Q10, NSQ->sLPC_Q10, sizeof(int32_t) * order);
    std::memcpy(p.sAR2_Q10, NSQ->sAR2_Q10, sizeof(p.sAR2_Q10));
  }

  Candidate cand[SKP_SILK_MAX_DEL_DEC_STATES][2];
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const int16_t* A_Q12 = PredCoef_Q12 + (k >> 1) * SKP_SILK_MAX_LPC_ORDER;
    const int16_t* B_Q14 = LTPCoef_Q14 + k * SKP_SILK_LTP_ORDER;
    const int16_t* AR_Q13 = AR2_Q13 + k * SKP_SILK_MAX_SHAPE_LPC_ORDER;
    const int lag = psEncCtrlC->pitchL[k];
    // Harmonic shaping also runs in unvoiced frames, on the previous lag
    // (as the prefilter's does).
    const int shpLag = sigtype == SKP_SILK_SIGTYPE_VOICED ? lag : NSQ->lagPrev;
    const int32_t gain_Q16 = Gains_Q16[k] > 0 ? Gains_Q16[k] : 1;
    const int16_t lfAr = silk_nsq::LfArQ14(LF_shp_Q14[k]), lfMa = silk_nsq::LfMaQ14(LF_shp_Q14[k]);
    if (k > 0) {
      // Each path's synthesis history restarts at the front of its buffer.
      for (int s = 0; s < nStates; s++)
        std::memmove(paths[s].sLPC_Q10, paths[s].sLPC_Q10 + L, sizeof(int32_t) * order);
    }
    for (int i = 0; i < L; i++) {
      const int t = k * L + i;
      const int n = mem + t;
      // Shared by every path: only committed history is read.
      int64_t ltp = 0;
      if (sigtype == SKP_SILK_SIGTYPE_VOICED) ltp = silk_nsq::LtpPrediction(res, n, mem, lag, B_Q14, LTP_scale_Q14);
      int64_t ltpAndHarm = ltp;
      if (shpLag > 0) ltpAndHarm -= silk_nsq::HarmonicFeedback(shp, n, shpLag, HarmShapeGain_Q14[k]);
      const int64_t x_Q10 = static_cast<int64_t>(x[t]) * 1024;
      for (int s = 0; s < nStates; s++) {
        DelDecPath& p = paths[s];
        const int32_t* past = p.sLPC_Q10 + order + i;
        const int64_t lpcPred = silk_nsq::LpcPrediction(past, A_Q12, order);
        int64_t nAR = silk_nsq::WarpedArFeedback(p.sAR2_Q10, past[-1], AR_Q13, shpOrder, psEncC->warping_Q16);
        nAR += (static_cast<int64_t>(p.LF_AR_Q10) * Tilt_Q14[k]) >> 14;
        const int64_t nLF = ((static_cast<int64_t>(p.lastShape_Q10) * lfMa) >> 14) +
                            ((static_cast<int64_t>(p.LF_AR_Q10) * lfAr) >> 14);
        const int64_t pred = lpcPred - nAR - nLF + ltpAndHarm;
        int64_t r = ((x_Q10 - pred) * 65536) / gain_Q16;
        const uint32_t seed = silk_nsq::Rand(p.seed);
        const bool flip = static_cast<int32_t>(seed) < 0;
        if (flip) r = -r;
        int64_t v = r - offset_Q10;
        if (v > 64 * 1024) v = 64 * 1024;
        if (v < -64 * 1024) v = -64 * 1024;
        r = v + offset_Q10;
        // The two levels around r: pulse*1024 + offset, pulse = floor, floor + 1.
        const int32_t p1 = static_cast<int32_t>(v >> 10);
        for (int c = 0; c < 2; c++) {
          Candidate& cd = cand[s][c];
          cd.pulse = p1 + c;
          const int64_t level = static_cast<int64_t>(cd.pulse) * 1024 + offset_Q10;
          const int64_t err = r - level;
          cd.RD = p.RD + err * err + static_cast<int64_t>(Lambda_Q10) * (level < 0 ? -level : level);
          const int64_t e = flip ? -level : level;
          cd.res_Q10 = ClampQ10(((static_cast<int64_t>(gain_Q16) * e) >> 16) + ltp);
          cd.y_Q10 = ClampQ10(static_cast<int64_t>(cd.res_Q10) + lpcPred);
          cd.LF_AR_Q10 = ClampQ10(cd.y_Q10 - nAR);
          cd.shape_Q10 = ClampQ10(cd.LF_AR_Q10 - nLF);
          cd.seed = seed + static_cast<uint32_t>(cd.pulse);
        }
        if (cand[s][1].RD < cand[s][0].RD) {
          const Candidate tmp = cand[s][0];
          cand[s][0] = cand[s][1];
          cand[s][1] = tmp;
        }
      }

      // The best second choice replaces the worst first choice.
      int minIx = 0, maxIx = 0;
      for (int s = 1; s < nStates; s++) {
        if (cand[s][1].RD < cand[minIx][1].RD) minIx = s;
        if (cand[s][0].RD > cand[maxIx][0].RD) maxIx = s;
      }
      if (nStates > 1 && cand[minIx][1].RD < cand[maxIx][0].RD) {
        CopyPath(&paths[maxIx], &paths[minIx], order + i);
        cand[maxIx][0] = cand[minIx][1];
      }

      // Commit the best path's sample from `delay` ago; paths that took
      // another way there can no longer win.
      int win = 0;
      for (int s = 1; s < nStates; s++)
        if (cand[s][0].RD < cand[win][0].RD) win = s;
      if (t >= delay) {
        const int slot = (t - delay) % kDelay;
        const uint32_t winRand = paths[win].RandState[slot];
        for (int s = 0; s < nStates; s++)
          if (paths[s].RandState[slot] != winRand) cand[s][0].RD += kDivergedPenalty;
        const DelDecPath& w = paths[win];
        q[t - delay] = w.Q[slot];
        NSQ->xq[t - delay] = w.Xq[slot];
        res[n - delay] = w.Res_Q10[slot];
        shp[n - delay] = w.Shape_Q10[slot];
      }

      // Every path takes its first choice.
      const int slot = t % kDelay;
      for (int s = 0; s < nStates; s++) {
        DelDecPath& p = paths[s];
        const Candidate& cd = cand[s][0];
        p.RD = cd.RD;
        p.seed = cd.seed;
        p.LF_AR_Q10 = cd.LF_AR_Q10;
        p.lastShape_Q10 = cd.shape_Q10;
        p.sLPC_Q10[order + i] = cd.y_Q10;
        p.Q[slot] = static_cast<int8_t>(cd.pulse);
        p.Xq[slot] = SKP_SAT16((static_cast<int64_t>(cd.y_Q10) + 512) >> 10);
        p.Res_Q10[slot] = cd.res_Q10;
        p.Shape_Q10[slot] = cd.shape_Q10;
        p.RandState[slot] = cd.seed;
      }
    }
  }

  // The winner's last samples and states.
  int win = 0;
  for (int s = 1; s < nStates; s++)
    if (paths[s].RD < paths[win].RD) win = s;
  const DelDecPath& w = paths[win];
  const int first = mem - delay < 0 ? 0 : mem - delay;
  for (int t = first; t < mem; t++) {
    const int slot = t % kDelay;
    q[t] = w.Q[slot];
    NSQ->xq[t] = w.Xq[slot];
    res[mem + t] = w.Res_Q10[slot];
    shp[mem + t] = w.Shape_Q10[slot];
  }
  psEncCtrlC->idx.Seed = w.seedInit;
  std::memcpy(NSQ->sLPC_Q10, w.sLPC_Q10 + L, sizeof(int32_t) * order);
  std::memcpy(NSQ->sAR2_Q10, w.sAR2_Q10, sizeof(NSQ->sAR2_Q10));
  NSQ->sLF_AR_shp_Q10 = w.LF_AR_Q10;
  std::memmove(res, res + mem, sizeof(int32_t) * mem);
  std::memmove(shp, shp + mem, sizeof(int32_t) * mem);
  NSQ->lagPrev = psEncCtrlC->pitchL[SKP_SILK_NB_SUBFR - 1];
}
