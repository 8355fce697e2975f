// Fixed-point signal processing library of the media stack.
//
// C-style free functions with the prefix KovraRtcSpl_. Samples are int16
// (W16 in the names) or int32 (W32); a Qn value has n fraction bits. Right
// shifts of negative values are arithmetic, products of two int16 are formed
// in int32, and sums that leave the int32 range wrap as two's-complement
// arithmetic does (the helpers below do that without undefined behaviour).
// Functions that validate their input return -1 on failure; the others trust
// the caller's lengths.
//
// Every function is re-entrant. The only state of the library is the
// dispatch table, written once by KovraRtcSpl_Init.
#ifndef MEDIA_BASE_SIGNAL_PROCESSING_H_
#define MEDIA_BASE_SIGNAL_PROCESSING_H_

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Limits and fixed-point helpers.
// ---------------------------------------------------------------------------

#define KOVRA_SPL_WORD16_MAX 32767
#define KOVRA_SPL_WORD16_MIN (-32768)
#define KOVRA_SPL_WORD32_MAX ((int32_t)0x7FFFFFFF)
#define KOVRA_SPL_WORD32_MIN ((int32_t)0x80000000)

// Largest order the linear prediction functions handle (their work arrays
// live on the stack).
#define KOVRA_SPL_MAX_LPC_ORDER 50

// Largest FFT: 2^10 complex points.
#define KOVRA_SPL_MAX_FFT_ORDER 10

// a*b of two int16 values, in int32 (exact).
#define KOVRA_SPL_MUL_16_16(a, b) ((int32_t)(int16_t)(a) * (int32_t)(int16_t)(b))
// (a*b) >> c: a Q(m) times Q(n) product brought down to Q(m+n-c).
#define KOVRA_SPL_MUL_16_16_RSFT(a, b, c) (KOVRA_SPL_MUL_16_16(a, b) >> (c))
// The same with rounding to nearest (c > 0).
#define KOVRA_SPL_MUL_16_16_RSFT_WITH_ROUND(a, b, c) \
  ((KOVRA_SPL_MUL_16_16(a, b) + ((int32_t)1 << ((c) - 1))) >> (c))
// (a*b) >> 16 for an int16 a and an int32 b: a Q15 gain on a Q(n) int32
// value gives Q(n-1).
#define KOVRA_SPL_MUL_16_32_RSFT16(a, b) KovraRtcSpl_Mul16x32Rsft16((a), (b))
// (a*b) >> 32 for two int32 values.
#define KOVRA_SPL_MUL_32_32_RSFT32(a, b) KovraRtcSpl_Mul32x32Rsft32((a), (b))

// Wraps a 64-bit intermediate into int32 the way int32 arithmetic wraps.
static inline int32_t KovraRtcSpl_WrapW32(int64_t v) {
  return (int32_t)(uint32_t)(uint64_t)v;
}

// Two's-complement add, subtract and left shift of int32 that wrap instead
// of overflowing.
static inline int32_t KovraRtcSpl_AddWrapW32(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a + (uint32_t)b);
}
static inline int32_t KovraRtcSpl_SubWrapW32(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a - (uint32_t)b);
}
static inline int32_t KovraRtcSpl_ShiftLeftW32(int32_t a, int shift) {
  return (int32_t)((uint32_t)a << shift);
}
// Shifts right for a positive shift and left (wrapping) otherwise.
static inline int32_t KovraRtcSpl_ShiftW32(int32_t a, int right_shift) {
  return right_shift >= 0 ? (a >> right_shift)
                          : KovraRtcSpl_ShiftLeftW32(a, -right_shift);
}

static inline int16_t KovraRtcSpl_SatW32ToW16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (int16_t)v;
}

static inline int32_t KovraRtcSpl_SatW64ToW32(int64_t v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -(int64_t)0x80000000) return (int32_t)0x80000000;
  return (int32_t)v;
}

