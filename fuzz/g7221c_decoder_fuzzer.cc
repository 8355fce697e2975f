// libFuzzer target: arbitrary bytes as a run of coded G.722.1 frames into
// `decoder` and the synthesis. The first byte picks the mode (7 kHz or
// 14 kHz), the rate and which frames are flagged as erased; the rest are the
// frames' words. Nothing may crash or read outside the frame, every frame
// gives a full block of samples, and the uncoded coefficients stay zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/codecs/g7221c/g7221c.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  data++;
  size--;
  const bool wide = (control & 1) == 0;
  const int16_t regions = wide ? g7221c::kNumRegions14k : g7221c::kNumRegions7k;
  const int16_t frame = wide ? g7221c::kFrameSize14k : g7221c::kFrameSize7k;
  static const int kRates[4] = {24000, 32000, 48000, 24000};
  int rate = kRates[(control >> 1) & 3];
  if (!wide && rate == 48000) rate = 32000;
  const int16_t bits = static_cast<int16_t>(rate / 50);
  const size_t frame_bytes = static_cast<size_t>(bits / 8);

  g7221c::Rand_Obj rand_obj;
  g7221c::init_rand_obj(&rand_obj);
  int16_t old_coefs[640] = {0}, overlap[320] = {0}, coefs[640], pcm[640];
  int16_t mag_shift = 0, old_mag_shift = 0;
  int frame_index = 0;
  for (size_t off = 0; off + frame_bytes <= size; off += frame_bytes, frame_index++) {
    // An exact-size heap copy, so that any read past the frame is caught.
    int16_t* words = static_cast<int16_t*>(std::malloc(frame_bytes));
    std::memcpy(words, data + off, frame_bytes);
    g7221c::Bit_Obj bit_obj;
    g7221c::init_bit_obj(&bit_obj, words, bits);
    const int16_t erased = ((control >> 3) >> (frame_index % 5)) & 1;
    g7221c::decoder(&bit_obj, &rand_obj, regions, coefs, &mag_shift, &old_mag_shift, old_coefs,
                    erased);
    for (int i = regions * g7221c::kRegionSize; i < frame; i++)
      if (coefs[i] != 0) std::abort();
    g7221c::rmlt_coefs_to_samples(coefs, overlap, pcm, frame, mag_shift);
    std::free(words);
  }
  return 0;
}
