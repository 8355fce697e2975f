// The RUVA core's fixed-point NLSF and LTP gain searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "media/codecs/ruva/ruva_highband.h"
#include "media/codecs/ruva/ruva_quant.h"
#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

struct CodebookCase {
  int fs_kHz;
  int sigtype;
};

class RuvaNlsfSearchTest : public ::testing::TestWithParam<CodebookCase> {};

// The fixed-point survivor search against the float search on the same
// codebook: a vector that some codebook path decodes to is searched for with
// the rate left out, by both. The fixed-point search must return the float
// search's path (or, at a near tie that rounding may flip, one whose weighted
// error is as small), so it loses nothing to its Q formats whatever the
// codebook holds; the result is always the decoding of the returned indices.
// The random path itself may be pruned early by both (a later stage can undo
// an early stage's second best), so recall is only required to match the
// float search's and to stay above a floor: on the trained books the float
// search with 16 survivors finds 77 % (order 10, unvoiced) to 94 % of 200
// random paths, a greedy one (a single survivor) 46 to 67 %.
TEST_P(RuvaNlsfSearchTest, FindsCodebookVectorsAsTheFloatSearchDoes) {
  const CodebookCase c = GetParam();
  const int order = c.fs_kHz == 8 ? 10 : 16;
  const SKP_Silk_NLSF_CB_struct* cb = SKP_Silk_NLSF_codebook(c.fs_kHz, c.sigtype);
  std::mt19937 rng(42u + c.fs_kHz + c.sigtype);
  int exactFix = 0, exactFlp = 0;
  constexpr int kTrials = 200;
  for (int t = 0; t < kTrials; t++) {
    int path[SKP_SILK_MAX_NLSF_STAGES] = {0};
    for (int s = 0; s < cb->nStages; s++)
      path[s] = std::uniform_int_distribution<int>(0, cb->CBStages[s].nVectors - 1)(rng);
    int32_t target[16], nlsf[16], prev[16], w_Q6[16];
    SKP_Silk_NLSF_MSVQ_decode(target, cb, path, order);
    RUVA_NLSF_VQ_weights_laroia(w_Q6, target, order);
    std::memcpy(nlsf, target, sizeof(nlsf));
    std::memset(prev, 0, sizeof(prev));
    int idx[SKP_SILK_MAX_NLSF_STAGES] = {0};
    RUVA_NLSF_MSVQ_encode_FIX(idx, nlsf, cb, prev, w_Q6, 0, 0, 16, order, 1);
    int32_t check[16];
    SKP_Silk_NLSF_MSVQ_decode(check, cb, idx, order);
    for (int i = 0; i < order; i++) ASSERT_EQ(nlsf[i], check[i]);
    for (int i = 1; i < order; i++) ASSERT_GT(nlsf[i], nlsf[i - 1]);

    float flp[16], w[16], prevFlp[16] = {0};
    for (int i = 0; i < order; i++) {
      flp[i] = target[i] / 32768.0f;
      w[i] = w_Q6[i] / 64.0f;
    }
    int idxFlp[SKP_SILK_MAX_NLSF_STAGES] = {0};
    SKP_Silk_NLSF_MSVQ_encode_FLP(idxFlp, flp, cb, prevFlp, w, 0, 0, 16, order, 1);
    int32_t qFlp[16];
    SKP_Silk_NLSF_MSVQ_decode(qFlp, cb, idxFlp, order);
    if (std::memcmp(idx, idxFlp, sizeof(int) * cb->nStages) != 0) {
      double eFix = 0, eFlp = 0;
      for (int i = 0; i < order; i++) {
        eFix += double(w_Q6[i]) * (nlsf[i] - target[i]) * (nlsf[i] - target[i]);
        eFlp += double(w_Q6[i]) * (qFlp[i] - target[i]) * (qFlp[i] - target[i]);
      }
      EXPECT_LE(eFix, eFlp * 1.01 + 64.0) << "trial " << t;
    }
    exactFix += std::memcmp(nlsf, target, sizeof(int32_t) * order) == 0;
    exactFlp += std::memcmp(qFlp, target, sizeof(int32_t) * order) == 0;
  }
  EXPECT_GE(exactFix, exactFlp);
  EXPECT_GE(exactFix, kTrials * 7 / 10) << exactFix;
}

