// The SILK range coder: 16-bit cumulative frequency tables (0 .. 65535), a
// 32-bit base and a 16-bit range, bytes written most significant first.
// The encoder side serves the SILK encoder (and the RUVA core); the decoder
// side serves the SILK decoder. One state per stream, owned by the caller.
#pragma once

#include <cstdint>

// Largest payload the coder reads or writes.
constexpr int SKP_SILK_MAX_ARITHM_BYTES = 1024;

// Error codes kept in the state's error field.
constexpr int SKP_SILK_RANGE_ENC_OVERFLOW = -1;        // output past 1024 bytes
constexpr int SKP_SILK_RANGE_DEC_TABLE = -2;           // search left the table
constexpr int SKP_SILK_RANGE_DEC_BASE_OVERFLOW = -3;   // base overflowed on renormalisation
constexpr int SKP_SILK_RANGE_DEC_ZERO_RANGE = -4;      // range became 0
constexpr int SKP_SILK_RANGE_DEC_PADDING = -5;         // length or padding bits wrong at the end
constexpr int SKP_SILK_RANGE_DEC_LENGTH = -6;          // more bits read than the payload holds
constexpr int SKP_SILK_RANGE_DEC_RATE_INDEX = -7;      // internal rate index above 3
constexpr int SKP_SILK_RANGE_DEC_TOO_LONG = -8;        // payload longer than 1024 bytes

struct SKP_Silk_range_coder_state {
  int32_t bufferLength;  // payload length in bytes
  int32_t bufferIx;      // bytes written, or read past the first four
  uint32_t base_Q32;
  uint32_t range_Q16;
  int32_t error;         // 0 while sound; once set, nothing more is coded
  uint8_t buffer[SKP_SILK_MAX_ARITHM_BYTES];
};

// Encoder side.
void SKP_Silk_range_enc_init(SKP_Silk_range_coder_state* psRC);
// Codes symbol `data` with the table `prob` (prob[data] .. prob[data + 1]).
void SKP_Silk_range_encoder(SKP_Silk_range_coder_state* psRC, int data, const uint16_t prob[]);
void SKP_Silk_range_encoder_multi(SKP_Silk_range_coder_state* psRC, const int data[],
                                  const uint16_t* const prob[], int nSymbols);
// Finishes the stream: writes the bits the decoder still needs and fills the
// unused low bits of the last byte with ones. The payload is then
// buffer[0 .. nBytes) with nBytes from SKP_Silk_range_coder_get_length.
void SKP_Silk_range_enc_wrap_up(SKP_Silk_range_coder_state* psRC);

// Decoder side. Bytes past the end of the payload read as 0.
void SKP_Silk_range_dec_init(SKP_Silk_range_coder_state* psRC, const uint8_t buffer[],
                             int32_t bufferLength);
// Decodes one symbol, searching from table entry probIx; 0 once in error.
void SKP_Silk_range_decoder(int* data, SKP_Silk_range_coder_state* psRC, const uint16_t prob[],
                            int probIx);
void SKP_Silk_range_decoder_multi(int data[], SKP_Silk_range_coder_state* psRC,
                                  const uint16_t* const prob[], const int probStartIx[],
                                  int nSymbols);

// Both sides: length of the coded data so far in bits (and in whole bytes).
int SKP_Silk_range_coder_get_length(const SKP_Silk_range_coder_state* psRC, int* nBytes);
// Decoder's final check on the last frame of a payload: sets error -5 when
// the length points past the payload or a padding bit is not 1.
void SKP_Silk_range_coder_check_after_decoding(SKP_Silk_range_coder_state* psRC);
