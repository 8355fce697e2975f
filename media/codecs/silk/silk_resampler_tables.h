// Filters of the SILK resampler, written by
// tools/codec_tables/silk/gen_silk_resampler_tables.py; do not edit.
#pragma once

#include <cstdint>

extern const int32_t SKP_Silk_resampler_up2_hq_0[3];
extern const int32_t SKP_Silk_resampler_up2_hq_1[3];
extern const int32_t SKP_Silk_resampler_up2_lq_0[2];
extern const int32_t SKP_Silk_resampler_up2_lq_1[2];
extern const int32_t SKP_Silk_decimate2_coarse_0[4];
extern const int32_t SKP_Silk_decimate2_coarse_1[4];
extern const int32_t SKP_Silk_Resampler_3_4_COEFS[40];
extern const int32_t SKP_Silk_Resampler_2_3_COEFS[28];
extern const int32_t SKP_Silk_Resampler_1_2_COEFS[20];
extern const int32_t SKP_Silk_Resampler_3_8_COEFS[52];
extern const int32_t SKP_Silk_Resampler_1_3_COEFS[20];
extern const int32_t SKP_Silk_Resampler_2_3_LQ_COEFS[12];
extern const int32_t SKP_Silk_Resampler_1_3_LQ_COEFS[10];
extern const int16_t SKP_Silk_resampler_frac_FIR_144[144 * 6];
extern const int32_t SKP_Silk_Resampler_80_441_ARMA4_COEFS[10];
extern const int32_t SKP_Silk_Resampler_120_441_ARMA4_COEFS[10];
extern const int32_t SKP_Silk_Resampler_160_441_ARMA4_COEFS[10];
extern const int32_t SKP_Silk_Resampler_240_441_ARMA4_COEFS[10];
extern const int32_t SKP_Silk_Resampler_320_441_ARMA4_COEFS[10];
