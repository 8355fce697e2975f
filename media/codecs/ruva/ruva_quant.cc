// Fixed-point NLSF and LTP gain searches of the RUVA core encoder.
#include "media/codecs/ruva/ruva_quant.h"

#include <cstring>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

constexpr int kMaxSurvivors = 16;
constexpr int kMaxNlsfOrder = 16;

inline int32_t SatAddPos(int64_t a, int64_t b) {
  // Only the upper end is limited, so both terms are expected to be non-negative.
  const int64_t s = a + b;
  return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

// Weighted squared difference of two Q15 vectors, Q20.
int32_t WeightedSqErr(const int32_t* a_Q15, const int16_t* b_Q15, const int32_t* w_Q6, int order) {
  // Squared Q15 differences times Q6 weights, shifted by 16, give Q20: a difference of 1024 with
  // weight 64 adds 1048576 x 64 / 65536 = 1024. The multiply uses the low 16 bits of the weight as
  // a signed value, so weights must stay below 32768.
  int64_t sum = 0;
  for (int i = 0; i < order; i++) {
    int32_t d = a_Q15[i] - b_Q15[i];
    if (d > 46340) d = 46340;  // keeps d^2 in 32 bits
    if (d < -46340) d = -46340;
    sum += SKP_SMULWB(d * d, w_Q6[i]);
  }
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

}  // namespace

void RUVA_NLSF_VQ_sum_error_FIX(int32_t* err_Q20, const int32_t* in_Q15, const int32_t* w_Q6,
                                const int16_t* pCB_Q15, int nVectors, int order) {
  for (int m = 0; m < nVectors; m++) err_Q20[m] = WeightedSqErr(in_Q15, pCB_Q15 + m * order, w_Q6, order);
}

void RUVA_NLSF_VQ_rate_distortion_FIX(int32_t* pRD_Q20, const SKP_Silk_NLSF_CBS* stage,
                                      const int32_t* in_Q15, const int32_t* w_Q6,
                                      const int32_t* rate_acc_Q5, int mu_Q15, int nCandidates,
                                      int order) {
  const int M = stage->nVectors;
  for (int n = 0; n < nCandidates; n++) {
    // Fills row n of the result, one value per codebook vector, so pRD_Q20 needs nCandidates x M
    // entries.
    RUVA_NLSF_VQ_sum_error_FIX(&pRD_Q20[n * M], &in_Q15[n * order], w_Q6, stage->CB_NLSF_Q15, M, order);
    for (int m = 0; m < M; m++) {
      // Q15 times Q5 matches the Q20 error. With mu 33, a vector rate of 64 and 96 spent in
      // earlier stages, 5280 is added.
      const int64_t rate = static_cast<int64_t>(mu_Q15) * (stage->Rates_Q5[m] + rate_acc_Q5[n]);
      pRD_Q20[n * M + m] = SatAddPos(pRD_Q20[n * M + m], rate);
    }
  }
}

// Searches the stages as a tree: each surviving path is combined with each vector of the next
// stage, and the cheapest combinations live on with their residual, rate and path. NLSF_Q15 is the
// target on entry and the quantised vector on return.
void RUVA_NLSF_MSVQ_encode_FIX(int* NLSFIndices, int32_t* NLSF_Q15, const SKP_Silk_NLSF_CB_struct* cb,
                               const int32_t* NLSF_q_prev_Q15, const int32_t* w_Q6, int NLSF_mu_Q15,
                               int NLSF_mu_fluc_red_Q16, int survivors, int order, int deactivate_fluc_red) {
  // The limits keep the candidate count within the stack arrays and leave at least one path.
  if (survivors > kMaxSurvivors) survivors = kMaxSurvivors;
  if (survivors < 1) survivors = 1;
  int32_t res[kMaxSurvivors * kMaxNlsfOrder], rate[kMaxSurvivors], rd[kMaxSurvivors];
  int path[kMaxSurvivors][SKP_SILK_MAX_NLSF_STAGES];
  // The search begins with one candidate whose residual is the whole input and whose path is
  // empty.
  int nCands = 1;
  std::memcpy(res, NLSF_Q15, sizeof(int32_t) * order);
  rate[0] = 0;
  rd[0] = 0;
  // All (candidate, vector) values of a stage, on the stack; the SILK
  // stages hold at most 128 vectors.
  int32_t all[kMaxSurvivors * 128];

  for (int s = 0; s < cb->nStages; s++) {
    const SKP_Silk_NLSF_CBS* st = &cb->CBStages[s];
    const int M = st->nVectors < 128 ? st->nVectors : 128;
    SKP_Silk_NLSF_CBS view = *st;
    view.nVectors = M;
    RUVA_NLSF_VQ_rate_distortion_FIX(all, &view, res, w_Q6, rate, NLSF_mu_Q15, nCands, order);
    // The smallest values, ascending (first found first among equals).
    const int total = nCands * M;
    const int keep = survivors < total ? survivors : total;
    int32_t bestRd[kMaxSurvivors];
    int bestIx[kMaxSurvivors] = {0};
    for (int i = 0; i < kMaxSurvivors; i++) bestRd[i] = INT32_MAX;
    int nBest = 0;
    for (int i = 0; i < total; i++) {
      const int32_t v = all[i];
      // Insertion into a short sorted list: once it is full, a value no better than the last entry
      // is skipped, otherwise the last entry is dropped. The strict comparison while shifting
      // keeps equal values in order of discovery.
      if (nBest == keep && v >= bestRd[nBest - 1]) continue;
      int pos = nBest < keep ? nBest++ : keep - 1;
      while (pos > 0 && bestRd[pos - 1] > v) {
        bestRd[pos] = bestRd[pos - 1];
        bestIx[pos] = bestIx[pos - 1];
        pos--;
      }
      bestRd[pos] = v;
      bestIx[pos] = i;
    }
    // Drop survivors far behind the best, keeping at least half of them.
    int n = nBest;
    // The bound keeps bestRd[0] times up to 16 survivors within 32 bits. With a best value of 1000
    // and 16 survivors the limit is 1000 + 1600 = 2600, and at least 8 entries stay if that many
    // were found.
    if (bestRd[0] < (INT32_MAX >> 4)) {
      const int32_t limit = bestRd[0] + SKP_SMULWB(bestRd[0] * survivors, 6554);
      const int minKeep = survivors >> 1 > 1 ? survivors >> 1 : 1;
      while (n > minKeep && bestRd[n - 1] > limit) n--;
    }
    // New state is built aside because several survivors can descend from the same parent, whose
    // residual and path must stay intact until all are done.
    int32_t nres[kMaxSurvivors * kMaxNlsfOrder], nrate[kMaxSurvivors];
    int npath[kMaxSurvivors][SKP_SILK_MAX_NLSF_STAGES];
    for (int k = 0; k < n; k++) {
      // Undoes the row layout of the table: with 32 vectors per stage, entry 70 is candidate 2
      // with vector 6.
      const int c = bestIx[k] / M, j = bestIx[k] % M;
      const int16_t* v = st->CB_NLSF_Q15 + j * order;
      for (int i = 0; i < order; i++) nres[k * order + i] = res[c * order + i] - v[i];
      nrate[k] = rate[c] + st->Rates_Q5[j];
      for (int t = 0; t < s; t++) npath[k][t] = path[c][t];
      npath[k][s] = j;
    }
    std::memcpy(res, nres, sizeof(int32_t) * n * order);
    std::memcpy(rate, nrate, sizeof(int32_t) * n);
    std::memcpy(rd, bestRd, sizeof(int32_t) * n);
    std::memcpy(path, npath, sizeof(path[0]) * n);
    nCands = n;
  }

  // Candidates are sorted by rate-distortion, so entry 0 is the answer when fluctuation reduction
  // is off.
  int best = 0;
  if (!deactivate_fluc_red) {
    int32_t bestScore = INT32_MAX;
    for (int c = 0; c < nCands; c++) {
      int32_t q[kMaxNlsfOrder];
      SKP_Silk_NLSF_MSVQ_decode(q, cb, path[c], order);
      int64_t se = 0;
      for (int i = 0; i < order; i++) {
        int32_t d = q[i] - NLSF_q_prev_Q15[i];
        if (d > 46340) d = 46340;
        if (d < -46340) d = -46340;
        se += SKP_SMULWB(d * d, w_Q6[i]);
      }
      const int32_t se_Q20 = se > INT32_MAX ? INT32_MAX : static_cast<int32_t>(se);
      // Distance to the previous quantised vector is added as a penalty: a squared error of 100000
      // with factor 3277 adds 5000. A costlier path can thus win if it changes less from frame to
      // frame.
      int64_t score = static_cast<int64_t>(SKP_SMULWB(se_Q20, NLSF_mu_fluc_red_Q16)) + rd[c];
      if (score < 0 || score > INT32_MAX) score = INT32_MAX;  // an overflowed sum counts as the largest
      if (score < bestScore) {
        bestScore = static_cast<int32_t>(score);
        best = c;
      }
    }
  }
  for (int s = 0; s < cb->nStages; s++) NLSFIndices[s] = path[best][s];
  SKP_Silk_NLSF_MSVQ_decode(NLSF_Q15, cb, NLSFIndices, order);
}

void RUVA_VQ_WMat_EC_FIX(int* ind, int32_t* rate_dist_Q14, const int16_t* in_Q14, const int32_t* W_Q18,
                         const int16_t (*cb_Q14)[5], const int16_t* cl_Q6, int mu_Q8, int L) {
  *rate_dist_Q14 = INT32_MAX;
  *ind = 0;
  for (int k = 0; k < L; k++) {
    int32_t e[5];
    // Error terms are Q14: times a Q18 weight and shifted by 16 they give Q16, and times the error
    // again Q14, the scale of the Q8 x Q6 rate term.
    for (int i = 0; i < 5; i++) e[i] = in_Q14[i] - cb_Q14[k][i];
    // e'We from the upper triangle, off-diagonal terms doubled.
    int64_t sum_Q14 = static_cast<int64_t>(mu_Q8) * cl_Q6[k];
    for (int i = 0; i < 5; i++) {
      int64_t row_Q16 = 0;
      for (int j = i + 1; j < 5; j++) row_Q16 += (static_cast<int64_t>(W_Q18[i * 5 + j]) * e[j]) >> 16;
      row_Q16 *= 2;
      row_Q16 += (static_cast<int64_t>(W_Q18[i * 5 + i]) * e[i]) >> 16;
      sum_Q14 += (row_Q16 * e[i]) >> 16;
    }
    const int32_t v = sum_Q14 > INT32_MAX ? INT32_MAX : (sum_Q14 < 0 ? 0 : static_cast<int32_t>(sum_Q14));
    // Strictly smaller, so the first of equal entries wins, and index 0 stands if each value
    // saturates.
    if (v < *rate_dist_Q14) {
      *rate_dist_Q14 = v;
      *ind = k;
    }
  }
}

// One codebook must serve all four subframes, so each is tried on the whole frame and the lowest
// total wins. B_Q14 is the target for each trial and is replaced by the chosen vectors only after
// the search.
void RUVA_quant_LTP_gains_FIX(int16_t B_Q14[20], int cbk_index[4], int* periodicity_index,
                              const int32_t W_Q18[100], int mu_Q8, int lowComplexity) {
  static const int16_t (*const kCodebooks[3])[5] = {SKP_Silk_LTP_gain_vq_0_Q14, SKP_Silk_LTP_gain_vq_1_Q14,
                                                    SKP_Silk_LTP_gain_vq_2_Q14};
  static const int16_t* const kLengths[3] = {SKP_Silk_LTP_gain_BITS_Q6_0, SKP_Silk_LTP_gain_BITS_Q6_1,
                                             SKP_Silk_LTP_gain_BITS_Q6_2};
  static const int kSizes[3] = {10, 20, 40};
  int32_t min_rate_dist = INT32_MAX;
  *periodicity_index = 0;
  for (int c = 0; c < SKP_SILK_NB_SUBFR; c++) cbk_index[c] = 0;
  for (int k = 0; k < 3; k++) {
    int idx[4];
    int32_t rate_dist = 0;
    for (int j = 0; j < SKP_SILK_NB_SUBFR; j++) {
      int32_t rd;
      RUVA_VQ_WMat_EC_FIX(&idx[j], &rd, &B_Q14[j * 5], &W_Q18[j * 25], kCodebooks[k], kLengths[k], mu_Q8,
                          kSizes[k]);
      rate_dist = SatAddPos(rate_dist, rd);
    }
    // Staying one below the starting minimum lets the first codebook be recorded even when its
    // total saturates.
    if (rate_dist > INT32_MAX - 1) rate_dist = INT32_MAX - 1;
    if (rate_dist < min_rate_dist) {
      min_rate_dist = rate_dist;
      std::memcpy(cbk_index, idx, sizeof(idx));
      *periodicity_index = k;
    }
    // Comes after the update, so the codebook that ends the search early has already been compared
    // and recorded.
    if (lowComplexity && rate_dist < RUVA_LTP_gain_middle_avg_RD_Q14) break;
  }
  for (int j = 0; j < SKP_SILK_NB_SUBFR; j++)
    std::memcpy(&B_Q14[j * 5], kCodebooks[*periodicity_index][cbk_index[j]], sizeof(int16_t) * 5);
}
