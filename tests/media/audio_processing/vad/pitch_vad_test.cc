// The pitch-based voice activity detector: its pieces (circular prior
// buffer, pole-zero filter, standalone detector, GMM combination) and the
// whole detector on espeak-ng speech with known gaps.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_processing/vad/pitch_based_vad.h"
#include "media/audio_processing/vad/pole_zero_filter.h"
#include "media/audio_processing/vad/standalone_vad.h"
#include "media/audio_processing/vad/vad.h"
#include "media/audio_processing/vad/vad_core.h"
#include "media/audio_processing/vad/vad_circular_buffer.h"
#include "media/audio_processing/vad/voice_activity_detector.h"
#include "tests/media/audio_processing/vad/speex_vad_reference.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

#ifdef KOVRA_HAVE_SPEEXDSP
#include <fcntl.h>
#include <speex/speex_preprocess.h>
#include <unistd.h>
#endif

namespace KovraRTC {
namespace {

TEST(VadCircularBufferTest, RemoveTransientAndIndices) {
  EXPECT_EQ(nullptr, VadCircularBuffer::Create(0));
  std::unique_ptr<VadCircularBuffer> b(VadCircularBuffer::Create(500));
  // Inserted oldest first, so index 0 (newest) is 0.1.
  const double oldest_first[] = {0.5, 0.5, 0.5, 0.5, 0.1, 0.9, 0.9, 0.9};
  for (double v : oldest_first) b->Insert(v);
  // Eight values: fewer than 7 + 2, nothing changes.
  b->Insert(0.1);
  std::unique_ptr<VadCircularBuffer> short_b(VadCircularBuffer::Create(500));
  for (int i = 1; i < 9; ++i) short_b->Insert(i == 8 ? 0.1 : 0.9);
  ASSERT_EQ(0, short_b->RemoveTransient(7, 0.2));
  double v = -1;
  ASSERT_EQ(0, short_b->Get(0, &v));
  EXPECT_DOUBLE_EQ(0.1, v);

  ASSERT_EQ(0, b->RemoveTransient(7, 0.2));
  const double expected[] = {0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5};
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(0, b->Get(i, &v));
    EXPECT_DOUBLE_EQ(expected[i], v) << i;
  }
  EXPECT_NEAR(2.0 / 9, b->Mean(), 1e-12);
  int index = 9;
  EXPECT_EQ(-1, b->ConvertToLinearIndex(&index));
  index = 0;
  ASSERT_EQ(0, b->ConvertToLinearIndex(&index));
  EXPECT_EQ(8, index);
  EXPECT_EQ(-1, b->Set(500, 1.0));

  // Full buffer: the mean covers the last size values only.
  std::unique_ptr<VadCircularBuffer> small(VadCircularBuffer::Create(3));
  for (double x : {1.0, 2.0, 3.0, 4.0}) small->Insert(x);
  EXPECT_TRUE(small->is_full());
  EXPECT_DOUBLE_EQ(3.0, small->Mean());
}

TEST(PoleZeroFilterTest, ChunkedEqualsWholeAndRefusesBadSetups) {
  const float num[3] = {0.974827f, -1.949650f, 0.974827f};
  const float den[3] = {1.0f, -1.971999f, 0.972457f};
  const float zero_den[3] = {0.0f, 1.0f, 1.0f};
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(num, 25, den, 2));
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(nullptr, 2, den, 2));
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(num, 2, zero_den, 2));
  std::unique_ptr<PoleZeroFilter> whole(PoleZeroFilter::Create(num, 2, den, 2));
  std::unique_ptr<PoleZeroFilter> chunked(PoleZeroFilter::Create(num, 2, den, 2));
  std::vector<int16_t> x(400);
  for (size_t i = 0; i < x.size(); ++i) x[i] = (int16_t)(3000 * std::sin(i * 0.07) + 500);
  std::vector<float> a(400), b(400);
  ASSERT_EQ(0, whole->Filter(x.data(), 400, a.data()));
  // Chunks shorter than the order keep the history right too.
  size_t pos = 0;
  for (size_t len : {1u, 1u, 160u, 38u, 200u}) {
    ASSERT_EQ(0, chunked->Filter(&x[pos], len, &b[pos]));
    pos += len;
  }
  for (size_t i = 0; i < 400; ++i) EXPECT_NEAR(a[i], b[i], 1e-2) << i;
  // A high pass: the DC offset is gone by the end.
  double mean = 0;
  for (size_t i = 300; i < 400; ++i) mean += a[i];
  EXPECT_LT(std::fabs(mean / 100), 150.0);
  EXPECT_EQ(-1, whole->Filter(nullptr, 10, a.data()));
}

