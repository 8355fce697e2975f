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
// Twiddles laid out for four-wide butterflies. wk1 (span h) and wk2 (span
// 2h) of the two radix-4 middle stages: entries 0..3 for h = 4, 4..19 for
// h = 16, real and imaginary parts apart. wk3 holds the split step's cos and
// sin of 2 pi k/128 for k = 0..31.
extern float kovra_rdft_wk1r[32];
extern float kovra_rdft_wk1i[32];
extern float kovra_rdft_wk2r[32];
extern float kovra_rdft_wk2i[32];
extern float kovra_rdft_wk3r[32];
extern float kovra_rdft_wk3i[32];

typedef void (*rft_sub_128_t)(float* a);
// Kernel seam: bit reversal with the first radix-2 stages, the remaining
// stages, and the real-to-complex split steps of both directions.
extern rft_sub_128_t kovra_cft1st_128;
extern rft_sub_128_t kovra_cftmdl_128;
extern rft_sub_128_t kovra_rftfsub_128;
extern rft_sub_128_t kovra_rftbsub_128;

// The whole complex butterfly network, bit reversal and every stage, in one
// call: what the transforms run. The plain version is cft1st then cftmdl;
// the four-wide one keeps the points split into real and imaginary parts
// between the stages (the same arithmetic, so the same bits).
extern rft_sub_128_t kovra_cft_128;
// The whole forward and inverse transforms (what aec_rdft_forward_128 and
// aec_rdft_inverse_128 run): the plain ones chain the kernels above; the
// four-wide ones keep the points split from the first stage to the last
// (the same arithmetic, so the same bits).
extern rft_sub_128_t kovra_rdft_forward_128;
extern rft_sub_128_t kovra_rdft_inverse_128;
void kovra_rdft_forward_128_C(float* a);
void kovra_rdft_inverse_128_C(float* a);

void kovra_cft_128_C(float* a);
void kovra_cft1st_128_C(float* a);
void kovra_cftmdl_128_C(float* a);
void kovra_rftfsub_128_C(float* a);
void kovra_rftbsub_128_C(float* a);

#if defined(__SSE2__)
// Four-wide variants: the same arithmetic in the same order as the C kernels
// (no fused multiply-add), so their results match them bit for bit.
#define KOVRA_HAVE_RDFT_SSE2 1
void kovra_cft_128_SSE2(float* a);
void kovra_rdft_forward_128_SSE2(float* a);
void kovra_rdft_inverse_128_SSE2(float* a);
void kovra_cft1st_128_SSE2(float* a);
void kovra_cftmdl_128_SSE2(float* a);
void kovra_rftfsub_128_SSE2(float* a);
void kovra_rftbsub_128_SSE2(float* a);
#endif

// Installs the plain C kernels (tests compare them with the default ones);
// aec_rdft_init installs the fastest the processor has.
void aec_rdft_use_c_kernels(void);

void aec_rdft_init(void);
void aec_rdft_forward_128(float* a);
void aec_rdft_inverse_128(float* a);

}  // extern "C"
