// Quality of HVXC on held-out speech (voices and sentences the codebooks
// were not trained on, made by tools/codec_tables/hvxc/make_speech.sh):
// spectral distortion of the LSP quantiser, and the decoded speech against
// its input as numpy measures it (F0 agreement, LPC envelope distance).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/codecs/hvxc/hvxc_decoder.h"
#include "media/codecs/hvxc/hvxc_encoder.h"
#include "media/codecs/hvxc/hvxc_signal.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

// Log spectrum in dB of 1 / A(z) from LSPs (0..0.5) at 256 frequencies.
void LspSpectrum(const float* lsp10, double* db) {
  float lsp[11], alpha[11];
  // IPC_lsp_lpc works on arrays whose values start at index 1, hence the shift by one.
  for (int k = 0; k < 10; k++) lsp[k + 1] = lsp10[k];
  IPC_lsp_lpc(lsp, alpha);
  for (int i = 0; i < 256; i++) {
    // Sampling at the middle of each of the 256 bands avoids the end points 0 and pi.
    double w = M_PI * (i + 0.5) / 256.0;
    double re = 1.0, im = 0.0;
    for (int k = 1; k <= 10; k++) {
      // The coefficients are subtracted, A(z) = 1 - sum of alpha[k] z^-k, so the real part loses
      // the cosine terms and the imaginary part gains the sine terms.
      re -= alpha[k] * cos(w * k);
      im += alpha[k] * sin(w * k);
    }
    // The minus sign turns the power of A into that of 1 / A. The small constant keeps the
    // logarithm finite and caps the result at 200 dB.
    db[i] = -10.0 * log10(re * re + im * im + 1e-20);
  }
}

// Results of one rate. sdOver4 and f0Agree are fractions from 0 to 1, not percentages. The
// defaults of f0Agree, voicedBoth and lpcDist miss the test's limits, so a figure that is never
// filled in fails.
struct Figures {
  double sdMean = 0.0;
  double sdOver4 = 0.0;
  double f0Agree = 0.0;
  int voicedBoth = 0;
  double lpcDist = 99.0;
};

