// Quantiser pieces shared by the SILK encoder and decoder: subframe gains
// and the multi-stage NLSF codebook decoding.
#pragma once

#include <cstdint>

#include "media/codecs/silk/silk_structs.h"

// Quantises four Q16 gains (replaced by their quantised values) against the
// running index *prev_ind; absolute first index only when conditional is 0.
void SKP_Silk_gains_quant(int ind[4], int32_t gain_Q16[4], int* prev_ind, int conditional);
// Gains from their indices, updating the running index.
void SKP_Silk_gains_dequant(int32_t gain_Q16[4], const int ind[4], int* prev_ind, int conditional);
// Sum of the stages' vectors, stabilised with the codebook's spacings.
void SKP_Silk_NLSF_MSVQ_decode(int32_t* pNLSF_Q15, const SKP_Silk_NLSF_CB_struct* psNLSF_CB,
                               const int* NLSFIndices, int LPC_order);
