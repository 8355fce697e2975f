// ITU-T G.722 sub-band ADPCM codec (64/56/48 kbit/s), with a packed code
// stream and an 8 kHz narrowband mode. The caller owns the state records.
#pragma once

#include <cstdint>

// Adaptive predictor and scale adaptation of one band.
struct g722_band_state {
  int32_t s;        // signal estimate
  int32_t sp;       // pole-section output
  int32_t sz;       // zero-section output
  int32_t r[3];     // reconstructed signal: current, two past
  int32_t a[3];     // pole coefficients (1, 2 in use)
  int32_t ap[3];    // new pole coefficients
  int32_t p[3];     // partially reconstructed signal
  int32_t d[7];     // quantised difference: current, six past
  int32_t b[7];     // zero coefficients (1..6 in use)
  int32_t bp[7];    // new zero coefficients
  int32_t sg[7];    // signs
  int32_t nb;       // logarithmic scale factor
  int32_t det;      // scale factor
};

struct g722_encode_state {
  int32_t itu_test_mode;
  int32_t packed;
  int32_t eight_k;
  int32_t bits_per_sample;
  int32_t x[24];  // QMF history, newest first
  g722_band_state band[2];
  uint32_t in_buffer;
  int32_t in_bits;
  uint32_t out_buffer;
  int32_t out_bits;
};

struct g722_decode_state {
  int32_t itu_test_mode;
  int32_t packed;
  int32_t eight_k;
  int32_t bits_per_sample;
  int32_t x[24];
  g722_band_state band[2];
  uint32_t in_buffer;
  int32_t in_bits;
  uint32_t out_buffer;
  int32_t out_bits;
};

enum {
  G722_SAMPLE_RATE_8000 = 0x0001,  // option bit 0: 8 kHz narrowband
  G722_PACKED = 0x0002             // option bit 1: packed codes
};

// rate 48000 -> 6 bits per code, 56000 -> 7, anything else 8. Allocates when
// s is null; returns the state, or null when allocation fails.
g722_encode_state* KovraRtc_g722_encode_init(g722_encode_state* s, int rate,
                                             int options);
int KovraRtc_g722_encode_release(g722_encode_state* s);
// Returns the number of code bytes written. In 16 kHz mode samples are taken
// in pairs; a trailing odd sample is not coded.
int KovraRtc_g722_encode(g722_encode_state* s, uint8_t* g722_data,
                         const int16_t* amp, int len);

g722_decode_state* KovraRtc_g722_decode_init(g722_decode_state* s, int rate,
                                             int options);
int KovraRtc_g722_decode_release(g722_decode_state* s);
// Returns the number of samples written.
int KovraRtc_g722_decode(g722_decode_state* s, int16_t* amp,
                         const uint8_t* g722_data, int len);
