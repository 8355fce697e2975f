// G.722.1 transform coder with its 14 kHz extension, in the fixed-point form
// whose output is bit-exact with the ITU-T reference: 28 regions of 20
// coefficients at 32 kHz (640-sample frames), or 14 regions at 16 kHz
// (320-sample frames), chosen by the number of regions passed in.
//
// The caller owns every state buffer; none of the functions allocates, and
// separate states may be used on separate threads.
#pragma once

#include <cstdint>

namespace g7221c {

constexpr int16_t kRegionSize = 20;
constexpr int16_t kNumRegions7k = 14;   // 16 kHz sampling, 320-sample frames
constexpr int16_t kNumRegions14k = 28;  // 32 kHz sampling, 640-sample frames
constexpr int16_t kFrameSize7k = 320;
constexpr int16_t kFrameSize14k = 640;
constexpr int16_t kMaxFrameSize = 640;
constexpr int16_t kNumCategories = 8;
// Valid range of a decoded region power index.
constexpr int16_t kMinPowerIndex = -15;
constexpr int16_t kMaxPowerIndex = 24;
// Region power coding, the same on both sides of the bit stream. The first
// region's index is sent with kEsfAdjustmentToRmsIndex added (the transform
// is scaled low by the ninth power of 1/sqrt(2)).
constexpr int kMaxRegions = kNumRegions14k;
constexpr int16_t kRegionPowerTableNumNegatives = 24;
constexpr int16_t kEsfAdjustmentToRmsIndex = 7;
constexpr int16_t kDrpDiffMin = -12;

// Bit reader over one coded frame (most significant bit of each word first).
struct Bit_Obj {
  const int16_t* code_word_ptr;  // next unread word
  int16_t current_word;
  int16_t code_bit_count;        // bits not yet taken from current_word
  int16_t number_of_bits_left;   // bits of the frame not yet read (may go negative)
  int16_t next_bit;              // last bit read
  int16_t code_words_left;       // words of the frame not yet loaded
};

// Points the reader at a frame of number_of_bits / 16 words.
void init_bit_obj(Bit_Obj* bitobj, const int16_t* words, int16_t number_of_bits);

// Noise generator of the decoder; all seeds 1 at the start of a stream.
struct Rand_Obj {
  int16_t seed0;
  int16_t seed1;
  int16_t seed2;
  int16_t seed3;
};

void init_rand_obj(Rand_Obj* randobj);

// Windows new_samples with the history (which then becomes new_samples) and
// transforms them into dct_length coefficients; returns the frame exponent.
int16_t samples_to_rmlt_coefs(const int16_t* new_samples, int16_t* old_samples, int16_t* coefs,
                              int16_t dct_length);

// Codes one frame of coefficients into number_of_available_bits / 16 words.
void encoder(int16_t number_of_available_bits, int16_t number_of_regions, const int16_t* mlt_coefs,
             int16_t mag_shift, int16_t* out_words);

// Decodes one frame (or conceals, when frame_error_flag is non-zero or the
// frame fails the error tests) into the coefficients and their exponent.
void decoder(Bit_Obj* bitobj, Rand_Obj* randobj, int16_t number_of_regions,
             int16_t* decoder_mlt_coefs, int16_t* p_mag_shift, int16_t* p_old_mag_shift,
             int16_t* old_decoder_mlt_coefs, int16_t frame_error_flag);

// Same as decoder(), returning the error-test result (0 for a good frame).
int16_t decoder_with_status(Bit_Obj* bitobj, Rand_Obj* randobj, int16_t number_of_regions,
                            int16_t* decoder_mlt_coefs, int16_t* p_mag_shift,
                            int16_t* p_old_mag_shift, int16_t* old_decoder_mlt_coefs,
                            int16_t frame_error_flag);

// Inverse transform, windowing and overlap with old_samples (dct_length / 2
// values, replaced by this frame's second half).
void rmlt_coefs_to_samples(const int16_t* coefs, int16_t* old_samples, int16_t* out_samples,
                           int16_t dct_length, int16_t mag_shift);

// Type-IV DCTs of the analysis and synthesis sides (320 or 640 points). The
// analysis transform adds its bias to its input in the 320-point case.
void dct_type_iv_a(int16_t* input, int16_t* output, int16_t dct_length);
void dct_type_iv_s(const int16_t* input, int16_t* output, int16_t dct_length);

// Shared by encoder and decoder: the categorisation of the regions.
void categorize(int16_t number_of_available_bits, int16_t number_of_regions,
                int16_t num_categorization_control_possibilities, const int16_t* rms_index,
                int16_t* power_categories, int16_t* category_balances);

}  // namespace g7221c