TEST(StandaloneVadTest, BuffersThreeChunks) {
  std::unique_ptr<StandaloneVad> vad(StandaloneVad::Create());
  ASSERT_NE(nullptr, vad);
  std::vector<int16_t> chunk(160, 0);
  double p[3] = {-1, -1, -1};
  EXPECT_EQ(-1, vad->GetActivity(p, 3));
  EXPECT_EQ(-1, vad->AddAudio(chunk.data(), 80));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, vad->AddAudio(chunk.data(), 160));
  EXPECT_EQ(-1, vad->GetActivity(p, 2));
  EXPECT_EQ(0, vad->GetActivity(p, 3));
  for (double v : p) EXPECT_DOUBLE_EQ(0.01, v);
  EXPECT_EQ(0u, vad->buffered_samples());
  // A full buffer restarts on the next chunk.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, vad->AddAudio(chunk.data(), 160));
  EXPECT_EQ(160u, vad->buffered_samples());
}

TEST(PitchBasedVadTest, PeakOutsideBandAndFeaturesFarFromEveryMixture) {
  struct Case {
    const char* name;
    double log_gain, peak, pitch_hz;
    double max_p, min_p;
  } cases[] = {
      // Spectral peak outside 200..2000 Hz: the lower limit 0.01.
      {"peak 100 Hz", -1.0, 100, 150, 0.0101, 0.0},
      {"peak 3000 Hz", -1.0, 3000, 150, 0.0101, 0.0},
      // Strongly voiced features inside the band: voice wins.
      {"voiced", -0.7, 500, 115, 1.0, 0.9},
      // So far from every mixture that both densities underflow: the
      // prior (0.3 at the start) stands.
      {"nowhere", -1.0, 1000, 1e9, 0.3 + 1e-9, 0.3 - 1e-9},
  };
  for (const Case& c : cases) {
    PitchBasedVad vad;
    AudioFeatures f{};
    f.num_frames = 1;
    f.log_pitch_gain[0] = c.log_gain;
    f.spectral_peak[0] = c.peak;
    f.pitch_lag_hz[0] = c.pitch_hz;
    double p = 0.5;
    ASSERT_EQ(0, vad.VoicingProbability(f, &p)) << c.name;
    EXPECT_LE(p, c.max_p) << c.name;
    EXPECT_GE(p, c.min_p) << c.name;
    EXPECT_TRUE(vad.prior() >= 0.01 && vad.prior() <= 0.99) << c.name;
  }
}

std::vector<int16_t> Harmonic(int n, int rate, double f0, double amp, int phase) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int h = 1; h <= 6; ++h) s += std::sin(2 * M_PI * f0 * h * (i + phase) / rate) / h;
    v[i] = (int16_t)std::lround(amp * s / 2);
  }
  return v;
}

TEST(VoiceActivityDetectorTest, ThirdChunkGivesThreeProbabilities) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    VoiceActivityDetector vad;
    EXPECT_FLOAT_EQ(1.0f, vad.last_voice_probability());
    const int n = rate / 100;
    for (int c = 0; c < 9; ++c) {
      std::vector<int16_t> chunk = Harmonic(n, rate, 140, 6000, c * n);
      vad.ProcessChunk(chunk.data(), n, rate);
      if (c % 3 == 2) {
        ASSERT_EQ(3u, vad.chunkwise_voice_probabilities().size()) << rate;
        ASSERT_EQ(3u, vad.chunkwise_rms().size());
        EXPECT_GT(vad.chunkwise_rms()[0], 100.0);
        for (double p : vad.chunkwise_voice_probabilities()) {
          EXPECT_GE(p, 0.0);
          EXPECT_LE(p, 1.0);
        }
        EXPECT_FLOAT_EQ((float)vad.chunkwise_voice_probabilities().back(),
                        vad.last_voice_probability());
      } else {
        EXPECT_TRUE(vad.chunkwise_voice_probabilities().empty()) << rate << " " << c;
      }
    }
  }
}

