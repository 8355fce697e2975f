// The hardware test mode on a real sound server: a private PulseAudio
// daemon whose "mic" sink monitor is the microphone and whose "spk" sink
// is the speaker. paplay feeds the microphone, parec records the speaker,
// sox measures. Skipped where no daemon can be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_engine/voice_engine/api/ch_e_base.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_file/audio_file_path.h"
#include "tests/media/audio_device/pulse_test_daemon.h"

namespace KovraRTC {
namespace {

class ThreadSafeReports : public ChENetEQ {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  int GetSpeakersReport(int* pairs, int, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    uids_.push_back(static_cast<uint32_t>(pairs[0]));
    levels_.push_back(pairs[1]);
    return 0;
  }
  std::vector<int> Levels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }
  std::vector<uint32_t> Uids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return uids_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> uids_;
  std::vector<int> levels_;
};

// The number after "<label>:" in sox's stat report, or -1.
double StatValue(const std::string& report, const std::string& label) {
  const size_t at = report.find(label + ":");
  if (at == std::string::npos) return -1;
  return std::strtod(report.c_str() + at + label.size() + 1, nullptr);
}

class HardwareTestPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v sox >/dev/null 2>&1 && command -v paplay >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "sox or paplay is not installed";
    }
    std::string why;
    if (!daemon_.Start(&why)) GTEST_SKIP() << "no test sound server: " << why;
    ASSERT_EQ(0, SetAudioFileDataDirectory(daemon_.dir()));
    engine_ = AudioEngine::Create();
    base_ = ChEBase::GetInterface(engine_);
  }
  void TearDown() override {
    if (base_ != nullptr) {
      base_->TerminateTest();
      base_->Release();
      AudioEngine::Delete(engine_);
    }
    SetAudioFileDataDirectory("");
    daemon_.Stop();
  }
  // Waits (at most timeout_s) until pred holds.
  template <typename Pred>
  static bool WaitFor(Pred pred, double timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(timeout_s * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }

  kovra_test::PulseTestDaemon daemon_;
  AudioEngine* engine_ = nullptr;
  ChEBase* base_ = nullptr;
};

TEST_F(HardwareTestPulseTest, MicrophoneTestReportsALevelWithAToneAndZeroInSilence) {
  ThreadSafeReports reports;
  ASSERT_EQ(0, base_->registerJitterStatisticsCallBack(reports));
  ASSERT_EQ(0, base_->InitHWTest(false));
  ASSERT_EQ(0, base_->StartTestSend(1000));
  const std::string tone = daemon_.dir() + "/tone.wav";
  ASSERT_EQ("", daemon_.Run("sox -n -r 48000 -c 1 -b 16 '" + tone + "' synth 3 sine 1000 vol 0.5 2>&1"));
  // Blocks while the tone plays into the microphone (about 3 s).
  daemon_.Run("paplay --latency-msec=20 -d mic '" + tone + "'");
  std::vector<int> during = reports.Levels();
  ASSERT_GE(during.size(), 2u) << "fewer than two one-second reports in three seconds";
  EXPECT_GT(*std::max_element(during.begin(), during.end()), 0);
  // Then silence: a later report says 0.
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<int> levels = reports.Levels();
    return levels.size() >= during.size() + 2 && levels.back() == 0;
  }, 5.0));
  for (uint32_t uid : reports.Uids()) EXPECT_EQ(0xFFFFFFFFu, uid);
  EXPECT_EQ(0, base_->StopTestSend());
}

TEST_F(HardwareTestPulseTest, SpeakerTestLoopsADataDirectoryFile) {
  const std::string tone = daemon_.dir() + "/one_second.wav";
  ASSERT_EQ("", daemon_.Run("sox -n -r 44100 -c 1 -b 16 '" + tone + "' synth 1 sine 1000 vol 0.5 2>&1"));
  ASSERT_EQ(0, base_->InitHWTest(true));
  ASSERT_EQ(0, base_->StartTestPlayout("one_second.wav", -1));
  const std::string raw = daemon_.dir() + "/monitor.raw";
  daemon_.Run("timeout 5 parec --latency-msec=20 -d spk.monitor --format=s16le --rate=48000 --channels=1 --raw > '" +
              raw + "'");
  ASSERT_EQ(0, base_->StopTestPlayout(false));
  // The one-second file is still sounding after its first and second pass.
  // The recording is read in 100 ms windows from 0.2 s to 4.5 s: the tone is
  // in most of them, and in some past 2.2 s, which a file played once (one
  // second, started before the recording) cannot reach. A loaded machine
  // may leave an underrun's gap anywhere, so no single window must hold it.
  int windows = 0;
  int loud_windows = 0;
  double last_loud = -1;
  for (int tenth = 2; tenth < 45; ++tenth) {
    const double at = tenth / 10.0;
    const std::string stat = daemon_.Run("sox -t raw -r 48000 -e signed -b 16 -c 1 '" + raw + "' -n trim " +
                                         std::to_string(at) + " 0.1 stat 2>&1");
    const double rms = StatValue(stat, "RMS     amplitude");
    const double frequency = StatValue(stat, "Rough   frequency");
    ++windows;
    if (rms < 0 || frequency < 0) continue;
    const double level_db = 20 * std::log10(std::max(rms, 1e-9));
    // A 0.5 full-scale sine has an RMS of 0.5 / sqrt(2).
    const double expected_db = 20 * std::log10(0.5 / std::sqrt(2.0));
    if (std::fabs(level_db - expected_db) < 1.5 && std::fabs(frequency - 1000.0) < 10.0) {
      ++loud_windows;
      last_loud = at;
    }
  }
  EXPECT_GE(loud_windows * 2, windows) << loud_windows << " of " << windows << " windows hold the tone";
  EXPECT_GE(last_loud, 2.2) << "the tone was last heard at " << last_loud << " s";
}

}  // namespace
}  // namespace KovraRTC
