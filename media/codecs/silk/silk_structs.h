// Plain records shared by the SILK encoder and decoder: NLSF codebooks and
// the decoder's control and table-of-contents records.
#pragma once

#include <cstdint>

// One stage of a multi-stage NLSF codebook.
struct SKP_Silk_NLSF_CBS {
  int32_t nVectors;
  const int16_t* CB_NLSF_Q15;  // nVectors x order
  const int16_t* Rates_Q5;     // coding cost of each vector, bits x 32
};

// A multi-stage NLSF codebook with its stabilisation spacings and the
// range-coder tables of its stages.
struct SKP_Silk_NLSF_CB_struct {
  int32_t nStages;
  const SKP_Silk_NLSF_CBS* CBStages;
  const int32_t* NDeltaMin_Q15;       // order + 1 minimum spacings
  const uint16_t* CDF;                // all stages' tables, one after the other
  const uint16_t* const* StartPtr;    // each stage's table
  const int* MiddleIx;                // where each stage's search starts
};
