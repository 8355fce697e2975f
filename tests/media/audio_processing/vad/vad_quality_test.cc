// Hit and false-alarm rates of the detector on espeak-ng speech with known
// gaps, clean and in sox white and pink noise, per mode, with the speexdsp
// detector on the same frames as a yardstick.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "media/audio_processing/vad/vad.h"
#include "tests/media/audio_processing/vad/speex_vad_reference.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

#ifdef KOVRA_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

namespace {

// Both values are percentages from 0 to 100.
struct Rates {
  double hits = 0;
  double false_alarms = 0;
};

// Pairs decision i with label i, one per 10 ms, and stops at the shorter list. A label other than
// 0 or 1 counts on neither side. Decisions are summed, so they must be 0 or 1.
Rates Score(const std::vector<int>& decisions, const std::vector<int>& labels) {
  int speech = 0, gap = 0, hit = 0, fa = 0;
  for (size_t i = 0; i < labels.size() && i < decisions.size(); i++) {
    if (labels[i] == 1) {
      speech++;
      hit += decisions[i];
    } else if (labels[i] == 0) {
      gap++;
      fa += decisions[i];
    }
  }
  Rates r;
  // 45 voiced decisions on 50 speech frames give 90.0. With no speech labels the rate is 0 instead
  // of a division by zero.
  r.hits = speech ? 100.0 * hit / speech : 0;
  r.false_alarms = gap ? 100.0 * fa / gap : 0;
  return r;
}

// Each call runs a fresh detector, so nothing adapted under one mode or noise condition carries
// over into the next.
std::vector<int> OurDecisions(const std::vector<int16_t>& pcm, int rate, int mode) {
  VadInst* vad = KovraRtcVad_Create();
  // Init has to come first: set_mode returns -1 on a detector that is not initialised.
  KovraRtcVad_Init(vad);
  KovraRtcVad_set_mode(vad, mode);
  const int frame = rate / 100;
  std::vector<int> out;
  // A tail shorter than 10 ms is dropped. Comparing with 1 also turns an error of -1 into 0, which
  // keeps the sums in Score valid.
  for (size_t off = 0; off + frame <= pcm.size(); off += frame)
    out.push_back(KovraRtcVad_Process(vad, rate, pcm.data() + off, frame) == 1);
  KovraRtcVad_Free(vad);
  return out;
}

using vad_test::SpeexDecisions;

TEST(VadQualityTest, SpeechWithKnownGapsCleanAndInNoise) {
  if (!codec_test::HaveTool("espeak-ng") || !codec_test::HaveTool("sox"))
    GTEST_SKIP() << "espeak-ng or sox missing";
  std::string dir = codec_test::MakeTempDir();
  ASSERT_EQ(0, codec_test::Run(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                               "/tools/make_vad_fixtures.py '" + dir + "'"));
  const char* conditions[] = {"speech", "white_20", "white_10", "white_5",
                              "pink_20",  "pink_10",  "pink_5"};
  std::printf("%-9s %-6s | %-13s | %-13s | %-13s | %-13s | %-13s\n", "signal", "rate",
              "mode 0 hit/fa", "mode 1", "mode 2", "mode 3", "speexdsp");
  for (int rate : {8000, 16000, 32000, 48000}) {
    std::vector<int> labels;
    {
      std::ifstream f(dir + "/labels_" + std::to_string(rate) + ".txt");
      int v;
      while (f >> v) labels.push_back(v);
    }
    ASSERT_GT(labels.size(), 300u);
    for (const char* cond : conditions) {
      std::vector<int16_t> pcm =
          codec_test::ReadS16(dir + "/" + cond + "_" + std::to_string(rate) + ".raw");
      // Each label needs a full frame of samples, 480 at 48 kHz, or Score would quietly leave the
      // last labels out.
      ASSERT_GE(pcm.size(), labels.size() * (rate / 100));
      std::printf("%-9s %-6d |", cond, rate);
      // Above any percentage, so mode 0 passes the first comparison; after that each mode may give
      // at most the false alarms of the mode before.
      double prev_fa = 101;
      for (int mode = 0; mode < 4; mode++) {
        Rates r = Score(OurDecisions(pcm, rate, mode), labels);
        std::printf(" %5.1f / %5.1f |", r.hits, r.false_alarms);
        EXPECT_LE(r.false_alarms, prev_fa) << cond << " " << rate << " mode " << mode;
        prev_fa = r.false_alarms;
        // Fixed limits apply to clean speech only; in noise just the order of the modes is
        // checked.
        if (std::string(cond) == "speech") {
          EXPECT_GE(r.hits, 95.0) << rate << " mode " << mode;
          EXPECT_LE(r.false_alarms, 5.0) << rate << " mode " << mode;
        }
      }
      std::vector<int> sp = SpeexDecisions(pcm, rate);
      // An empty result means the build has no speexdsp, and the column is left out.
      if (!sp.empty()) {
        Rates r = Score(sp, labels);
        std::printf(" %5.1f / %5.1f |", r.hits, r.false_alarms);
      }
      std::printf("\n");
    }
  }
  codec_test::RemoveDir(dir);
}

}  // namespace
