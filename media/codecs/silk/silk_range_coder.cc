/*
 * Codes symbols by narrowing an interval that starts at base_Q32 and is range_Q16 * 2^16 wide, in
 * proportion to the symbol's slice of a cumulative table. Encoder and decoder make the same range
 * updates and shift whole bytes out of or into the base as the range shrinks, so they must use the
 * same tables in the same order. Encoding runs from init through the symbols to wrap-up; decoding
 * runs from init through the symbols to the padding check. An error stays in the state and turns
 * later symbol calls into no-ops.
 */
#include "media/codecs/silk/silk_range_coder.h"

#include <cstring>

namespace {

// __builtin_clz is undefined for 0, hence the separate case.
int CountLeadingZeros32(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

// Adds a carry into the bytes already written, backwards while a byte wraps.
void PropagateCarry(SKP_Silk_range_coder_state* psRC) {
  int ix = psRC->bufferIx;
  while (ix > 0) {
    ix--;
    // Example: 0x12 0xFF becomes 0x13 0x00.
    psRC->buffer[ix]++;
    if (psRC->buffer[ix] != 0) break;
  }
}

// Moves the top byte of the base to the buffer. When the buffer is full it sets the error and
// leaves the base unshifted.
bool WriteByte(SKP_Silk_range_coder_state* psRC) {
  if (psRC->bufferIx >= psRC->bufferLength) {
    psRC->error = SKP_SILK_RANGE_ENC_OVERFLOW;
    return false;
  }
  psRC->buffer[psRC->bufferIx++] = static_cast<uint8_t>(psRC->base_Q32 >> 24);
  psRC->base_Q32 <<= 8;
  return true;
}

// Next payload byte after the four the base was loaded with; 0 past the end.
uint32_t ReadByte(SKP_Silk_range_coder_state* psRC) {
  // bufferIx keeps counting past the end, which lets the final check see that too much was read.
  int32_t ix = psRC->bufferIx + 4;
  psRC->bufferIx++;
  return ix < psRC->bufferLength ? psRC->buffer[ix] : 0u;
}

}  // namespace

void SKP_Silk_range_enc_init(SKP_Silk_range_coder_state* psRC) {
  psRC->bufferLength = SKP_SILK_MAX_ARITHM_BYTES;
  psRC->bufferIx = 0;
  psRC->base_Q32 = 0;
  psRC->range_Q16 = 0x0000FFFF;
  psRC->error = 0;
}

void SKP_Silk_range_encoder(SKP_Silk_range_coder_state* psRC, int data, const uint16_t prob[]) {
  if (psRC->error) return;
  const uint32_t low_Q16 = prob[data];
  const uint32_t high_Q16 = prob[data + 1];
  const uint32_t base_old = psRC->base_Q32;
  psRC->base_Q32 += psRC->range_Q16 * low_Q16;
  const uint32_t range_Q32 = psRC->range_Q16 * (high_Q16 - low_Q16);
  // A wrapped sum means a carry out of the 32 bits. It must reach the written bytes before
  // WriteByte appends another, or it would land on the wrong one.
  if (psRC->base_Q32 < base_old) PropagateCarry(psRC);
  // Renormalises so that the range stays within 256 .. 65535 for slices at least 1 wide. From a
  // range of 65535, a slice of 16384 gives 16383 and no byte, a slice of 100 gives 25599 and one
  // byte, and a slice of 1 gives 65535 and two bytes.
  if (range_Q32 & 0xFF000000u) {
    psRC->range_Q16 = range_Q32 >> 16;
  } else if (range_Q32 & 0xFFFF0000u) {
    psRC->range_Q16 = range_Q32 >> 8;
    WriteByte(psRC);
  } else {
    psRC->range_Q16 = range_Q32;
    if (WriteByte(psRC)) WriteByte(psRC);
  }
}

void SKP_Silk_range_encoder_multi(SKP_Silk_range_coder_state* psRC, const int data[],
                                  const uint16_t* const prob[], int nSymbols) {
  for (int k = 0; k < nSymbols; k++) SKP_Silk_range_encoder(psRC, data[k], prob[k]);
}

int SKP_Silk_range_coder_get_length(const SKP_Silk_range_coder_state* psRC, int* nBytes) {
  // Adds 2 to 10 bits to the whole bytes, more for a smaller range: 2 at 65535, 10 at 256. The
  // decoder's bufferIx counts bytes shifted out of the base, so the formula serves both sides.
  const int nBits = (psRC->bufferIx << 3) + CountLeadingZeros32(psRC->range_Q16 - 1) - 14;
  *nBytes = (nBits + 7) >> 3;
  return nBits;
}

void SKP_Silk_range_enc_wrap_up(SKP_Silk_range_coder_state* psRC) {
  if (psRC->error) return;
  int nBytes;
  // Taken before the tail is written, because WriteByte advances bufferIx and would raise the
  // result.
  const int nBits = SKP_Silk_range_coder_get_length(psRC, &nBytes);
  // Bits still to store beyond the bytes written: with them (and the ones
  // that pad the last byte) the value lies inside the final interval.
  const int bitsToStore = nBits - (psRC->bufferIx << 3);
  // Two units fit in the interval: rounding up moves the base by less than one, and the padding
  // ones add less than another. With a range of 25599, 3 bits are stored and the unit is 2^29.
  const uint32_t unit = 1u << (32 - bitsToStore);
  const uint32_t base_old = psRC->base_Q32;
  psRC->base_Q32 = (psRC->base_Q32 + (unit - 1)) & ~(unit - 1);
  if (psRC->base_Q32 < base_old) PropagateCarry(psRC);
  const int bytesToStore = (bitsToStore + 7) >> 3;
  for (int i = 0; i < bytesToStore; i++) {
    if (!WriteByte(psRC)) return;
  }
  if (nBits & 7) {
    const uint8_t mask = static_cast<uint8_t>(0xFF >> (nBits & 7));
    psRC->buffer[nBytes - 1] |= mask;
  }
}

void SKP_Silk_range_dec_init(SKP_Silk_range_coder_state* psRC, const uint8_t buffer[],
                             int32_t bufferLength) {
  psRC->bufferIx = 0;
  psRC->range_Q16 = 0x0000FFFF;
  psRC->base_Q32 = 0;
  if (bufferLength > SKP_SILK_MAX_ARITHM_BYTES || bufferLength < 0) {
    // A negative length is a corrupt payload, not a long one.
    psRC->bufferLength = 0;
    psRC->error = bufferLength < 0 ? SKP_SILK_RANGE_DEC_LENGTH : SKP_SILK_RANGE_DEC_TOO_LONG;
    return;
  }
  psRC->bufferLength = bufferLength;
  psRC->error = 0;
  if (bufferLength > 0) std::memcpy(psRC->buffer, buffer, static_cast<size_t>(bufferLength));
  // Shorter payloads are filled up with zero bytes, so the base is always aligned to 32 bits.
  for (int i = 0; i < 4; i++) {
    psRC->base_Q32 = (psRC->base_Q32 << 8) | (i < bufferLength ? psRC->buffer[i] : 0u);
  }
}

void SKP_Silk_range_decoder(int* data, SKP_Silk_range_coder_state* psRC, const uint16_t prob[],
                            int probIx) {
  *data = 0;
  if (psRC->error) return;
  uint32_t high_Q16 = prob[probIx];
  uint32_t low_Q16;
  // Finds the entry with range * prob[i] <= base < range * prob[i + 1]; probIx only affects the
  // search time. With the table 0, 20000, 65535, a range of 65535 and start 1, a base of
  // 1000000000 gives symbol 0 and 2000000000 gives symbol 1.
  if (psRC->range_Q16 * high_Q16 > psRC->base_Q32) {
    // Search downwards: the symbol lies below the start entry.
    for (;;) {
      if (probIx == 0) {
        psRC->error = SKP_SILK_RANGE_DEC_TABLE;
        return;
      }
      low_Q16 = prob[--probIx];
      if (psRC->range_Q16 * low_Q16 <= psRC->base_Q32) break;
      high_Q16 = low_Q16;
      if (high_Q16 == 0) {
        psRC->error = SKP_SILK_RANGE_DEC_TABLE;
        return;
      }
    }
  } else {
    for (;;) {
      low_Q16 = high_Q16;
      // 65535 marks the table's end, so testing it before the increment keeps the search inside
      // the table.
      if (low_Q16 >= 0xFFFF) {
        psRC->error = SKP_SILK_RANGE_DEC_TABLE;
        return;
      }
      high_Q16 = prob[++probIx];
      if (psRC->range_Q16 * high_Q16 > psRC->base_Q32) {
        probIx--;
        break;
      }
    }
  }
  psRC->base_Q32 -= psRC->range_Q16 * low_Q16;
  const uint32_t range_Q32 = psRC->range_Q16 * (high_Q16 - low_Q16);
  // Mirrors the encoder's three cases. The search leaves the base below range_Q32, so the bytes
  // about to be shifted out are zero.
  if (range_Q32 & 0xFF000000u) {
    psRC->range_Q16 = range_Q32 >> 16;
  } else if (range_Q32 & 0xFFFF0000u) {
    psRC->range_Q16 = range_Q32 >> 8;
    if (psRC->base_Q32 >> 24) {
      psRC->error = SKP_SILK_RANGE_DEC_BASE_OVERFLOW;
      return;
    }
    psRC->base_Q32 = (psRC->base_Q32 << 8) | ReadByte(psRC);
  } else {
    psRC->range_Q16 = range_Q32;
    if (psRC->base_Q32 >> 16) {
      psRC->error = SKP_SILK_RANGE_DEC_BASE_OVERFLOW;
      return;
    }
    psRC->base_Q32 = (psRC->base_Q32 << 8) | ReadByte(psRC);
    psRC->base_Q32 = (psRC->base_Q32 << 8) | ReadByte(psRC);
  }
  if (psRC->range_Q16 == 0) {
    psRC->error = SKP_SILK_RANGE_DEC_ZERO_RANGE;
    return;
  }
  *data = probIx;
}

void SKP_Silk_range_decoder_multi(int data[], SKP_Silk_range_coder_state* psRC,
                                  const uint16_t* const prob[], const int probStartIx[],
                                  int nSymbols) {
  for (int k = 0; k < nSymbols; k++)
    SKP_Silk_range_decoder(&data[k], psRC, prob[k], probStartIx[k]);
}

void SKP_Silk_range_coder_check_after_decoding(SKP_Silk_range_coder_state* psRC) {
  int nBytes;
  const int nBits = SKP_Silk_range_coder_get_length(psRC, &nBytes);
  // At least 2 bits are always counted, so an empty payload fails here. Bytes after nBytes are not
  // examined.
  if (nBytes > psRC->bufferLength) {
    psRC->error = SKP_SILK_RANGE_DEC_PADDING;
    return;
  }
  if (nBits & 7) {
    const uint8_t mask = static_cast<uint8_t>(0xFF >> (nBits & 7));
    if ((psRC->buffer[nBytes - 1] & mask) != mask) psRC->error = SKP_SILK_RANGE_DEC_PADDING;
  }
}
