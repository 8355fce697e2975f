/*
 * Encoding gathers samples until a frame of 640 is full and then keeps evenly spaced ones;
 * decoding repeats each kept word over its share of the frame, so a round trip gives a staircase
 * of the input. Init sets the words per frame on either side and must come before coding.
 */
#include "tests/media/audio_file/fake_g7221c_codec.h"

#include <cstring>

#include "media/codecs/g7221c/g7221c_interface.h"

namespace fake_g7221c {
int live_encoders = 0;
int live_decoders = 0;
}  // namespace fake_g7221c

struct G7221CEncInst {
  int words = 0;
  int pending = 0;
  int16_t frame[640];
};

struct G7221CDecInst {
  int words = 0;
};

int16_t KovraRtcG7221C_CreateEncoder(G7221CEncInst** encoder) {
  *encoder = new G7221CEncInst();
  ++fake_g7221c::live_encoders;
  return 0;
}

// The count falls on every call, even for null, so calls must pair with Create.
int16_t KovraRtcG7221C_FreeEncoder(G7221CEncInst* encoder) {
  delete encoder;
  --fake_g7221c::live_encoders;
  return 0;
}

int16_t KovraRtcG7221C_EncoderInit(G7221CEncInst* encoder, int32_t bit_rate) {
  // 50 frames a second and 16 bits a word: 32000 bit/s gives 40 words.
  encoder->words = bit_rate / 50 / 16;
  encoder->pending = 0;
  return 0;
}

int16_t KovraRtcG7221C_Encode(G7221CEncInst* encoder, const int16_t* samples, int16_t count,
                              int16_t* out) {
  // Refused before the copy, so frame cannot overflow and the gathered samples stay.
  if (count < 0 || encoder->pending + count > 640) return -1;
  std::memcpy(encoder->frame + encoder->pending, samples, sizeof(int16_t) * count);
  encoder->pending += count;
  if (encoder->pending < 640) return 0;
  // With 40 words this takes samples 0, 16, 32 up to 624.
  for (int k = 0; k < encoder->words; ++k) out[k] = encoder->frame[k * 640 / encoder->words];
  encoder->pending = 0;
  // The result is in bytes, while Decode takes its length in words: 80 here is 40 there.
  return static_cast<int16_t>(encoder->words * 2);
}

int16_t KovraRtcG7221C_CreateDecoder(G7221CDecInst** decoder) {
  *decoder = new G7221CDecInst();
  ++fake_g7221c::live_decoders;
  return 0;
}

int16_t KovraRtcG7221C_FreeDecoder(G7221CDecInst* decoder) {
  delete decoder;
  --fake_g7221c::live_decoders;
  return 0;
}

int16_t KovraRtcG7221C_DecoderInit(G7221CDecInst* decoder, int32_t bit_rate) {
  decoder->words = bit_rate / 50 / 16;
  // The return value is the words per frame, not a status.
  return static_cast<int16_t>(decoder->words);
}

int16_t KovraRtcG7221C_Decode(G7221CDecInst* decoder, const int16_t* words, int16_t length,
                              int16_t* samples) {
  if (length != decoder->words) return -1;
  for (int i = 0; i < 640; ++i) {
    // Clearing the two low bits rounds down to a multiple of 4: 1003 becomes 1000 and -1 becomes
    // -4.
    samples[i] = static_cast<int16_t>(words[i * decoder->words / 640] & ~3);
  }
  return 640;
}