// Codes and decodes the speech frame by frame, gathers LSP distortion on the way, then has the
// Python script compare the written result with heldout.raw. It uses EXPECT because gtest's ASSERT
// macros can't be used in a function that returns a value.
Figures CodeAndMeasure(const std::string& dir, const std::vector<int16_t>& speech, int rate) {
  Figures fig;
  EncHvxcHandle* e = EncHvxcOpen();
  EncHvxcConfig c{};
  c.sampleRate = 8000;
  c.bitRate = rate;
  unsigned char header = 0;
  EXPECT_EQ(EncHvxcInit(&c, e, &header), 0);
  DecHvxcHandle* d = DecHvxcOpen();
  HvxcDecoderConfig dc{};
  dc.sampleRate = 8000;
  dc.bitRate = static_cast<float>(rate);
  dc.delayMode = 1;
  // The decoder takes the header byte written by the encoder's init, so the encoder must be
  // initialised first.
  EXPECT_EQ(DecHvxcInit(&dc, d, header), 0);
  std::vector<int16_t> decoded;
  double sdSum = 0.0;
  int sdN = 0, over4 = 0;
  // A tail shorter than 160 samples is dropped.
  const size_t frames = speech.size() / 160;
  for (size_t f = 0; f < frames; f++) {
    unsigned char bytes[10];
    int n = 0;
    EXPECT_EQ(EncHvxcFrame(e, &speech[160 * f], bytes, &n), 0);
    double en = 0.0;
    for (int i = 0; i < 160; i++) en += static_cast<double>(speech[160 * f + i]) * speech[160 * f + i];
    float uq[10], q[10];
    // Fetches the LSPs before and after quantisation for the frame just coded, so it has to follow
    // EncHvxcFrame within the same pass.
    EncHvxcLastLsp(e, uq, q);
    // Frames with an RMS of 100 or less are left out, so near-silence doesn't sway the distortion
    // figures.
    if (sqrt(en / 160.0) > 100.0) {
      double a[256], b[256], s = 0.0;
      LspSpectrum(uq, a);
      LspSpectrum(q, b);
      for (int i = 0; i < 256; i++) s += (a[i] - b[i]) * (a[i] - b[i]);
      // Distortion is the RMS of the dB difference over frequency: a constant offset of 2 dB gives
      // 2.0.
      double sd = sqrt(s / 256.0);
      sdSum += sd;
      sdN++;
      if (sd > 4.0) over4++;
    }
    int16_t pcm[kHvxcMaxDecodedSamples];
    int used = 0, m = 0;
    EXPECT_EQ(DecHvxcFrame(d, bytes, n, pcm, &used, &m, 1.0f, 1.0f), 0);
    decoded.insert(decoded.end(), pcm, pcm + m);
  }
  EncHvxcFree(e);
  DecHvxcFree(d);
  // If no frame was loud enough, both figures take values that fail the limits instead of dividing
  // by zero.
  fig.sdMean = sdN ? sdSum / sdN : 99.0;
  fig.sdOver4 = sdN ? static_cast<double>(over4) / sdN : 1.0;
  std::string out = dir + "/decoded_" + std::to_string(rate) + ".raw";
  FILE* fo = fopen(out.c_str(), "wb");
  fwrite(decoded.data(), 2, decoded.size(), fo);
  // Closing flushes the samples to disk before the script opens the file.
  fclose(fo);
  std::string m = codec_test::RunOutput(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                                        "/tests/media/codecs/hvxc/hvxc_measure.py " +
                                        dir + "/heldout.raw " + out);
  sscanf(m.c_str() + m.find("voiced_both"), "voiced_both %d", &fig.voicedBoth);
  sscanf(m.c_str() + m.find("f0_agree"), "f0_agree %lf", &fig.f0Agree);
  sscanf(m.c_str() + m.find("lpc_dist"), "lpc_dist %lf", &fig.lpcDist);
  return fig;
}

TEST(HvxcQuality, HeldOutSpeech) {
  for (const char* tool : {"espeak-ng", "sox"})
    if (!codec_test::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  std::string dir = codec_test::MakeTempDir();
  ASSERT_EQ(codec_test::Run(std::string(KOVRA_SOURCE_DIR) +
                            "/tools/codec_tables/hvxc/make_speech.sh " + dir + " heldout"),
            0);
  std::vector<uint8_t> raw = codec_test::ReadBytes(dir + "/heldout.raw");
  // More than 32000 bytes means over 2 s of 16-bit speech at 8 kHz.
  ASSERT_GT(raw.size(), 16000u * 2);
  std::vector<int16_t> speech(raw.size() / 2);
  for (size_t i = 0; i < speech.size(); i++)
    speech[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  struct {
    int rate;
    // Both are upper limits, and the lower rate is allowed more distortion.
    double sd, lpc;
  } floors[] = {{2000, 2.0, 4.5}, {4000, 1.5, 4.0}};
  for (auto fl : floors) {
    Figures f = CodeAndMeasure(dir, speech, fl.rate);
    // Printed before the checks, so the figures show on a passing run as well.
    printf("HVXC %d bit/s: LSP SD mean %.2f dB, %.1f %% over 4 dB; F0 within 10 %% on %.1f %% "
           "of %d frames; LPC envelope distance %.2f dB\n",
           fl.rate, f.sdMean, 100.0 * f.sdOver4, 100.0 * f.f0Agree, f.voicedBoth, f.lpcDist);
    EXPECT_LE(f.sdMean, fl.sd) << fl.rate;
    EXPECT_LT(f.sdOver4, 0.02) << fl.rate;
    // Requires enough frames voiced in both signals for the F0 agreement to mean something.
    EXPECT_GT(f.voicedBoth, 50) << fl.rate;
    EXPECT_GE(f.f0Agree, 0.8) << fl.rate;
    EXPECT_LE(f.lpcDist, fl.lpc) << fl.rate;
  }
  codec_test::RemoveDir(dir);
}

}  // namespace