static inline int16_t KovraRtcSpl_AddSatW16(int16_t a, int16_t b) {
  return KovraRtcSpl_SatW32ToW16((int32_t)a + (int32_t)b);
}
static inline int16_t KovraRtcSpl_SubSatW16(int16_t a, int16_t b) {
  return KovraRtcSpl_SatW32ToW16((int32_t)a - (int32_t)b);
}
static inline int32_t KovraRtcSpl_AddSatW32(int32_t a, int32_t b) {
  return KovraRtcSpl_SatW64ToW32((int64_t)a + b);
}
static inline int32_t KovraRtcSpl_SubSatW32(int32_t a, int32_t b) {
  return KovraRtcSpl_SatW64ToW32((int64_t)a - b);
}

static inline int32_t KovraRtcSpl_Mul16x32Rsft16(int16_t a, int32_t b) {
  return (int32_t)(((int64_t)a * b) >> 16);
}
static inline int32_t KovraRtcSpl_Mul32x32Rsft32(int32_t a, int32_t b) {
  return (int32_t)(((int64_t)a * b) >> 32);
}

// Number of bits needed to hold n (0 for 0).
static inline int16_t KovraRtcSpl_GetSizeInBits(uint32_t n) {
  int16_t bits = 0;
  while (n != 0) {
    ++bits;
    n >>= 1;
  }
  return bits;
}

// Left shifts that normalise a: leading sign bits minus one (0 for 0).
static inline int16_t KovraRtcSpl_NormW32(int32_t a) {
  if (a == 0) return 0;
  uint32_t v = (uint32_t)(a < 0 ? ~a : a);
  int16_t n = 0;
  while (n < 31 && !(v & 0x40000000u)) {
    v <<= 1;
    ++n;
  }
  return n;
}

// Leading zero bits of an unsigned value (0 for 0).
static inline int16_t KovraRtcSpl_NormU32(uint32_t a) {
  if (a == 0) return 0;
  int16_t n = 0;
  while (!(a & 0x80000000u)) {
    a <<= 1;
    ++n;
  }
  return n;
}

static inline int16_t KovraRtcSpl_NormW16(int16_t a) {
  if (a == 0) return 0;
  uint32_t v = (uint32_t)(uint16_t)(a < 0 ? ~a : a);
  int16_t n = 0;
  while (n < 15 && !(v & 0x4000u)) {
    v <<= 1;
    ++n;
  }
  return n;
}

// Q16 multiply-accumulate of the allpass sections: c + (a * b) >> 16 for an
// unsigned Q16 coefficient a, wrapping as int32.
static inline int32_t KovraRtcSpl_MulAccumQ16(uint16_t a, int32_t b, int32_t c) {
  return KovraRtcSpl_WrapW32((int64_t)c + (((int64_t)a * b) >> 16));
}

// ---------------------------------------------------------------------------
// Setup and dispatch table.
// ---------------------------------------------------------------------------

struct RealFFT;

typedef int16_t (*MaxAbsValueW16Fn)(const int16_t* vector, int length);
typedef int32_t (*MaxAbsValueW32Fn)(const int32_t* vector, int length);
typedef int16_t (*MaxValueW16Fn)(const int16_t* vector, int length);
typedef int32_t (*MaxValueW32Fn)(const int32_t* vector, int length);
typedef int16_t (*MinValueW16Fn)(const int16_t* vector, int length);
typedef int32_t (*MinValueW32Fn)(const int32_t* vector, int length);
typedef void (*CrossCorrelationFn)(int32_t* cross_correlation,
                                   const int16_t* seq1, const int16_t* seq2,
                                   int dim_seq, int dim_cross,
                                   int right_shifts, int step_seq2);
typedef int (*DownsampleFastFn)(const int16_t* data_in, int data_in_length,
                                int16_t* data_out, int data_out_length,
                                const int16_t* coefficients,
                                int coefficients_length, int factor,
                                int delay);
