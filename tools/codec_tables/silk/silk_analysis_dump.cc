// Runs our SILK encoder over the given speech and appends what its
// quantisers are handed to float32 files in the output folder: the input
// of the NLSF and LTP codebook training (train_silk_cdfs.py, then
// gen_silk_tables.py).
//   nlsf10.f32, nlsf16.f32: per frame: signal type, rate weight, the
//     unquantised NLSFs (0 .. 1) and the weights of the NLSF search;
//   ltp.f32: per voiced frame: internal rate in kHz, the codebook the search
//     picked, the rate weight, then per subframe the five unquantised taps
//     and their 5 x 5 weight matrix.
//   silk_analysis_dump <out dir> <rate> <bit rate> <complexity> <raw file>...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/codecs/silk/silk_encoder.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "tools/codec_tables/silk/training_speech.h"

namespace {

struct Files {
  FILE* nlsf10;
  FILE* nlsf16;
  FILE* ltp;
};

void Put(FILE* f, double v) {
  const float x = static_cast<float>(v);
  std::fwrite(&x, sizeof(x), 1, f);
}

void OnNlsf(void* ctx, int /*fs_kHz*/, int sigtype, int order, const float* nlsf, const float* w, float mu) {
  Files* fs = static_cast<Files*>(ctx);
  FILE* f = order == 10 ? fs->nlsf10 : fs->nlsf16;
  Put(f, sigtype);
  Put(f, mu);
  std::fwrite(nlsf, sizeof(float), static_cast<size_t>(order), f);
  std::fwrite(w, sizeof(float), static_cast<size_t>(order), f);
}

void OnLtp(void* ctx, int fs_kHz, int perIndex, const double b[SKP_SILK_NB_SUBFR][5],
           const double W[SKP_SILK_NB_SUBFR][5][5], float mu) {
  FILE* f = static_cast<Files*>(ctx)->ltp;
  Put(f, fs_kHz);
  Put(f, perIndex);
  Put(f, mu);
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    for (int i = 0; i < 5; i++) Put(f, b[k][i]);
    for (int i = 0; i < 5; i++)
      for (int j = 0; j < 5; j++) Put(f, W[k][i][j]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <out dir> <rate> <bit rate> <complexity> <raw>...\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Files files = {std::fopen((dir + "/nlsf10.f32").c_str(), "ab"), std::fopen((dir + "/nlsf16.f32").c_str(), "ab"),
                 std::fopen((dir + "/ltp.f32").c_str(), "ab")};
  if (!files.nlsf10 || !files.nlsf16 || !files.ltp) {
    std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
    return 1;
  }
  const SKP_Silk_analysis_tap tap = {OnNlsf, OnLtp, &files};
  const int rate = std::atoi(argv[2]), bitrate = std::atoi(argv[3]), complexity = std::atoi(argv[4]);
  // The settings silk_symbol_counts runs with, at the given complexity.
  for (int f = 5; f < argc; f++)
    silk_tools::EncodeRawFile(argv[f], rate, bitrate, complexity, &tap, [](bool, const uint8_t*, int16_t) {});
  const bool ok = std::fclose(files.nlsf10) == 0 && std::fclose(files.nlsf16) == 0 && std::fclose(files.ltp) == 0;
  return ok ? 0 : 1;
}
