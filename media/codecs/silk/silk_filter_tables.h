// Bandwidth-switching filters of the SILK encoder, written by
// tools/codec_tables/silk/gen_silk_filter_tables.py; do not edit.
#pragma once

#include <cstdint>

extern const int32_t SKP_Silk_Transition_LP_B_Q28[5][3];
extern const int32_t SKP_Silk_Transition_LP_A_Q28[5][2];
extern const int16_t SKP_Silk_SWB_detect_B_HP_Q13[3][3];
extern const int16_t SKP_Silk_SWB_detect_A_HP_Q13[3][2];
