// The 8 to 16 kHz bandwidth extension: its steps on known signals, the
// one-block delay of the low band, the synthetic band on speech, and the
// trained network against a constant mean-cepstrum network on a voice it
// never saw (numpy measures, espeak-ng and sox speech).
#include "media/audio_coding/acm_bwe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_coding/acm_receiver.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_common/audio_frame.h"
#include "media/base/system/clock.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace acm2 {
namespace {

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

std::string TempName(const char* tag) {
  char path[] = "/tmp/kovra_bwe_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return std::string(path) + tag;
}

void WriteRaw(const std::string& path, const std::vector<int16_t>& x) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(x.data(), sizeof(int16_t), x.size(), f);
  fclose(f);
}

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::vector<int16_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  int16_t buffer[1024];
  size_t n;
  while ((n = fread(buffer, sizeof(int16_t), 1024, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  fclose(f);
  return out;
}

// One value printed by bwe_measure.py; NaN when it failed.
double Measure(const std::string& args) {
  int status = 0;
  const std::string out = Run(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                                  "/tests/media/audio_coding/bwe_measure.py " + args + " 2>/dev/null",
                              &status);
  if (status != 0 || out.empty()) return std::nan("");
  return std::atof(out.c_str());
}

bool HaveTools() {
  int status = 0;
  Run("command -v espeak-ng >/dev/null && command -v sox >/dev/null", &status);
  return status == 0;
}

// Speech of an espeak-ng voice at 16 kHz and, through sox's rate, 8 kHz:
// whole 10 ms blocks of each.
bool Speech(const char* voice, const char* text, std::vector<int16_t>* wide,
            std::vector<int16_t>* narrow) {
  const std::string wav = TempName(".wav"), w16 = TempName(".raw"), w8 = TempName(".raw");
  int status = 0;
  Run(std::string("espeak-ng -v ") + voice + " -s 150 -w " + wav + " '" + text +
          "' >/dev/null 2>&1 && sox -R " + wav + " -r 16000 -b 16 -c 1 -e signed-integer " + w16 +
          " norm -6 rate -v && sox -R " + wav + " -r 8000 -b 16 -c 1 -e signed-integer " + w8 +
          " norm -6 rate -v",
      &status);
  if (status != 0) return false;
  *wide = ReadRaw(w16);
  *narrow = ReadRaw(w8);
  const size_t blocks = std::min(wide->size() / 160, narrow->size() / 80);
  wide->resize(blocks * 160);
  narrow->resize(blocks * 80);
  std::remove(wav.c_str());
  std::remove(w16.c_str());
  std::remove(w8.c_str());
  return blocks > 100;
}

// Runs the extension over 8 kHz input: the upsampled low band and the output.
void Extend(AcmBwe* bwe, const std::vector<int16_t>& narrow, std::vector<int16_t>* upsampled,
            std::vector<int16_t>* out) {
  int16_t up[160], block[160];
  for (size_t pos = 0; pos + 80 <= narrow.size(); pos += 80) {
    ASSERT_EQ(bwe->BWE_Resample8k_16k(&narrow[pos], 80, up), 160);
    ASSERT_EQ(bwe->BWE_Extention8k_16k(up, 160, block), 0);
    if (upsampled) upsampled->insert(upsampled->end(), up, up + 160);
    out->insert(out->end(), block, block + 160);
  }
}

TEST(AcmBweTest, ResamplerDoublesTheRateAndRefusesBadCounts) {
  AcmBwe bwe;
  int16_t in[161] = {0};
  int16_t out[322];
  for (int16_t& v : out) v = 77;
  EXPECT_EQ(bwe.BWE_Resample8k_16k(in, 80, out), 160);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[160], 77) << "nothing written past 2n";
  EXPECT_EQ(bwe.BWE_Resample8k_16k(in, 161, out), -1);
  EXPECT_EQ(bwe.BWE_Resample8k_16k(in, -1, out), -1);
  EXPECT_EQ(bwe.BWE_Resample8k_16k(nullptr, 80, out), -1);
  EXPECT_EQ(bwe.BWE_Resample8k_16k(in, 0, out), 0);

  // A 1 kHz tone keeps its level and frequency (a zero-crossing count).
  AcmBwe tone_bwe;
  std::vector<int16_t> tone(8000), up(16000);
  for (int i = 0; i < 8000; ++i) tone[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
  for (int b = 0; b < 100; ++b) ASSERT_EQ(tone_bwe.BWE_Resample8k_16k(&tone[b * 80], 80, &up[b * 160]), 160);
  double energy = 0;
  int crossings = 0;
  for (int i = 8000; i < 16000; ++i) {
    energy += static_cast<double>(up[i]) * up[i];
    crossings += (up[i - 1] < 0) != (up[i] < 0);
  }
  EXPECT_NEAR(std::sqrt(energy / 8000), 10000 / std::sqrt(2.0), 10000 / std::sqrt(2.0) * 0.06);
  EXPECT_NEAR(crossings, 1000, 2);
}

TEST(AcmBweTest, ExtensionRefusesAnythingButOneBlock) {
  AcmBwe bwe;
  int16_t in[160] = {0}, out[160];
  EXPECT_EQ(bwe.BWE_Extention8k_16k(in, 159, out), -1);
  EXPECT_EQ(bwe.BWE_Extention8k_16k(in, 320, out), -1);
  EXPECT_EQ(bwe.BWE_Extention8k_16k(nullptr, 160, out), -1);
  EXPECT_EQ(bwe.BWE_Extention8k_16k(in, 160, nullptr), -1);
}

// An all-zero frame gives zeros and leaves the state as it was: what
// follows comes out as from a fresh extension.
TEST(AcmBweTest, SilentFrameLeavesTheStateAlone) {
  std::vector<int16_t> narrow(8000);
  uint32_t seed = 5;
  for (size_t i = 0; i < narrow.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    narrow[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 300 * i / 8000.0) +
                                     static_cast<int>((seed >> 16) % 2001) - 1000);
  }
  AcmBwe fresh, used;
  int16_t zeros[160] = {0}, out[160];
  for (int i = 0; i < 5; ++i) {
    for (int16_t& v : out) v = 1;
    ASSERT_EQ(used.BWE_Extention8k_16k(zeros, 160, out), 0);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_FALSE(used.last_frame_analysed());
  }
  std::vector<int16_t> a, b;
  Extend(&fresh, narrow, nullptr, &a);
  Extend(&used, narrow, nullptr, &b);
  EXPECT_EQ(a, b);
}

// Saturation: a full-scale low band plus the synthetic band never wraps.
TEST(AcmBweTest, FullScaleOutputSaturatesInsteadOfWrapping) {
  std::vector<int16_t> narrow(8000);
  for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = (i / 8) % 2 ? 32767 : -32768;
  AcmBwe bwe;
  std::vector<int16_t> up, out;
  Extend(&bwe, narrow, &up, &out);
  int clipped = 0;
  for (size_t n = 160; n < out.size(); ++n) {
    const int16_t low = up[n - 160];
    if (low >= 30000) {
      ASSERT_GT(out[n], 0) << n;
      ++clipped;
    } else if (low <= -30000) {
      ASSERT_LT(out[n], 0) << n;
    }
  }
  EXPECT_GT(clipped, 100);
}

TEST(AcmBweTest, LevinsonFindsAKnownPredictor) {
  // Autocorrelation of x[n] = 0.9 x[n-1] + e: r[k] = 0.9^k (normalised).
  AcmBwe bwe;
  float r[13], a[13];
  for (int k = 0; k <= 12; ++k) r[k] = std::pow(0.9f, static_cast<float>(k));
  a[0] = 1.0f;
  bwe.LevinsonRecursion(r, a, nullptr, 12);
  EXPECT_FLOAT_EQ(a[0], 1.0f);
  EXPECT_NEAR(a[1], -0.9f, 1e-4f);  // A(z) = 1 - 0.9 z^-1
  for (int k = 2; k <= 12; ++k) EXPECT_NEAR(a[k], 0.0f, 1e-4f) << k;
  // Orders beyond the work area's are refused, not written past it.
  float big_r[32] = {1.0f}, big_a[32];
  for (float& v : big_a) v = 7.0f;
  bwe.LevinsonRecursion(big_r, big_a, nullptr, 31);
  for (float v : big_a) EXPECT_EQ(v, 7.0f);
  // A zero frame gives a flat predictor.
  float zero[13] = {0};
  for (float& v : a) v = 5.0f;
  bwe.LevinsonRecursion(zero, a, nullptr, 12);
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(a[k], 0.0f);
}

TEST(AcmBweTest, CepstrumRoundTripRestoresTheEnvelope) {
  // A stable 20th-order predictor from two resonances (poles at radius 0.9).
  double poly[21] = {1.0};
  int order = 0;
  const double radius[] = {0.9, 0.85}, freq[] = {0.12, 0.31};
  for (int p = 0; p < 2; ++p) {
    const double c1 = -2 * radius[p] * std::cos(2 * M_PI * freq[p]), c2 = radius[p] * radius[p];
    for (int k = order + 2; k >= 1; --k) {
      poly[k] += c1 * poly[k - 1] + (k >= 2 ? c2 * poly[k - 2] : 0.0);
    }
    order += 2;
  }
  float a[21];
  for (int k = 0; k <= 20; ++k) a[k] = k <= order ? static_cast<float>(poly[k]) : 0.0f;
  AcmBwe bwe;
  float c[20], back[21];
  bwe.Lpc2Cc(a + 1, c, 20);
  // The first cepstral coefficient of 1/A is -a1.
  EXPECT_NEAR(c[0], -a[1], 1e-5f);
  bwe.Cc2Lpc(c, back, 20, 20);
  for (int k = 0; k <= 20; ++k) EXPECT_NEAR(back[k], a[k], 0.03f) << k;
}

TEST(AcmBweTest, NetworkScalingSurvivesEqualRanges) {
  float zeros_in[12] = {0}, zeros_hidden[20] = {0}, ones_in[12], ones_out[20];
  float iw[240] = {0}, lw[400] = {0};
  for (float& v : ones_in) v = 1.0f;
  for (float& v : ones_out) v = 1.0f;
  const AcmBweNetwork flat = {iw, zeros_hidden, lw, zeros_hidden, ones_in, ones_in, ones_out, ones_out};
  AcmBwe bwe(flat);
  float in[12], out[20];
  for (float& v : in) v = 1.0f;
  bwe.MapLp2HbByNN(in, 12, flat, 20, out, 20);
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v, 1.0f, 1e-5f);
  }
  (void)zeros_in;
}

class AcmBweSpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "espeak-ng or sox missing";
    // The voice the network never saw in training.
    ASSERT_TRUE(Speech("en-gb-scotland",
                       "Fresh fish and six sharp scissors. The ship sails at sunset, stop the "
                       "shouting. Whistle softly, then speak.",
                       &wide_, &narrow_));
  }
  std::vector<int16_t> wide_, narrow_;
};

TEST_F(AcmBweSpeechTest, LowBandIsTheInputOneBlockLaterAndTheUpperBandIsAdded) {
  AcmBwe bwe;
  std::vector<int16_t> up, out;
  Extend(&bwe, narrow_, &up, &out);
  const std::string up_path = TempName(".raw"), out_path = TempName(".raw");
  WriteRaw(up_path, up);
  WriteRaw(out_path, out);
  const double snr = Measure("lowsnr " + up_path + " " + out_path + " 160");
  std::printf("0-3.4 kHz SNR %.1f dB\n", snr);
  EXPECT_GE(snr, 30.0) << "0-3.4 kHz must be the input 10 ms later";
  // The extension adds 4-8 kHz energy the upsampled input lacks.
  const double gain = Measure("bandgain " + up_path + " " + out_path + " 4500 7500");
  EXPECT_GE(gain, 15.0);
  // ... at a level of the order of the real upper band (within 10 dB).
  const std::string wide_path = TempName(".raw");
  WriteRaw(wide_path, wide_);
  const double versus_wide = Measure("bandgain " + wide_path + " " + out_path + " 4500 7500");
  std::printf("4.5-7.5 kHz: %.1f dB over the input, %.1f dB against the wideband original\n", gain,
              versus_wide);
  EXPECT_LT(std::fabs(versus_wide), 10.0) << versus_wide;
  std::remove(up_path.c_str());
  std::remove(out_path.c_str());
  std::remove(wide_path.c_str());
}

