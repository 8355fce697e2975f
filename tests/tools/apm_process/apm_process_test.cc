// tools/apm_process on sox-made WAV files, checked with sox.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/media/audio_processing/apm_test_support.h"

namespace {

std::string RunTool(const std::string& args, int* status) {
  return kovra_test::RunCommand(std::string(KOVRA_APM_PROCESS) + " " + args, status);
}

TEST(ApmProcessTest, StereoAt48kWithEverythingOffIsBitIdentical) {
  const std::string dir = kovra_test::FixtureDirectory();
  ASSERT_FALSE(dir.empty());
  int status = -1;
  const std::string out = RunTool(
      "--near '" + dir + "/apm_sweep_48000_2.wav' --out '" + dir + "/apm_off_out.wav' --delay 40",
      &status);
  ASSERT_EQ(0, status) << out;
  const std::vector<int16_t> in = apm_test::ReadFixture("apm_sweep_48000_2.wav");
  const std::vector<int16_t> got = apm_test::ReadFixture("apm_off_out.wav");
  ASSERT_EQ(in.size(), got.size());
  EXPECT_TRUE(in == got);
  const std::string info = kovra_test::RunCommand("soxi '" + dir + "/apm_off_out.wav'");
  EXPECT_NE(std::string::npos, info.find("Channels       : 2")) << info;
  EXPECT_NE(std::string::npos, info.find("Sample Rate    : 48000")) << info;
}

TEST(ApmProcessTest, HighPassAndLevelWithFarEndAndClampedDelay) {
  const std::string dir = kovra_test::FixtureDirectory();
  ASSERT_FALSE(dir.empty());
  int status = -1;
  const std::string out = RunTool("--near '" + dir + "/apm_speech_16000_1.wav' --far '" + dir +
                                      "/apm_noise_16000_1.wav' --out '" + dir +
                                      "/apm_hpf_out.wav' --hpf --level "
                                      "--delay 600",
                                  &status);
  ASSERT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("stream_delay_ms 500")) << out;
  EXPECT_NE(std::string::npos, out.find("level_rms ")) << out;
  // sox sees a 16 kHz mono file of the input's length whose level is close
  // to the input's (speech is above the filter's corner).
  const std::vector<int16_t> in = apm_test::ReadFixture("apm_speech_16000_1.wav");
  const std::vector<int16_t> got = apm_test::ReadFixture("apm_hpf_out.wav");
  ASSERT_EQ(in.size(), got.size());
  EXPECT_NEAR(apm_test::RmsDb(in.data(), in.size()), apm_test::RmsDb(got.data(), got.size()), 1.5);
  EXPECT_FALSE(in == got);
}

// The delay trace on the echo canceller's fixtures (speech through a room
// with a 120 ms bulk delay): one line per frame, and the estimator puts the
// echo 120 ms later when the delay is not reported than when it is (its own
// zero sits one to three blocks into the filter).
TEST(ApmProcessTest, DelayTraceShowsTheEstimatorFindingAnUnreportedDelay) {
  const std::string& dir = apm_test::ScriptFixtureDirectory("make_aec_fixtures.sh");
  ASSERT_FALSE(dir.empty());
  int last_estimate[2] = {0, 0};
  const int reported[2] = {0, 120};
  for (int i = 0; i < 2; ++i) {
    int status = -1;
    const std::string out = RunTool("--far '" + dir + "/far_16000.wav' --near '" + dir +
                                        "/echo_16000_rt200_d120.wav' --out '" + dir +
                                        "/trace_out.wav' --aec --auto-delay --delay-trace --delay " +
                                        std::to_string(reported[i]),
                                    &status);
    ASSERT_EQ(0, status) << out;
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      int t = 0, d = 0, q = 0, median = 0, spread = 0, erl = 0, total = 0;
      float poor = 0;
      if (std::sscanf(line.c_str(), "delay %d d %d q %d median %d std %d poor %f erl %d total %d", &t,
                      &d, &q, &median, &spread, &poor, &erl, &total) != 8) {
        continue;
      }
      EXPECT_EQ(count * 10, t);
      EXPECT_GE(q, 0);
      EXPECT_LE(q, 16384);
      ++count;
      last_estimate[i] = d;
    }
    EXPECT_EQ(1300, count) << out.substr(0, 400);  // 13 s
  }
  EXPECT_GE(last_estimate[1], 0);
  EXPECT_LE(last_estimate[1], 28);
  EXPECT_NEAR(120, last_estimate[0] - last_estimate[1], 12);
}

TEST(ApmProcessTest, RefusesWhatItCannotDo) {
  const std::string dir = kovra_test::FixtureDirectory();
  ASSERT_FALSE(dir.empty());
  int status = 0;
  // 44.1 kHz is not a module rate.
  RunTool("--near '" + dir + "/tone_44100_1.wav' --out '" + dir + "/x.wav'", &status);
  EXPECT_NE(0, status);
  // The noise suppressor switches on and runs.
  std::string out =
      RunTool("--near '" + dir + "/tone_16000_1.wav' --out '" + dir + "/x.wav' --ns", &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ(std::string::npos, out.find("noise suppression failed")) << out;
  // So does the gain control.
  out = RunTool("--near '" + dir + "/tone_16000_1.wav' --out '" + dir + "/x.wav' --agc", &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ(std::string::npos, out.find("gain control failed")) << out;
  // Far end at another rate.
  RunTool("--near '" + dir + "/tone_16000_1.wav' --far '" + dir + "/tone_48000_1.wav' --out '" +
              dir + "/x.wav'",
          &status);
  EXPECT_NE(0, status);
  RunTool("--near '" + dir + "/missing.wav' --out '" + dir + "/x.wav'", &status);
  EXPECT_NE(0, status);
  RunTool("--bogus", &status);
  EXPECT_NE(0, status);
}

}  // namespace