typedef int (*ScaleAndAddVectorsWithRoundFn)(const int16_t* in_vector1,
                                             int16_t in_vector1_scale,
                                             const int16_t* in_vector2,
                                             int16_t in_vector2_scale,
                                             int right_shifts,
                                             int16_t* out_vector, int length);
typedef struct RealFFT* (*CreateRealFFTFn)(int order);
typedef void (*FreeRealFFTFn)(struct RealFFT* self);
typedef int (*RealForwardFFTFn)(struct RealFFT* self,
                                const int16_t* real_data_in,
                                int16_t* complex_data_out);
typedef int (*RealInverseFFTFn)(struct RealFFT* self,
                                const int16_t* complex_data_in,
                                int16_t* real_data_out);

// The dispatch table. Null until KovraRtcSpl_Init has run.
extern MaxAbsValueW16Fn KovraRtcSpl_MaxAbsValueW16;
extern MaxAbsValueW32Fn KovraRtcSpl_MaxAbsValueW32;
extern MaxValueW16Fn KovraRtcSpl_MaxValueW16;
extern MaxValueW32Fn KovraRtcSpl_MaxValueW32;
extern MinValueW16Fn KovraRtcSpl_MinValueW16;
extern MinValueW32Fn KovraRtcSpl_MinValueW32;
extern CrossCorrelationFn KovraRtcSpl_CrossCorrelation;
extern DownsampleFastFn KovraRtcSpl_DownsampleFast;
extern ScaleAndAddVectorsWithRoundFn KovraRtcSpl_ScaleAndAddVectorsWithRound;
extern CreateRealFFTFn KovraRtcSpl_CreateRealFFT;
extern FreeRealFFTFn KovraRtcSpl_FreeRealFFT;
extern RealForwardFFTFn KovraRtcSpl_RealForwardFFT;
extern RealInverseFFTFn KovraRtcSpl_RealInverseFFT;

// Fills the dispatch table once per process (safe from any thread); returns
// the one-time guard's result (0).
int KovraRtcSpl_Init(void);

// Copies "1.2.0" into version, at most length_in_bytes bytes (no terminator
// when the buffer holds 5 bytes or fewer). Returns 0.
int16_t KovraRtcSpl_get_version(char* version, int16_t length_in_bytes);

// ---------------------------------------------------------------------------
// Memory helpers.
// ---------------------------------------------------------------------------

void KovraRtcSpl_MemSetW16(int16_t* ptr, int16_t set_value, int length);
void KovraRtcSpl_MemSetW32(int32_t* ptr, int32_t set_value, int length);
// dest points at the last element of the destination and walks backwards.
void KovraRtcSpl_MemCpyReversedOrder(int16_t* dest, const int16_t* source,
                                     int length);
// Copies the last `samples` of in_vector_length values; returns samples, or
// -1 (copying nothing) when samples is negative or exceeds the input length.
int16_t KovraRtcSpl_CopyFromEndW16(const int16_t* in_vector,
                                   int16_t in_vector_length, int16_t samples,
                                   int16_t* out_vector);
int16_t KovraRtcSpl_ZerosArrayW16(int16_t* vector, int16_t length);
int16_t KovraRtcSpl_ZerosArrayW32(int32_t* vector, int16_t length);
int16_t KovraRtcSpl_OnesArrayW16(int16_t* vector, int16_t length);
int16_t KovraRtcSpl_OnesArrayW32(int32_t* vector, int16_t length);

// ---------------------------------------------------------------------------
// Minimum and maximum (scan from index 0; ties keep the first index).
// ---------------------------------------------------------------------------