TEST_F(AcmBweSpeechTest, TrainedNetworkBeatsTheMeanCepstrumOnAHeldOutVoice) {
  // The baseline answers the training targets' mean cepstrum whatever the
  // input: zero weights, output bias at the normalised mean.
  static float zeros_iw[240] = {0}, zeros_b1[20] = {0}, zeros_lw[400] = {0}, mean_b2[20];
  for (int k = 0; k < 20; ++k) {
    mean_b2[k] = 2.0f * (mean_out_Cepstral[k] - xmin_out_Cepstral[k]) /
                     (xmax_out_Cepstral[k] - xmin_out_Cepstral[k] + 1e-6f) -
                 1.0f;
  }
  const AcmBweNetwork baseline = {zeros_iw,         zeros_b1,         zeros_lw,          mean_b2,
                                  xmax_in_Cepstral, xmin_in_Cepstral, xmax_out_Cepstral, xmin_out_Cepstral};
  AcmBwe trained, constant(baseline);
  std::vector<int16_t> out_trained, out_constant;
  Extend(&trained, narrow_, nullptr, &out_trained);
  Extend(&constant, narrow_, nullptr, &out_constant);
  const std::string wide_path = TempName(".raw"), a = TempName(".raw"), b = TempName(".raw");
  WriteRaw(wide_path, wide_);
  WriteRaw(a, out_trained);
  WriteRaw(b, out_constant);
  const double lsd_trained = Measure("lsd " + wide_path + " " + a + " 4000 7000");
  const double lsd_constant = Measure("lsd " + wide_path + " " + b + " 4000 7000");
  ASSERT_TRUE(std::isfinite(lsd_trained) && std::isfinite(lsd_constant));
  std::printf("4-7 kHz LSD: trained %.2f dB, mean cepstrum %.2f dB\n", lsd_trained, lsd_constant);
  EXPECT_LE(lsd_trained, lsd_constant - 1.0) << lsd_trained << " dB against " << lsd_constant;
  std::remove(wide_path.c_str());
  std::remove(a.c_str());
  std::remove(b.c_str());
}

