// 128-point in-place real DFT of the echo canceller, the exception detector
// and the jitter buffer's comfort noise.
//
// Forward: a[0] = R[0], a[1] = R[64], a[2k] = R[k], a[2k+1] = I[k] with
// R[k] = sum x[j] cos(2 pi jk/128) and I[k] = sum x[j] sin(2 pi jk/128) (plus
// sign). Inverse takes the same layout unscaled: forward then inverse gives
// 64 times the input.
#pragma once

extern "C" {

// Process-wide tables, written with the same values by every aec_rdft_init.
extern float kovra_rdft_w[64];       // forward complex twiddles (cos, -sin)
extern float kovra_rdft_split[64];   // split-step twiddles (cos, sin of 2 pi k/128)
extern const unsigned bitrv2_128_ip[4];

typedef void (*rft_sub_128_t)(float* a);
// Kernel seam: bit reversal with the first radix-2 stages, the remaining
// stages, and the real-to-complex split steps of both directions.
extern rft_sub_128_t kovra_cft1st_128;
extern rft_sub_128_t kovra_cftmdl_128;
extern rft_sub_128_t kovra_rftfsub_128;
extern rft_sub_128_t kovra_rftbsub_128;

void kovra_cft1st_128_C(float* a);
void kovra_cftmdl_128_C(float* a);
void kovra_rftfsub_128_C(float* a);
void kovra_rftbsub_128_C(float* a);

void aec_rdft_init(void);
void aec_rdft_forward_128(float* a);
void aec_rdft_inverse_128(float* a);

}  // extern "C"