int16_t KovraRtcSpl_MaxAbsValueW16C(const int16_t* vector, int length);
int32_t KovraRtcSpl_MaxAbsValueW32C(const int32_t* vector, int length);
int16_t KovraRtcSpl_MaxValueW16C(const int16_t* vector, int length);
int32_t KovraRtcSpl_MaxValueW32C(const int32_t* vector, int length);
int16_t KovraRtcSpl_MinValueW16C(const int16_t* vector, int length);
int32_t KovraRtcSpl_MinValueW32C(const int32_t* vector, int length);
int KovraRtcSpl_MaxAbsIndexW16(const int16_t* vector, int length);
int KovraRtcSpl_MaxIndexW16(const int16_t* vector, int length);
int KovraRtcSpl_MaxIndexW32(const int32_t* vector, int length);
int KovraRtcSpl_MinIndexW16(const int16_t* vector, int length);
int KovraRtcSpl_MinIndexW32(const int32_t* vector, int length);

// ---------------------------------------------------------------------------
// Division.
// ---------------------------------------------------------------------------

uint32_t KovraRtcSpl_DivU32U16(uint32_t num, uint16_t den);
int32_t KovraRtcSpl_DivW32W16(int32_t num, int16_t den);
int16_t KovraRtcSpl_DivW32W16ResW16(int32_t num, int16_t den);
// num / den in Q31 for |num| < |den|.
int32_t KovraRtcSpl_DivResultInQ31(int32_t num, int32_t den);
// num / den in Q31, den = den_hi * 2^16 + den_low * 2 (normalised).
int32_t KovraRtcSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low);

// ---------------------------------------------------------------------------
// Square roots.
// ---------------------------------------------------------------------------

// Square root of a normalised Q31 value in [0.5, 1), Q31 result.
int32_t KovraRtcSpl_SqrtLocal(int32_t in);
int32_t KovraRtcSpl_Sqrt(int32_t value);
int32_t KovraRtcSpl_SqrtFloor(int32_t value);
// y[i] = Sqrt(0x3FFFFFFF - x[i]^2) for Q15 x (Q15 result).
void KovraRtcSpl_SqrtOfOneMinusXSquared(const int16_t* xQ15, int vector_length,
                                        int16_t* yQ15);

// ---------------------------------------------------------------------------
// Scaling and energy.
// ---------------------------------------------------------------------------

int16_t KovraRtcSpl_GetScalingSquare(const int16_t* in_vector,
                                     int in_vector_length, int times);
int32_t KovraRtcSpl_Energy(const int16_t* vector, int vector_length,
                           int* scale_factor);
int32_t KovraRtcSpl_DotProductWithScale(const int16_t* vector1,
                                        const int16_t* vector2, int length,
                                        int scaling);

// ---------------------------------------------------------------------------
// Vector arithmetic (no saturation unless the name says so).
// ---------------------------------------------------------------------------

void KovraRtcSpl_VectorBitShiftW16(int16_t* res, int16_t length,
                                   const int16_t* in, int16_t right_shifts);
void KovraRtcSpl_VectorBitShiftW32(int32_t* out_vector, int16_t vector_length,
                                   const int32_t* in_vector,
                                   int16_t right_shifts);
void KovraRtcSpl_VectorBitShiftW32ToW16(int16_t* out, int length,
                                        const int32_t* in, int right_shifts);
void KovraRtcSpl_ScaleVector(const int16_t* in_vector, int16_t* out_vector,
                             int16_t gain, int16_t vector_length,
                             int16_t right_shifts);
void KovraRtcSpl_ScaleVectorWithSat(const int16_t* in_vector,
                                    int16_t* out_vector, int16_t gain,
                                    int16_t vector_length,
                                    int16_t right_shifts);
void KovraRtcSpl_ScaleAndAddVectors(const int16_t* in1, int16_t gain1,
                                    int right_shifts1, const int16_t* in2,
                                    int16_t gain2, int right_shifts2,
                                    int16_t* out, int vector_length);
int KovraRtcSpl_ScaleAndAddVectorsWithRoundC(const int16_t* in_vector1,
                                             int16_t in_vector1_scale,
                                             const int16_t* in_vector2,
                                             int16_t in_vector2_scale,
                                             int right_shifts,
                                             int16_t* out_vector, int length);
void KovraRtcSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in,
                                       const int16_t* win,
                                       int16_t vector_length,
                                       int16_t right_shifts);
// win points at the window value for in[0] and walks backwards.
void KovraRtcSpl_ReverseOrderMultArrayElements(int16_t* out,
                                               const int16_t* in,
                                               const int16_t* win,
                                               int16_t vector_length,
                                               int16_t right_shifts);
void KovraRtcSpl_AddVectorsAndShift(int16_t* out, const int16_t* in1,
                                    const int16_t* in2, int16_t vector_length,
                                    int16_t right_shifts);
void KovraRtcSpl_AffineTransformVector(int16_t* out, const int16_t* in,
                                       int16_t gain, int32_t add_constant,
                                       int16_t right_shifts,
                                       int vector_length);
void KovraRtcSpl_AddAffineVectorToVector(int16_t* out, const int16_t* in,
                                         int16_t gain, int32_t add_constant,
                                         int16_t right_shifts,
                                         int vector_length);

// ---------------------------------------------------------------------------
// Random numbers (the seed belongs to the caller).
// ---------------------------------------------------------------------------

uint32_t KovraRtcSpl_IncreaseSeed(uint32_t* seed);
int16_t KovraRtcSpl_RandU(uint32_t* seed);
int16_t KovraRtcSpl_RandN(uint32_t* seed);
int16_t KovraRtcSpl_RandUArray(int16_t* vector, int16_t vector_length,
                               uint32_t* seed);

// ---------------------------------------------------------------------------
// Resampling by two (int16 in and out, 8 int32 of state).
// ---------------------------------------------------------------------------

void KovraRtcSpl_DownsampleBy2(const int16_t* in, int len, int16_t* out,
                               int32_t* filt_state);
void KovraRtcSpl_UpsampleBy2(const int16_t* in, int len, int16_t* out,
                             int32_t* filt_state);

// Internal by-2 stages of the composite resamplers. "Q15" data are int32
// values x * 2^15 + 2^14; "normalised" data are plain (unsaturated) samples
// as the fractional kernels take them. State: 8 int32 (16 for LPBy2).
// int16 -> Q15, len/2 outputs.
void KovraRtcSpl_DownBy2ShortToInt(const int16_t* in, int32_t len,
                                   int32_t* out, int32_t* state);
// Q15 -> int16 (saturated), len/2 outputs.
void KovraRtcSpl_DownBy2IntToShort(const int32_t* in, int32_t len,
                                   int16_t* out, int32_t* state);
// int16 -> normalised, 2*len outputs.
void KovraRtcSpl_UpBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out,
                                 int32_t* state);
// Q15 -> Q15, 2*len outputs.
void KovraRtcSpl_UpBy2IntToInt(const int32_t* in, int32_t len, int32_t* out,
                               int32_t* state);
// Q15 -> int16 (saturated), 2*len outputs.
void KovraRtcSpl_UpBy2IntToShort(const int32_t* in, int32_t len, int16_t* out,
                                 int32_t* state);
// Half-band low-pass without rate change, int16 -> normalised, len outputs.
void KovraRtcSpl_LPBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out,
                                 int32_t* state);
// The same, Q15 -> normalised.
void KovraRtcSpl_LPBy2IntToInt(const int32_t* in, int32_t len, int32_t* out,
                               int32_t* state);

// ---------------------------------------------------------------------------
// Fractional kernels: normalised int32 in, Q15 int32 out (dot product with a
// coefficient row plus 0x4000, not shifted). K is the number of blocks; the
// input holds 8 history values in front of the new ones.
// ---------------------------------------------------------------------------

// 3 in -> 2 out per block.
void KovraRtcSpl_Resample48khzTo32khz(const int32_t* In, int32_t* Out,
                                      int32_t K);
// 4 in -> 3 out per block.
void KovraRtcSpl_Resample32khzTo24khz(const int32_t* In, int32_t* Out,
                                      int32_t K);
