// Written by tools/codec_tables/silk/gen_silk_filter_tables.py; do not edit.
#include "media/codecs/silk/silk_filter_tables.h"

const int32_t SKP_Silk_Transition_LP_B_Q28[5][3] = {
    {256770117, 513540234, 256770117},
    {214907387, 429814774, 214907387},
    {179522722, 359045443, 179522722},
    {149193173, 298386345, 149193173},
    {122791063, 245582126, 122791063},
};

const int32_t SKP_Silk_Transition_LP_A_Q28[5][2] = {
    {513033056, 245611955},
    {419032599, 172161493},
    {328739906, 120915524},
    {242509703, 85827531},
    {159689284, 63039512},
};

const int16_t SKP_Silk_SWB_detect_B_HP_Q13[3][3] = {
    {503, -801, 503},
    {883, -144, 883},
    {1414, 640, 1414},
};

const int16_t SKP_Silk_SWB_detect_A_HP_Q13[3][2] = {
    {8865, 2481},
    {10061, 3778},
    {12342, 6339},
};