// Energy between lo and hi Hz of 16 kHz samples, by a plain DFT of each
// 320-sample block.
double BandEnergy(const std::vector<int16_t>& x, double lo, double hi) {
  double energy = 0;
  for (size_t start = 0; start + 320 <= x.size(); start += 320) {
    for (int k = static_cast<int>(lo / 50); k <= static_cast<int>(hi / 50); ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < 320; ++n) {
        re += x[start + n] * std::cos(2 * M_PI * k * n / 320.0);
        im -= x[start + n] * std::sin(2 * M_PI * k * n / 320.0);
      }
      energy += re * re + im * im;
    }
  }
  return energy;
}

// The receiver widens 8 kHz blocks when the extension is on: 16 kHz
// blocks with energy above 4.5 kHz, which the plain resampled stream lacks.
TEST(AcmBweReceiverTest, NarrowbandBlocksComeOutWidened) {
  double upper[2] = {0, 0}, lower[2] = {0, 0};
  for (int enabled = 0; enabled < 2; ++enabled) {
    SimulatedClock clock(1000000);
    NetEq::Config config;
    AcmReceiver receiver(1, &clock, config);
    ASSERT_EQ(receiver.AddCodec(0, 107, 1, nullptr), 0);  // L16 8 kHz
    receiver.EnableBwe(enabled != 0);
    // A buzz with harmonics up to 4 kHz, a little like voiced speech.
    std::vector<int16_t> played;
    AudioFrame frame;
    for (int p = 0; p < 60; ++p) {
      uint8_t payload[320];
      for (int i = 0; i < 160; ++i) {
        const int n = p * 160 + i;
        double v = 0;
        for (int h = 1; h <= 25; ++h) v += std::sin(2 * M_PI * 150 * h * n / 8000.0) / h;
        const int16_t s = static_cast<int16_t>(4000 * v);
        payload[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        payload[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
      }
      KovraRtcRTPHeader header = {};
      header.payload_type = 107;
      header.sequence_number = static_cast<uint16_t>(p);
      header.timestamp = 160u * p;
      header.ssrc = 9;
      ASSERT_EQ(receiver.InsertPacket(header, payload, 320), 0);
      for (int pull = 0; pull < 2; ++pull) {
        ASSERT_EQ(receiver.GetAudio(16000, &frame), 0);
        ASSERT_EQ(frame.sample_rate_hz_, 16000);
        ASSERT_EQ(frame.samples_per_channel_, 160);
        if (p >= 30) played.insert(played.end(), frame.data_, frame.data_ + 160);
        clock.AdvanceTimeMilliseconds(10);
      }
    }
    // Without a rate asked for: the decoder's rate, or widened.
    ASSERT_EQ(receiver.GetAudio(-1, &frame), 0);
    EXPECT_EQ(frame.sample_rate_hz_, enabled ? 16000 : 8000);
    EXPECT_EQ(frame.samples_per_channel_, enabled ? 160 : 80);
    EXPECT_EQ(receiver.current_sample_rate_hz(), enabled ? 16000 : 8000);
    upper[enabled] = BandEnergy(played, 4500, 7500);
    lower[enabled] = BandEnergy(played, 200, 3400);
  }
  EXPECT_GT(lower[0], 0.0);
  EXPECT_NEAR(10 * std::log10(lower[1] / lower[0]), 0.0, 3.0) << "the low band stays";
  EXPECT_GT(10 * std::log10(upper[1] / (upper[0] + 1.0)), 15.0) << "an upper band is added";
}

}  // namespace
}  // namespace acm2
}  // namespace KovraRTC