// 11 in -> 8 out per block.
void KovraRtcSpl_Resample44khzTo32khz(const int32_t* In, int32_t* Out,
                                      int32_t K);
// 16 in -> 11 out per block.
void KovraRtcSpl_32khzTo22khzIntToInt(const int32_t* In, int32_t* Out,
                                      int32_t K);
// The 16:11 kernel with int16 outputs: (sum + 0x4000) >> 15, saturated.
void KovraRtcSpl_32khzTo22khzIntToShort(const int32_t* In, int16_t* Out,
                                        int32_t K);
// Two 9-tap dot products with one coefficient row: *out1 over in1[0..8]
// forwards, *out2 over in2[0], in2[-1], ..., in2[-8]; each plus 0x4000.
void KovraRtcSpl_ResampDotProduct(const int32_t* in1, const int32_t* in2,
                                  const int16_t* coef_ptr, int32_t* out1,
                                  int32_t* out2);
void KovraRtcSpl_DotProdIntToInt(const int32_t* in1, const int32_t* in2,
                                 const int16_t* coef_ptr, int32_t* out1,
                                 int32_t* out2);
// The same with int16 results: (sum + 0x4000) >> 15, saturated.
void KovraRtcSpl_DotProdIntToShort(const int32_t* in1, const int32_t* in2,
                                   const int16_t* coef_ptr, int16_t* out1,
                                   int16_t* out2);

// ---------------------------------------------------------------------------
// Composite resamplers: one call converts one 10 ms frame. Each takes its
// own state record (zeroed by its reset function) and a caller-provided
// int32 scratch area of at least the size named.
// ---------------------------------------------------------------------------

typedef struct {
  int32_t S_48_48[16];
  int32_t S_48_32[8];
  int32_t S_32_16[8];
} KovraRtcSpl_State48khzTo16khz;

typedef struct {
  int32_t S_16_32[8];
  int32_t S_32_24[8];
  int32_t S_24_48[8];
} KovraRtcSpl_State16khzTo48khz;

typedef struct {
  int32_t S_48_24[8];
  int32_t S_24_24[16];
  int32_t S_24_16[8];
  int32_t S_16_8[8];
} KovraRtcSpl_State48khzTo8khz;

typedef struct {
  int32_t S_8_16[8];
  int32_t S_16_12[8];
  int32_t S_12_24[8];
  int32_t S_24_48[8];
} KovraRtcSpl_State8khzTo48khz;

typedef struct {
  int32_t S_22_44[8];
  int32_t S_44_32[8];
  int32_t S_32_16[8];
} KovraRtcSpl_State22khzTo16khz;

typedef struct {
  int32_t S_16_32[8];
  int32_t S_32_22[8];
} KovraRtcSpl_State16khzTo22khz;

typedef struct {
  int32_t S_22_22[16];
  int32_t S_22_16[8];
  int32_t S_16_8[8];
} KovraRtcSpl_State22khzTo8khz;

typedef struct {
  int32_t S_8_16[8];
  int32_t S_16_11[8];
  int32_t S_11_22[8];
} KovraRtcSpl_State8khzTo22khz;

// Scratch sizes (int32 values) of the composite resamplers.
#define KOVRA_SPL_RESAMPLE_48_16_SCRATCH 496
#define KOVRA_SPL_RESAMPLE_16_48_SCRATCH 336
#define KOVRA_SPL_RESAMPLE_48_8_SCRATCH 496
#define KOVRA_SPL_RESAMPLE_8_48_SCRATCH 424
#define KOVRA_SPL_RESAMPLE_22_16_SCRATCH 104
#define KOVRA_SPL_RESAMPLE_16_22_SCRATCH 88
#define KOVRA_SPL_RESAMPLE_22_8_SCRATCH 126
#define KOVRA_SPL_RESAMPLE_8_22_SCRATCH 98

// 480 -> 160 samples.
void KovraRtcSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State48khzTo16khz* state,
                                      int32_t* tmpmem);