// Rate weighting: a large mu moves the choice to cheaper vectors.
TEST_P(RuvaNlsfSearchTest, RateWeightChoosesCheaperPaths) {
  const CodebookCase c = GetParam();
  const int order = c.fs_kHz == 8 ? 10 : 16;
  const SKP_Silk_NLSF_CB_struct* cb = SKP_Silk_NLSF_codebook(c.fs_kHz, c.sigtype);
  std::mt19937 rng(7u);
  long rateFree = 0, rateHeavy = 0;
  for (int t = 0; t < 30; t++) {
    int32_t in[16], w_Q6[16], prev[16] = {0};
    for (int i = 0; i < order; i++)
      in[i] = (i + 1) * 32768 / (order + 1) + std::uniform_int_distribution<int>(-700, 700)(rng);
    RUVA_NLSF_VQ_weights_laroia(w_Q6, in, order);
    for (int mu : {0, 20000}) {
      int32_t nlsf[16];
      std::memcpy(nlsf, in, sizeof(nlsf));
      int idx[SKP_SILK_MAX_NLSF_STAGES] = {0};
      RUVA_NLSF_MSVQ_encode_FIX(idx, nlsf, cb, prev, w_Q6, mu, 0, 4, order, 1);
      long bits = 0;
      for (int s = 0; s < cb->nStages; s++) bits += cb->CBStages[s].Rates_Q5[idx[s]];
      (mu == 0 ? rateFree : rateHeavy) += bits;
    }
  }
  EXPECT_LT(rateHeavy, rateFree);
}

INSTANTIATE_TEST_SUITE_P(Codebooks, RuvaNlsfSearchTest,
                         ::testing::Values(CodebookCase{8, 0}, CodebookCase{8, 1}, CodebookCase{16, 0},
                                           CodebookCase{16, 1}));

// Fluctuation reduction prefers, among near-equal survivors, the one
// closest to the previous frame; switched off it keeps survivor 0.
TEST(RuvaNlsfSearchFluctuationTest, PullsTowardsPreviousVector) {
  const SKP_Silk_NLSF_CB_struct* cb = SKP_Silk_NLSF_codebook(16, 0);
  const int order = 16;
  std::mt19937 rng(3u);
  int moved = 0, closer = 0;
  for (int t = 0; t < 30; t++) {
    int32_t in[16], w_Q6[16], prev[16];
    for (int i = 0; i < order; i++) {
      in[i] = (i + 1) * 32768 / (order + 1) + std::uniform_int_distribution<int>(-500, 500)(rng);
      prev[i] = in[i] + std::uniform_int_distribution<int>(-600, 600)(rng);
    }
    RUVA_NLSF_VQ_weights_laroia(w_Q6, in, order);
    int32_t off[16], on[16];
    std::memcpy(off, in, sizeof(off));
    std::memcpy(on, in, sizeof(on));
    int idxOff[SKP_SILK_MAX_NLSF_STAGES], idxOn[SKP_SILK_MAX_NLSF_STAGES];
    RUVA_NLSF_MSVQ_encode_FIX(idxOff, off, cb, prev, w_Q6, 0, 32767, 16, order, 1);
    RUVA_NLSF_MSVQ_encode_FIX(idxOn, on, cb, prev, w_Q6, 0, 32767, 16, order, 0);
    if (std::memcmp(off, on, sizeof(off)) == 0) continue;
    moved++;
    int64_t dOff = 0, dOn = 0;
    for (int i = 0; i < order; i++) {
      dOff += int64_t(w_Q6[i]) * (off[i] - prev[i]) * (off[i] - prev[i]);
      dOn += int64_t(w_Q6[i]) * (on[i] - prev[i]) * (on[i] - prev[i]);
    }
    closer += dOn < dOff;
  }
  EXPECT_GT(moved, 0);
  EXPECT_EQ(closer, moved);
}

// e'We (upper triangle, off-diagonal doubled) against a direct sum.
TEST(RuvaLtpGainSearchTest, WeightedErrorMatchesDirectSum) {
  std::mt19937 rng(11u);
  for (int t = 0; t < 50; t++) {
    int32_t W[25];
    for (int i = 0; i < 5; i++)
      for (int j = i; j < 5; j++) {
        const int v = std::uniform_int_distribution<int>(i == j ? 100000 : -40000, i == j ? 400000 : 40000)(rng);
        W[i * 5 + j] = W[j * 5 + i] = v;
      }
    int16_t in[5];
    for (auto& v : in) v = static_cast<int16_t>(std::uniform_int_distribution<int>(-8000, 12000)(rng));
    const int16_t(*cb)[5] = SKP_Silk_LTP_gain_vq_1_Q14;
    int ind = -1;
    int32_t rd = 0;
    RUVA_VQ_WMat_EC_FIX(&ind, &rd, in, W, cb, SKP_Silk_LTP_gain_BITS_Q6_1, 0, 20);
    double best = 1e300;
    int bestK = -1;
    for (int k = 0; k < 20; k++) {
      double s = 0;
      for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) s += double(in[i] - cb[k][i]) * W[i * 5 + j] * (in[j] - cb[k][j]);
      s /= double(1 << 18) * (1 << 14);  // Q14 x Q18 x Q14 -> Q14
      if (s < best) {
        best = s;
        bestK = k;
      }
    }
    EXPECT_NEAR(rd, best, 8.0 + best * 1e-3);
    if (ind != bestK) {  // only a near tie may differ by rounding
      double s = 0;
      for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) s += double(in[i] - cb[ind][i]) * W[i * 5 + j] * (in[j] - cb[ind][j]);
      EXPECT_NEAR(s / (double(1 << 18) * (1 << 14)), best, 8.0);
    }
  }
}

