// Building blocks of the SILK resampler, one per filter structure. Each
// returns the number of output samples written.
#pragma once

#include <cstdint>

struct SKP_Silk_resampler_state_struct;

namespace silk_resampler {

// SKP_Silk_resampler with the number of samples written as its result
// (-1 on a record that was never initialised).
int32_t Resample(SKP_Silk_resampler_state_struct* S, int16_t out[], const int16_t in[],
                 int32_t inLen);

inline int16_t Sat16(int64_t x) {
  return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

// 2x all-pass upsampler with n sections per branch; state 2 x n values.
int Up2(int32_t* S, const int32_t* a0, const int32_t* a1, int n, int16_t* out,
        const int16_t* in, int32_t len);
// 2x all-pass downsampler (3 + 3 sections); len even; state 6 values.
int Down2(int32_t* S, int16_t* out, const int16_t* in, int32_t len);
// AR2 then polyphase FIR of `taps` taps and `phases` phases stepping by
// invRatio_Q16; history holds taps - 1 values, ar two.
int ArFir(int32_t* ar, int32_t* history, const int32_t* coefs, int phases, int taps,
          int32_t invRatio_Q16, int16_t* out, const int16_t* in, int32_t len);
// Fourth-order ARMA (two second-order sections, Q20) into 16-bit samples.
void Arma4(int32_t* S, const int32_t* coefs, int16_t* out, const int16_t* in, int32_t len);
// 6-tap fractional interpolation in 144 phases over buf (5 history samples
// first), from *index_Q16 stepping by invRatio_Q16 across len samples; on
// return *index_Q16 is the position of the next output past the batch.
int FracFir(const int16_t* buf, int32_t len, int32_t invRatio_Q16, int64_t* index_Q16,
            int16_t* out);

}  // namespace silk_resampler