void KovraRtcSpl_ResetResample48khzTo16khz(
    KovraRtcSpl_State48khzTo16khz* state);
// 160 -> 480 samples.
void KovraRtcSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State16khzTo48khz* state,
                                      int32_t* tmpmem);
void KovraRtcSpl_ResetResample16khzTo48khz(
    KovraRtcSpl_State16khzTo48khz* state);
// 480 -> 80 samples.
void KovraRtcSpl_Resample48khzTo8khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State48khzTo8khz* state,
                                     int32_t* tmpmem);
void KovraRtcSpl_ResetResample48khzTo8khz(KovraRtcSpl_State48khzTo8khz* state);
// 80 -> 480 samples.
void KovraRtcSpl_Resample8khzTo48khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State8khzTo48khz* state,
                                     int32_t* tmpmem);
void KovraRtcSpl_ResetResample8khzTo48khz(KovraRtcSpl_State8khzTo48khz* state);
// 220 -> 160 samples (22.05 kHz counted as 22 kHz).
void KovraRtcSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State22khzTo16khz* state,
                                      int32_t* tmpmem);
void KovraRtcSpl_ResetResample22khzTo16khz(
    KovraRtcSpl_State22khzTo16khz* state);
// 160 -> 220 samples.
void KovraRtcSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out,
                                      KovraRtcSpl_State16khzTo22khz* state,
                                      int32_t* tmpmem);
void KovraRtcSpl_ResetResample16khzTo22khz(
    KovraRtcSpl_State16khzTo22khz* state);
// 220 -> 80 samples.
void KovraRtcSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State22khzTo8khz* state,
                                     int32_t* tmpmem);
void KovraRtcSpl_ResetResample22khzTo8khz(KovraRtcSpl_State22khzTo8khz* state);
// 80 -> 220 samples.
void KovraRtcSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out,
                                     KovraRtcSpl_State8khzTo22khz* state,
                                     int32_t* tmpmem);
void KovraRtcSpl_ResetResample8khzTo22khz(KovraRtcSpl_State8khzTo22khz* state);

// Decimating FIR with Q12 coefficients: out[i] = saturate((2048 +
// sum_k coef[k] * in[delay + i*factor - k]) >> 12). The caller provides
// coefficients_length - 1 samples before data_in. Returns -1 (writing
// nothing) for out/coefficient lengths <= 0, a factor < 1, a negative delay
// or (out_len - 1) * factor + delay >= in_len; 0 otherwise.
int KovraRtcSpl_DownsampleFastC(const int16_t* data_in, int data_in_length,
                                int16_t* data_out, int data_out_length,
                                const int16_t* coefficients,
                                int coefficients_length, int factor,
                                int delay);

// ---------------------------------------------------------------------------
// Filters (Q12 coefficients; coefficients[0] = 4096 for the all-pole ones).
// ---------------------------------------------------------------------------

// The input array holds coefficients_length - 1 history samples before
// in_ptr[0].
void KovraRtcSpl_FilterMAFastQ12(const int16_t* in_ptr, int16_t* out_ptr,
                                 const int16_t* B, int16_t B_length,
                                 int16_t length);
// The output array holds coefficients_length - 1 previous outputs before
// data_out[0].
void KovraRtcSpl_FilterARFastQ12(const int16_t* data_in, int16_t* data_out,
                                 const int16_t* coefficients,
                                 int coefficients_length, int data_length);
// All-pole filter with a high (Q0) and low (Q12 remainder) output; both
// states hold at least coefficients_length - 1 values. Returns x_length, or
// -1 (nothing written) when a length does not fit.
int KovraRtcSpl_FilterAR(const int16_t* a, int a_length, const int16_t* x,
                         int x_length, int16_t* state, int state_length,
                         int16_t* state_low, int state_low_length,
                         int16_t* filtered, int16_t* filtered_low,
                         int filtered_low_length);

// ---------------------------------------------------------------------------
// Quadrature mirror filter bank: 320 samples at 32 kHz <-> 2 x 160.
// ---------------------------------------------------------------------------

