// The RUVA core's fixed-point parameter quantisers: the multi-stage NLSF
// search and the LTP gain codebook search. Their indices are what the SILK
// bit stream codes; the codebooks are the SILK ones.
#pragma once

#include <cstdint>

#include "media/codecs/silk/silk_structs.h"

// Weighted squared error (Q20) of one residual (Q15) against each of
// nVectors codebook vectors (Q15), weights in Q6; saturates at INT32_MAX.
void RUVA_NLSF_VQ_sum_error_FIX(int32_t* err_Q20, const int32_t* in_Q15, const int32_t* w_Q6,
                                const int16_t* pCB_Q15, int nVectors, int order);
// Rate-distortion (Q20) of every (candidate, vector) pair of one stage:
// error + mu x (vector rate + candidate's accumulated rate), rates in Q5.
void RUVA_NLSF_VQ_rate_distortion_FIX(int32_t* pRD_Q20, const SKP_Silk_NLSF_CBS* stage,
                                      const int32_t* in_Q15, const int32_t* w_Q6,
                                      const int32_t* rate_acc_Q5, int mu_Q15, int nCandidates,
                                      int order);
// Multi-stage search; NLSF_Q15 is replaced by the decoded, stabilised
// quantised vector.
void RUVA_NLSF_MSVQ_encode_FIX(int* NLSFIndices, int32_t* NLSF_Q15, const SKP_Silk_NLSF_CB_struct* psNLSF_CB,
                               const int32_t* NLSF_q_prev_Q15, const int32_t* w_Q6, int NLSF_mu_Q15,
                               int NLSF_mu_fluc_red_Q16, int NLSF_MSVQ_Survivors, int order,
                                int deactivate_fluc_red);

// Best entry of one 5-tap codebook for one subframe: e'We + mu x length.
void RUVA_VQ_WMat_EC_FIX(int* ind, int32_t* rate_dist_Q14, const int16_t* in_Q14, const int32_t* W_Q18,
                         const int16_t (*cb_Q14)[5], const int16_t* cl_Q6, int mu_Q8, int L);
// Chooses the codebook (periodicity index) and the four entries; B_Q14 is
// replaced by the chosen entries.
void RUVA_quant_LTP_gains_FIX(int16_t B_Q14[20], int cbk_index[4], int* periodicity_index,
                              const int32_t W_Q18[100], int mu_Q8, int lowComplexity);

// Below this average rate-distortion (Q14) the low-complexity search stops.
constexpr int32_t RUVA_LTP_gain_middle_avg_RD_Q14 = 11010;
