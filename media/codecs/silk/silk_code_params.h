// The SILK frame's side information and pulses in the bit stream: what the
// encoder writes (SKP_Silk_encode_parameters) and the decoder reads back
// (SKP_Silk_decode_parameters), in the same order.
#pragma once

#include <cstdint>

#include "media/codecs/silk/silk_range_coder.h"
#include "media/codecs/silk/silk_structs.h"

constexpr int SKP_SILK_NB_SUBFR = 4;
constexpr int SKP_SILK_MAX_NLSF_STAGES = 10;
constexpr int SKP_SILK_LTP_ORDER = 5;
constexpr int SKP_SILK_SHELL_CODEC_FRAME_LENGTH = 16;
constexpr int SKP_SILK_MAX_FRAME_LENGTH = 480;  // 20 ms at 24 kHz
constexpr int SKP_SILK_N_RATE_LEVELS = 10;
constexpr int SKP_SILK_MAX_PULSES = 18;
constexpr int SKP_SILK_MAX_LSB_LEVELS = 10;

// Frame types (2 x signal type + offset type).
constexpr int SKP_SILK_SIGTYPE_VOICED = 0;
constexpr int SKP_SILK_SIGTYPE_UNVOICED = 1;

// Everything one frame codes besides the pulses.
struct SKP_Silk_frame_indices {
  int sigtype;           // 0 voiced, 1 unvoiced
  int QuantOffsetType;   // 0 or 1
  int GainsIndices[SKP_SILK_NB_SUBFR];
  int NLSFIndices[SKP_SILK_MAX_NLSF_STAGES];
  int NLSFInterpCoef_Q2;  // 0 .. 4, 4 = none
  int lagIndex;
  int contourIndex;
  int PERIndex;
  int LTPIndex[SKP_SILK_NB_SUBFR];
  int LTP_scaleIndex;
  int Seed;
  int RateLevelIndex;  // chosen by the pulse coder
  int vadFlag;
};

// Internal rate in kHz to its index (0 .. 3), -1 for any other rate.
int SKP_Silk_rate_index(int fs_kHz);
// LPC order and NLSF codebook (0 voiced, 1 unvoiced) of an internal rate.
int SKP_Silk_lpc_order(int fs_kHz);
const SKP_Silk_NLSF_CB_struct* SKP_Silk_NLSF_codebook(int fs_kHz, int sigtype);
// Smallest pitch lag and the number of lags of a rate (2 to 18 ms).
int SKP_Silk_min_lag(int fs_kHz);

// Writes one frame: the rate index on the first frame of a packet, then
// the side information and the pulses; *typeOffsetPrev carries the frame
// type from frame to frame within the packet.
void SKP_Silk_encode_parameters(SKP_Silk_range_coder_state* psRC, SKP_Silk_frame_indices* idx,
                                int fs_kHz, int firstFrame, int* typeOffsetPrev,
                                const int8_t* pulses);

// Reads the rate index of a packet's first frame: the rate in kHz, or 0
// with error -7 in the coder when the index is above 3.
int SKP_Silk_decode_rate(SKP_Silk_range_coder_state* psRC);
// Reads one frame's side information and pulses (frame length samples of
// the rate); errors are left in psRC->error.
void SKP_Silk_decode_parameters(SKP_Silk_range_coder_state* psRC, SKP_Silk_frame_indices* idx,
                                int fs_kHz, int firstFrame, int* typeOffsetPrev, int32_t* pulses);

// Pulse coding, exposed for tests and the encoder's rate estimates.
void SKP_Silk_encode_pulses(SKP_Silk_range_coder_state* psRC, int sigtype, int QuantOffsetType,
                            const int8_t* q, int frame_length, int* RateLevelIndex);
void SKP_Silk_decode_pulses(SKP_Silk_range_coder_state* psRC, int sigtype, int QuantOffsetType,
                            int32_t* q, int frame_length, int* RateLevelIndex);
void SKP_Silk_shell_encoder(SKP_Silk_range_coder_state* psRC, const int* pulses0);
void SKP_Silk_shell_decoder(int* pulses0, SKP_Silk_range_coder_state* psRC, int pulses4);