TEST(VoiceActivityDetectorTest, SilenceGivesLowProbabilities) {
  VoiceActivityDetector vad;
  std::vector<int16_t> chunk(160, 0);
  for (int c = 0; c < 3; ++c) vad.ProcessChunk(chunk.data(), 160, 16000);
  ASSERT_EQ(3u, vad.chunkwise_voice_probabilities().size());
  for (double p : vad.chunkwise_voice_probabilities()) EXPECT_DOUBLE_EQ(0.01, p);
}

// Per-10 ms probabilities of the whole detector, each chunk getting the
// probability of its own position within the block that ends with it.
std::vector<double> Probabilities(const std::vector<int16_t>& pcm, int rate) {
  VoiceActivityDetector vad;
  const int n = rate / 100;
  std::vector<double> out;
  for (size_t off = 0; off + n <= pcm.size(); off += n) {
    vad.ProcessChunk(&pcm[off], n, rate);
    const auto& p = vad.chunkwise_voice_probabilities();
    if (!p.empty()) out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

using vad_test::SpeexDecisions;

TEST(VoiceActivityDetectorTest, SpeechWithKnownGaps) {
  if (!codec_test::HaveTool("espeak-ng") || !codec_test::HaveTool("sox"))
    GTEST_SKIP() << "espeak-ng or sox missing";
  std::string dir = codec_test::MakeTempDir();
  ASSERT_EQ(0, codec_test::Run(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                               "/tools/make_vad_fixtures.py '" + dir + "'"));
  std::printf("%-8s %-6s | %-10s %-10s | %-15s | %-15s\n", "signal", "rate", "mean p sp",
              "mean p gap", "ours hit/fa@0.5", "speexdsp hit/fa");
  for (int rate : {16000, 48000}) {
    std::vector<int> labels;
    {
      std::ifstream f(dir + "/labels_" + std::to_string(rate) + ".txt");
      int v;
      while (f >> v) labels.push_back(v);
    }
    ASSERT_GT(labels.size(), 300u);
    for (const char* cond : {"speech", "pink_10"}) {
      std::vector<int16_t> pcm =
          codec_test::ReadS16(dir + "/" + cond + "_" + std::to_string(rate) + ".raw");
      const std::vector<double> p = Probabilities(pcm, rate);
      const std::vector<int> sp = SpeexDecisions(pcm, rate);
      double sum_sp = 0, sum_gap = 0;
      int n_sp = 0, n_gap = 0, hit = 0, fa = 0, s_hit = 0, s_fa = 0;
      for (size_t i = 0; i < labels.size() && i < p.size(); ++i) {
        if (labels[i] == 1) {
          sum_sp += p[i];
          ++n_sp;
          hit += p[i] >= 0.5;
          if (i < sp.size()) s_hit += sp[i];
        } else if (labels[i] == 0) {
          sum_gap += p[i];
          ++n_gap;
          fa += p[i] >= 0.5;
          if (i < sp.size()) s_fa += sp[i];
        }
      }
      ASSERT_GT(n_sp, 50);
      ASSERT_GT(n_gap, 50);
      const double mean_sp = sum_sp / n_sp, mean_gap = sum_gap / n_gap;
      std::printf("%-8s %-6d | %-10.3f %-10.3f | %5.1f / %5.1f   | %5.1f / %5.1f\n", cond, rate,
                  mean_sp, mean_gap, 100.0 * hit / n_sp, 100.0 * fa / n_gap,
                  100.0 * s_hit / n_sp, 100.0 * s_fa / n_gap);
      if (std::string(cond) == "speech") {
        EXPECT_GE(mean_sp, 0.6) << rate;
        EXPECT_LE(mean_gap, 0.1) << rate;
      }
    }
  }
  codec_test::RemoveDir(dir);
}

// Both talkers (espeak-ng and festival) set to -50 ... -10 dBFS active-speech
// level, clean and in pink noise at 10 dB SNR (the noisy copy scaled by the
// same factor), at 16 kHz: hit and false alarm at 0.5 beside speexdsp's
// detector. The detector must never fire in the clean gaps, keep every gap's
// mean low, and hold espeak-ng's clean-speech mean from -30 dBFS up; the
// rest of the table is the report (festival's voice stays near 0.49).
TEST(VoiceActivityDetectorTest, TalkersAtFiveLevelsCleanAndInPinkNoise) {
  if (!codec_test::HaveTool("espeak-ng") || !codec_test::HaveTool("sox"))
    GTEST_SKIP() << "espeak-ng or sox missing";
  const int rate = 16000;
  std::printf("%-9s %-5s %-7s | %-10s %-10s %-10s | %-15s | %-15s\n", "talker", "dBFS",
              "signal", "mean p sp", "mean p vcd", "mean p gap", "ours hit/fa@0.5",
              "speexdsp hit/fa");
  for (const char* talker : {"espeak-ng", "festival"}) {
    if (std::string(talker) == "festival" && !codec_test::HaveTool("text2wave")) {
      std::printf("festival: text2wave missing, skipped\n");
      continue;
    }
    std::string dir = codec_test::MakeTempDir();
    ASSERT_EQ(0, codec_test::Run(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                                 "/tools/make_vad_fixtures.py '" + dir + "' " + talker + " 16000"));
    std::vector<int> labels, voiced;
    {
      std::ifstream f(dir + "/labels_16000.txt");
      int v;
      while (f >> v) labels.push_back(v);
      std::ifstream g(dir + "/voiced_16000.txt");
      while (g >> v) voiced.push_back(v);
    }
    ASSERT_EQ(labels.size(), voiced.size());
    const std::vector<int16_t> clean = codec_test::ReadS16(dir + "/speech_16000.raw");
    const std::vector<int16_t> pink = codec_test::ReadS16(dir + "/pink_10_16000.raw");
    codec_test::RemoveDir(dir);
    ASSERT_GT(labels.size(), 300u);
    double e = 0;
    size_t n = 0;
    for (size_t f = 0; f < labels.size() && (f + 1) * 160 <= clean.size(); ++f) {
      if (labels[f] != 1) continue;
      for (int i = 0; i < 160; ++i) e += double(clean[f * 160 + i]) * clean[f * 160 + i];
      n += 160;
    }
    ASSERT_GT(n, 0u);
    const double active_dbfs = 10 * std::log10(e / n / (32768.0 * 32768.0));
    for (int level = -50; level <= -10; level += 10) {
      const double g = std::pow(10.0, (level - active_dbfs) / 20.0);
      for (int noisy = 0; noisy < 2; ++noisy) {
        const std::vector<int16_t>& src = noisy ? pink : clean;
        std::vector<int16_t> pcm(src.size());
        for (size_t i = 0; i < src.size(); ++i)
          pcm[i] = (int16_t)std::max(-32768.0, std::min(32767.0, std::round(src[i] * g)));
        const std::vector<double> p = Probabilities(pcm, rate);
        const std::vector<int> sp = SpeexDecisions(pcm, rate);
        double sum_sp = 0, sum_gap = 0, sum_voiced = 0;
        int n_sp = 0, n_gap = 0, n_voiced = 0, hit = 0, fa = 0, s_hit = 0, s_fa = 0;
        for (size_t i = 0; i < labels.size() && i < p.size(); ++i) {
          if (labels[i] == 1) {
            sum_sp += p[i];
            ++n_sp;
            if (voiced[i]) {
              sum_voiced += p[i];
              ++n_voiced;
            }
            hit += p[i] >= 0.5;
            if (i < sp.size()) s_hit += sp[i];
          } else if (labels[i] == 0) {
            sum_gap += p[i];
            ++n_gap;
            fa += p[i] >= 0.5;
            if (i < sp.size()) s_fa += sp[i];
          }
        }
        ASSERT_GT(n_sp, 50);
        ASSERT_GT(n_gap, 50);
        ASSERT_GT(n_voiced, n_sp / 2) << "most labelled speech of both talkers is voiced";
        const double mean_sp = sum_sp / n_sp, mean_gap = sum_gap / n_gap;
        const double mean_voiced = sum_voiced / n_voiced;
        std::printf("%-9s %-5d %-7s | %-10.3f %-10.3f %-10.3f | %5.1f / %5.1f   | %5.1f / %5.1f\n",
                    talker, level, noisy ? "pink 10" : "clean", mean_sp, mean_voiced, mean_gap,
                    100.0 * hit / n_sp, 100.0 * fa / n_gap, 100.0 * s_hit / n_sp,
                    100.0 * s_fa / n_gap);
        if (!noisy) {
          EXPECT_EQ(0, fa) << talker << " " << level;
          // Over all labelled speech (unvoiced sounds included) the 0.6 mean
          // holds for espeak-ng only: a quarter of festival's voiced frames
          // have their first envelope peak on the fundamental, below the
          // 200 Hz the pitch model accepts (docs/audio-quality.md).
          if (std::string(talker) == "espeak-ng" && level >= -30) {
            EXPECT_GE(mean_sp, 0.6) << talker << " " << level;
          }
          // Over the voiced frames it holds for both talkers.
          if (level >= -30) {
            EXPECT_GE(mean_voiced, 0.6) << talker << " voiced " << level;
          }
        }
        EXPECT_LE(mean_gap, 0.1) << talker << " " << level << (noisy ? " pink" : " clean");
      }
    }
  }
}

// A talker clipped hard at full scale with hiss (a hot microphone): the
// fixed-point detector's band split used to overflow 32 bits on it. Every decision is
// still 0 or 1, the loud voiced stretches count as speech, and the whole
// detector's probabilities stay in [0, 1].
TEST(VoiceActivityDetectorTest, FullScaleClippedTalker) {
  std::vector<int16_t> x(16000 * 3);
  uint32_t seed = 99;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = i / 16000.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 130 * h * t) / h;
    // Clipped hiss on top: a 4 kHz square and a little noise, full-scale
    // swings between every second sample.
    seed = seed * 1664525u + 1013904223u;
    const double hiss = ((i / 2) % 2 ? 1.0 : -1.0) * 0.5 + ((seed >> 31) ? 0.05 : -0.05);
    const double s = (std::fmod(t, 0.5) < 0.35) ? 8 * 32768 * (v + hiss) : 0;
    x[i] = (int16_t)std::max(-32768.0, std::min(32767.0, s));
  }
  VadInst* vad = KovraRtcVad_Create();
  ASSERT_NE(nullptr, vad);
  ASSERT_EQ(0, KovraRtcVad_Init(vad));
  int speech = 0, voiced_frames = 0;
  for (size_t at = 0; at + 160 <= x.size(); at += 160) {
    const int d = KovraRtcVad_Process(vad, 16000, &x[at], 160);
    ASSERT_TRUE(d == 0 || d == 1) << at;
    if (std::fmod(at / 16000.0, 0.5) < 0.3) {
      ++voiced_frames;
      speech += d;
    }
  }
  KovraRtcVad_Free(vad);
  EXPECT_GT(speech, voiced_frames / 2);

  VoiceActivityDetector detector;
  for (size_t at = 0; at + 160 <= x.size(); at += 160) {
    detector.ProcessChunk(&x[at], 160, 16000);
    for (double p : detector.chunkwise_voice_probabilities()) {
      ASSERT_GE(p, 0.0);
      ASSERT_LE(p, 1.0);
    }
  }
}