enum class LtpRows {
  kSpread,     // rows 1, 4, 7, ... of the book
  kNearBook0,  // the four rows of book 2 closest to book 0 without being in it
};

struct LtpCase {
  int codebook;       // the rows the input is made of
  LtpRows rowChoice;
  int lowComplexity;
  int32_t diag_Q18;   // weight on the diagonal
  int expectPer;
  bool rowsFound;  // the input's own rows come back
};

const int16_t (*const kLtpBooks[3])[5] = {SKP_Silk_LTP_gain_vq_0_Q14, SKP_Silk_LTP_gain_vq_1_Q14,
                                          SKP_Silk_LTP_gain_vq_2_Q14};
constexpr int kLtpBookSizes[3] = {10, 20, 40};

// Squared distance (Q14 units, unit weight) of a 5-tap vector to the
// nearest entry of a book.
double NearestUnitError(const int16_t* v, int book) {
  double best = 1e300;
  for (int e = 0; e < kLtpBookSizes[book]; e++) {
    double s = 0;
    for (int i = 0; i < 5; i++) s += double(v[i] - kLtpBooks[book][e][i]) * (v[i] - kLtpBooks[book][e][i]);
    best = std::min(best, s / (1 << 14));
  }
  return best;
}

class RuvaLtpGainTableTest : public ::testing::TestWithParam<LtpCase> {};

TEST_P(RuvaLtpGainTableTest, ChoosesCodebookAndRows) {
  const LtpCase c = GetParam();
  int32_t W[100] = {0};
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < 5; i++) W[k * 25 + i * 6] = c.diag_Q18;
  int rows[4];
  if (c.rowChoice == LtpRows::kSpread) {
    for (int k = 0; k < 4; k++) rows[k] = (3 * k + 1) % kLtpBookSizes[c.codebook];
  } else {
    // Book 2's rows by their distance to book 0; rows book 0 holds (all but
    // equal, a zero sum after rounding) cannot show a search that stopped
    // short of an exact match.
    std::vector<std::pair<double, int>> byDistance;
    for (int r = 0; r < kLtpBookSizes[2]; r++) {
      const double d = NearestUnitError(kLtpBooks[2][r], 0);
      if (d >= 1.0) byDistance.emplace_back(d, r);
    }
    ASSERT_GE(byDistance.size(), 4u);
    std::sort(byDistance.begin(), byDistance.end());
    for (int k = 0; k < 4; k++) rows[k] = byDistance[k].second;
  }
  int16_t B[20];
  for (int k = 0; k < 4; k++) std::memcpy(&B[k * 5], kLtpBooks[c.codebook][rows[k]], sizeof(int16_t) * 5);
  if (c.diag_Q18 >= (1 << 30)) {
    for (auto& v : B) v = 32000;  // far from every entry: every sum saturates
  }
  if (c.lowComplexity) {
    // The early stop is what these cases exercise: the books' sums (Q14, with
    // the case's weight, no rate) must lie on the sides of the threshold the
    // expectation relies on, whatever the trained books hold.
    double total[3] = {0, 0, 0};
    for (int b = 0; b < 3; b++)
      for (int k = 0; k < 4; k++) total[b] += NearestUnitError(&B[k * 5], b) * c.diag_Q18 / (1 << 18);
    for (int b = 0; b < c.expectPer; b++) ASSERT_GE(total[b], RUVA_LTP_gain_middle_avg_RD_Q14 + 16.0) << b;
    if (c.expectPer < c.codebook) {
      ASSERT_LT(total[c.expectPer], RUVA_LTP_gain_middle_avg_RD_Q14 - 16.0);
      ASSERT_GT(total[c.expectPer], total[c.codebook]);  // a later book would have done better
    }
  }
  int idx[4], per = -1;
  RUVA_quant_LTP_gains_FIX(B, idx, &per, W, 0, c.lowComplexity);
  EXPECT_EQ(per, c.expectPer);
  for (int k = 0; k < 4; k++) {
    if (c.rowsFound) {
      EXPECT_EQ(idx[k], rows[k]);
    }
    EXPECT_EQ(0, std::memcmp(&B[k * 5], kLtpBooks[per][idx[k]], sizeof(int16_t) * 5));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuvaLtpGainTableTest,
    ::testing::Values(LtpCase{0, LtpRows::kSpread, 0, 1 << 18, 0, true},
                      LtpCase{1, LtpRows::kSpread, 0, 1 << 18, 1, true},
                      LtpCase{2, LtpRows::kSpread, 0, 1 << 18, 2, true},
                      // Low complexity: the first codebook whose sum is below the
                      // average stops the search, even when a later one is exact ...
                      LtpCase{2, LtpRows::kNearBook0, 1, 1 << 18, 0, false},
                      // ... and with heavier weights the search goes on to it.
                      LtpCase{2, LtpRows::kNearBook0, 1, 1 << 24, 2, true},
                      // All sums capped equal: the first codebook stays.
                      LtpCase{0, LtpRows::kSpread, 0, 1 << 30, 0, false}));

}  // namespace