extern const uint16_t KovraRtcSpl_kAllPassFilter1[3];
extern const uint16_t KovraRtcSpl_kAllPassFilter2[3];

// Three cascaded first-order allpass sections over data_length values.
// in_data is used as work space and overwritten.
void KovraRtcSpl_AllPassQMF(int32_t* in_data, int data_length,
                            int32_t* out_data,
                            const uint16_t* filter_coefficients,
                            int32_t* filter_state);
void KovraRtcSpl_AnalysisQMF(const int16_t* in_data, int16_t* low_band,
                             int16_t* high_band, int32_t* filter_state1,
                             int32_t* filter_state2);
void KovraRtcSpl_SynthesisQMF(const int16_t* low_band,
                              const int16_t* high_band, int16_t* out_data,
                              int32_t* filter_state1, int32_t* filter_state2);

// ---------------------------------------------------------------------------
// Transforms (complex data as interleaved int16 real and imaginary parts).
// ---------------------------------------------------------------------------

void KovraRtcSpl_ComplexBitReverse(int16_t* complex_data, int stages);
// Mode 0: Q15 products with truncation; mode 1: 14 extra bits and rounding.
// Every stage halves. Returns 0, or -1 (data untouched) above 1024 points.
int KovraRtcSpl_ComplexFFT(int16_t* frfi, int stages, int mode);
// Block floating point inverse; returns the total right shift, or -1.
int KovraRtcSpl_ComplexIFFT(int16_t* frfi, int stages, int mode);

struct RealFFT {
  int order;
};
struct RealFFT* KovraRtcSpl_CreateRealFFTC(int order);
void KovraRtcSpl_FreeRealFFTC(struct RealFFT* self);
// 2^order real samples -> 2^order + 2 int16 (bins 0 .. 2^(order-1)).
int KovraRtcSpl_RealForwardFFTC(struct RealFFT* self,
                                const int16_t* real_data_in,
                                int16_t* complex_data_out);
// 2^order + 2 int16 -> 2^order real samples; returns the total right shift.
int KovraRtcSpl_RealInverseFFTC(struct RealFFT* self,
                                const int16_t* complex_data_in,
                                int16_t* real_data_out);

// ---------------------------------------------------------------------------
// Correlation and windows.
// ---------------------------------------------------------------------------

void KovraRtcSpl_CrossCorrelationC(int32_t* cross_correlation,
                                   const int16_t* seq1, const int16_t* seq2,
                                   int dim_seq, int dim_cross,
                                   int right_shifts, int step_seq2);
// Returns order + 1 (the number of values written) or -1.
int KovraRtcSpl_AutoCorrelation(const int16_t* in_vector,
                                int in_vector_length, int order,
                                int32_t* result, int* scale);
void KovraRtcSpl_GetHanningWindow(int16_t* v, int16_t size);

// ---------------------------------------------------------------------------
// Linear prediction. R: autocorrelation; A: polynomial with A[0] = 1.0;
// K: reflection coefficients in Q15.
// ---------------------------------------------------------------------------

int16_t KovraRtcSpl_LevinsonDurbin(const int32_t* R, int16_t* A, int16_t* K,
                                   int16_t order);
int16_t KovraRtcSpl_LevinsonW32_JSK(const int32_t* R, int16_t* A, int16_t* K,
                                    int16_t order);
void KovraRtcSpl_AutoCorrToReflCoef(const int32_t* R, int use_order,
                                    int16_t* K);
void KovraRtcSpl_LpcToReflCoef(int16_t* a16, int use_order, int16_t* k16);
void KovraRtcSpl_AToK_JSK(int16_t* a16, int16_t use_order, int16_t* k16);
void KovraRtcSpl_ReflCoefToLpc(const int16_t* k, int use_order, int16_t* a);

#endif  // MEDIA_BASE_SIGNAL_PROCESSING_H_
