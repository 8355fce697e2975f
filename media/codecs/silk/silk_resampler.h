// The SILK resampler: stateful fixed-point conversion of mono 16-bit audio
// between two rates of 8 to 192 kHz, with a method chosen once per rate
// pair. The decoder brings its internal rate to the output rate with it, the
// encoder the input rate to its internal rate; the pitch analysis uses the
// two fixed converters by 2/3 and by 1/3.
#pragma once

#include <cstdint>

constexpr int32_t SKP_SILK_RESAMPLER_MAGIC = 123456789;
// Largest batch of input samples a core method takes at once.
constexpr int SKP_SILK_RESAMPLER_MAX_BATCH = 480;

// Core methods and 2x stages (the values are the state's own).
enum SKP_Silk_resampler_method : int32_t {
  SKP_SILK_RESAMPLER_NONE = 0,
  SKP_SILK_RESAMPLER_COPY,
  SKP_SILK_RESAMPLER_UP2_HQ,        // 2x all-pass upsampler, high quality
  SKP_SILK_RESAMPLER_UP2_LQ,        // 2x all-pass upsampler, low complexity
  SKP_SILK_RESAMPLER_IIR_FIR,       // 2x (or ARMA) then 144-phase fractional FIR
  SKP_SILK_RESAMPLER_DOWN_FIR,      // AR2 then polyphase FIR
  SKP_SILK_RESAMPLER_DOWN2,         // 2x all-pass downsampler
  SKP_SILK_RESAMPLER_DOWN4,         // two 2x all-pass downsamplers
  SKP_SILK_RESAMPLER_UP4,           // two 2x high-quality upsamplers
};

struct SKP_Silk_resampler_state_struct {
  int32_t sIIR[6];       // all-pass or ARMA state of the core method
  int32_t sFIR[16];      // FIR history (the fractional FIR keeps 16-bit values here)
  int32_t sDown2[6];     // 2x downsampler ahead of the 1:4 and 1:6 FIR downsamplers
  int32_t resampler_function;
  int32_t up2_function;  // 2x upsampler inside the IIR/FIR method (or NONE for ARMA)
  int32_t batchSize;     // input samples per step of the core method
  int32_t invRatio_Q16;  // input samples advanced per output sample
  int32_t FIR_Fracs;     // FIR phases (1, 2 or 3)
  int32_t input2x;       // IIR/FIR doubles the input, or a FIR downsampler halves it first
  const int32_t* Coefs;  // AR2 + FIR, or ARMA table of the chosen method
  int32_t sDownPre[12];  // pre-downsampler state (up to two 2x stages)
  int32_t sUpPost[12];   // post-upsampler state (up to two 2x stages)
  int32_t down_pre_function;
  int32_t up_post_function;
  int32_t batchSizePrePost;  // 10 ms of input when a pre or post stage exists
  int32_t ratio_Q16;         // output samples per input sample
  int32_t nPreDownsamplers;  // 0, 1 (by 2) or 2 (by 4)
  int32_t nPostUpsamplers;   // 0, 1 (by 2) or 2 (by 4)
  // When a batch cannot hold whole conversion cycles, the IIR/FIR method
  // carries its fractional position from batch to batch.
  int32_t carryIndex;
  int32_t index_Q16;
  int32_t magic_number;      // SKP_SILK_RESAMPLER_MAGIC once initialised
};

// Clears the record and configures it; -1 when a rate is outside 8..192 kHz
// (the record then stays cleared and converts nothing).
int SKP_Silk_resampler_init(SKP_Silk_resampler_state_struct* S, int32_t Fs_Hz_in,
                            int32_t Fs_Hz_out);
// Zeroes every filter state and keeps the configuration.
int SKP_Silk_resampler_clear(SKP_Silk_resampler_state_struct* S);
// Converts inLen samples into inLen x out ÷ in samples; -1 on a record that
// was never initialised. Consecutive calls behave as one long signal.
int SKP_Silk_resampler(SKP_Silk_resampler_state_struct* S, int16_t out[], const int16_t in[],
                       int32_t inLen);

// Fixed converters of the pitch analysis: by 2/3 (state of 6) and by 1/3
// (state of 8); inLen need not be a multiple of the ratio's denominator only
// at the end of the signal.
void SKP_Silk_resampler_down2_3(int32_t S[6], int16_t out[], const int16_t in[], int32_t inLen);
void SKP_Silk_resampler_down3(int32_t S[8], int16_t out[], const int16_t in[], int32_t inLen);
