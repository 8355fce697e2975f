// Runs the bandwidth extension over 8 kHz speech and writes what its
// front end sees, for the network's training (tools/bwe/train_bwe.py):
//   bwe_features IN_8K.raw OUT_16K.raw OUT_FEATURES.f32
// IN_8K.raw: 16-bit mono at 8 kHz. OUT_16K.raw: the upsampled low band
// (16-bit, 16 kHz). OUT_FEATURES.f32: per 10 ms block 13 floats: 1 when the
// block's frame was analysed (0 for an all-zero frame), then the 12
// low-band cepstral coefficients the network received.
#include <cstdio>
#include <vector>

#include "media/audio_coding/acm_bwe.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN_8K.raw OUT_16K.raw OUT_FEATURES.f32\n", argv[0]);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* up = std::fopen(argv[2], "wb");
  FILE* features = std::fopen(argv[3], "wb");
  if (!in || !up || !features) {
    std::fprintf(stderr, "cannot open the files\n");
    return 1;
  }
  KovraRTC::acm2::AcmBwe bwe;
  int16_t block[80];
  int16_t wide[160];
  int16_t out[160];
  while (std::fread(block, sizeof(int16_t), 80, in) == 80) {
    bwe.BWE_Resample8k_16k(block, 80, wide);
    bwe.BWE_Extention8k_16k(wide, 160, out);
    float row[13];
    row[0] = bwe.last_frame_analysed() ? 1.0f : 0.0f;
    for (int i = 0; i < 12; ++i) row[1 + i] = bwe.low_band_cepstrum()[i];
    std::fwrite(wide, sizeof(int16_t), 160, up);
    std::fwrite(row, sizeof(float), 13, features);
  }
  std::fclose(in);
  std::fclose(up);
  std::fclose(features);
  return 0;
}