// The fixed-point detector's band split on full-scale swings (8 kHz frames
// straight into the filter bank): its 32-bit sums saturate instead of
// overflowing, so a full-scale frame measures at least as much energy as
// the same frame at half scale.
TEST(VoiceActivityFilterBankTest, FullScaleSwingsSaturate) {
  struct Pattern {
    const char* name;
    int16_t (*sample)(size_t i, uint32_t* seed);
  } patterns[] = {
      {"2 kHz square", [](size_t i, uint32_t*) -> int16_t { return (i / 2) % 2 ? 32767 : -32768; }},
      {"random signs", [](size_t, uint32_t* seed) -> int16_t {
         *seed = *seed * 1664525u + 1013904223u;
         return (*seed >> 31) ? 32767 : -32768;
       }},
  };
  for (const Pattern& p : patterns) {
    int16_t total[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
      VadInstT* self = KovraRtcVad_Create();
      ASSERT_NE(nullptr, self);
      ASSERT_EQ(0, KovraRtcVad_InitCore(self));
      uint32_t seed = 5;
      int16_t features[6];
      for (int f = 0; f < 20; ++f) {
        int16_t frame[80];
        for (size_t i = 0; i < 80; ++i) {
          const int16_t v = p.sample(f * 80 + i, &seed);
          frame[i] = half ? static_cast<int16_t>(v / 2) : v;
        }
        total[half] = KovraRtcVad_CalculateFeatures(self, frame, 80, features);
        for (int16_t feature : features) ASSERT_GE(feature, 0) << p.name;
      }
      KovraRtcVad_Free(self);
    }
    EXPECT_GE(total[0], total[1]) << p.name;
  }
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// The first spectral peak of the LPC envelope on real speech against an
// independent numpy/scipy computation of the same analysis
// (envelope_peaks.py): the feature that decides whether the pitch model may
// call a frame voice (peaks below 200 Hz make it noise; festival's female
// voice has a quarter of its voiced frames there, docs/audio-quality.md).
TEST(VadAudioProcTest, SpectralPeaksMatchAnIndependentLpcAnalysis) {
  if (!codec_test::HaveTool("espeak-ng") || !codec_test::HaveTool("sox"))
    GTEST_SKIP() << "espeak-ng or sox missing";
  std::string dir = codec_test::MakeTempDir();
  ASSERT_EQ(0, codec_test::Run(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                               "/tools/make_vad_fixtures.py '" + dir + "' espeak-ng 16000"));
  // The talker with the whole spectrum raised by an octave and a half (sox
  // pitch +1800 cents) as a second, brighter signal.
  ASSERT_EQ(0, codec_test::Run("sox -t raw -r 16000 -e signed -b 16 -c 1 -L '" + dir +
                               "/speech_16000.raw' -t raw '" + dir +
                               "/high_16000.raw' pitch 1800"));
  int below_gate[2] = {0, 0};
  for (int v = 0; v < 2; ++v) {
    const std::string raw = dir + (v == 0 ? "/speech_16000.raw" : "/high_16000.raw");
    ASSERT_EQ(0, codec_test::Run(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                                 "/tests/media/audio_processing/vad/envelope_peaks.py '" + raw +
                                 "' '" + dir + "/peaks.txt'"));
    std::vector<double> ref;
    {
      std::ifstream f(dir + "/peaks.txt");
      double x;
      while (f >> x) ref.push_back(x);
    }
    const std::vector<int16_t> pcm = codec_test::ReadS16(raw);
    ASSERT_GE(ref.size(), pcm.size() / 160);
    VadAudioProc proc;
    AudioFeatures features;
    int frames = 0, close = 0;
    for (size_t off = 0; off + 160 <= pcm.size(); off += 160) {
      ASSERT_EQ(0, proc.ExtractFeatures(&pcm[off], 160, &features));
      if (features.num_frames == 0 || features.silence) continue;
      // The block's three frames end with this chunk.
      const size_t first = off / 160 - 2;
      for (size_t i = 0; i < features.num_frames; ++i) {
        const double expected = ref[first + i];
        if (expected < 0) continue;
        ++frames;
        close += std::fabs(features.spectral_peak[i] - expected) <= 5.0;
        below_gate[v] += features.spectral_peak[i] < 200;
      }
    }
    ASSERT_GT(frames, 300) << raw;
    // Single precision transform against double: a near tie between two
    // envelope minima may pick the other one on a rare frame.
    EXPECT_GE(close, frames * 99 / 100) << raw << ": " << close << " of " << frames;
  }
  codec_test::RemoveDir(dir);
  // The compared frames lie on both sides of the gate.
  EXPECT_GT(below_gate[0] + below_gate[1], 10);
}

}  // namespace
}  // namespace KovraRTC
