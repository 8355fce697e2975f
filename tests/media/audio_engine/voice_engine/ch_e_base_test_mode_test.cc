// The hardware test mode through the engine's base on a recording fake of
// the device module, whose registered audio callback the test drives one
// 10 ms block at a time as the application-driven device would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/api/ch_e_base.h"
#include "media/audio_engine/voice_engine/ch_e_base_test_impl.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_file/audio_file_path.h"
#include "media/base/data/config.h"
#include "tests/fakes/recording_audio_device_module.h"

namespace KovraRTC {
namespace {

// Runs the command through the shell with its output discarded and returns the raw status from
// std::system, so 0 means that it ran and exited with 0. Callers quote paths themselves.
int ChEBaseTestModeShell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Listener that keeps the first entry of every speaker report so that a test can count the reports
// and check their values. The other callbacks just answer 0.
class LevelReports : public ChENetEQ {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  // The pairs lie flat as id, level. The id is stored unsigned, so an id of -1 is seen by the
  // tests as 0xFFFFFFFF.
  int GetSpeakersReport(int* pairs, int count, int total) override {
    uids.push_back(static_cast<uint32_t>(pairs[0]));
    levels.push_back(pairs[1]);
    counts.push_back(count);
    totals.push_back(total);
    return 0;
  }
  std::vector<uint32_t> uids;
  std::vector<int> levels, counts, totals;
};

class HardwareTestModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/kovra_hwmode_XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    dir_ = made;
    ASSERT_EQ(0, SetAudioFileDataDirectory(dir_));
    VoiceEngineEnvironment* environment = new VoiceEngineEnvironment();
    // The fake must be in the environment before Create receives the config, since that is how the
    // engine gets its device module.
    environment->audio_device = &adm_;
    config_.Set(environment);
    engine_ = AudioEngine::Create(config_);
    base_ = ChEBase::GetInterface(engine_);
  }
  void TearDown() override {
    // The base interface is given back before its engine is deleted. The fake is a fixture member
    // and outlives both, so its transport can still be inspected afterwards.
    base_->Release();
    AudioEngine::Delete(engine_);
    EXPECT_EQ(nullptr, adm_.transport);  // the test transport is gone with the engine
    SetAudioFileDataDirectory("");
    ChEBaseTestModeShell("rm -rf '" + dir_ + "'");
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  // Delivers one 10 ms mono block of a 1 kHz tone at 48 kHz. The phase runs on from block to
  // block: a period is 48 samples, so 480 samples hold ten whole periods and the joints have no
  // click. A transport must be registered first, because the pointer is used unchecked.
  int Capture(int block, double amplitude) {
    std::vector<int16_t> samples(480);
    for (int i = 0; i < 480; ++i) {
      samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 1000.0 * (block * 480 + i) / 48000.0));
    }
    uint32_t level = 0;
    return adm_.transport->RecordedDataIsAvailable(samples.data(), 480, 2, 1, 48000, 0, 0, 0, false, level);
  }

  std::string dir_;
  kovra_test::RecordingAudioDeviceModule adm_;
  Config config_;
  AudioEngine* engine_ = nullptr;
  ChEBase* base_ = nullptr;
};

TEST_F(HardwareTestModeTest, IntroAndTestOperationsNeedInitHWTest) {
  // Without InitHWTest the starts are refused and no callback reaches the device, while stopping a
  // playout that does not run still counts as success.
  EXPECT_EQ(-1, base_->StartRecordIntro(File("intro.g7221c").c_str(), 32000, 1000));
  EXPECT_EQ(8026, base_->LastError());
  EXPECT_EQ(-1, base_->StopRecordIntro());
  EXPECT_EQ(-1, base_->StartTestSend(1000));
  EXPECT_EQ(-1, base_->StartTestPlayout(File("x.wav").c_str(), -1));
  EXPECT_EQ(0, base_->StopTestPlayout(false));  // nothing was playing
  EXPECT_EQ(nullptr, adm_.transport);
}

TEST_F(HardwareTestModeTest, MicrophoneTestReportsTheLevelEverySecond) {
  LevelReports reports;
  ASSERT_EQ(0, base_->registerJitterStatisticsCallBack(reports));
  ASSERT_EQ(0, base_->NotifyRecordingDevice("usb-mic"));
  ASSERT_EQ(0, base_->InitHWTest(false));
  ASSERT_NE(nullptr, adm_.transport);
  // Test mode registers a transport of its own in place of the engine. The inner cast makes the
  // compiler adjust the pointer to the AudioTransport base, so the two addresses can be compared.
  EXPECT_NE(static_cast<AudioTransport*>(static_cast<AudioEngineImpl*>(engine_)), adm_.transport);
  // The whole vector is compared, so the order counts too: the callback is registered before Init,
  // and the device is chosen by its id before the microphone is opened.
  const std::vector<std::string> init = {"RegisterAudioCallback(1)", "Init", "SetRecordingDevice(id:usb-mic)",
                                         "MicrophoneIsAvailable", "InitMicrophone(0)"};
  EXPECT_EQ(init, adm_.Calls());

  adm_.ClearCalls();
  ASSERT_EQ(0, base_->StartTestSend(1000));
  EXPECT_TRUE(adm_.Called("InitRecording(0)"));
  EXPECT_TRUE(adm_.recording);
  // 250 blocks are 2.5 s. With an interval of 1000 ms that gives reports at 1 s and 2 s, and half
  // an interval stays pending.
  for (int i = 0; i < 250; ++i) ASSERT_EQ(0, Capture(i, 20000));
  ASSERT_EQ(2u, reports.uids.size());
  for (size_t i = 0; i < reports.uids.size(); ++i) {
    EXPECT_EQ(0xFFFFFFFFu, reports.uids[i]);
    EXPECT_EQ(1, reports.counts[i]);
    EXPECT_GT(reports.levels[i], 0);
    EXPECT_EQ(reports.levels[i], reports.totals[i]);
  }
  // Silence brings the smoothed level down to 0.
  for (int i = 0; i < 350; ++i) ASSERT_EQ(0, Capture(i, 0));
  // The 350 silent blocks bring the total to 600, or 6 s, hence six reports. The last one shows
  // that the level has decayed completely.
  ASSERT_EQ(6u, reports.levels.size());
  EXPECT_EQ(0, reports.levels.back());

  ASSERT_EQ(0, base_->StopTestSend());
  EXPECT_FALSE(adm_.recording);
  // Two more seconds would add two reports if the meter were still connected.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, Capture(i, 20000));
  EXPECT_EQ(6u, reports.levels.size());  // the callback was cleared

  adm_.ClearCalls();
  ASSERT_EQ(0, base_->TerminateTest());
  EXPECT_TRUE(adm_.Called("RegisterAudioCallback(0)"));
  EXPECT_TRUE(adm_.Called("Terminate"));
  EXPECT_EQ(nullptr, adm_.transport);
}

TEST_F(HardwareTestModeTest, StartTestSendWhileTheDeviceRecordsLeavesItAlone) {
  LevelReports reports;
  ASSERT_EQ(0, base_->registerJitterStatisticsCallBack(reports));
  ASSERT_EQ(0, base_->InitHWTest(false));
  // No recording device was named in this test, so index 0 is selected instead of an id.
  EXPECT_TRUE(adm_.Called("SetRecordingDevice(0)"));
  // Set by hand to imitate a device that is already recording when the test send starts.
  adm_.recording = true;
  adm_.ClearCalls();
  ASSERT_EQ(0, base_->StartTestSend(100));
  EXPECT_FALSE(adm_.Called("InitRecording(0)"));
  // 300 ms cover three intervals of 100 ms, so the empty list is not due to a run that was too
  // short.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(0, Capture(i, 20000));
  EXPECT_TRUE(reports.levels.empty());  // the meter runs without a listener
  adm_.Script("StopRecording", -1);
  EXPECT_EQ(-1, base_->StopTestSend());
  EXPECT_EQ(10030, base_->LastError());
}

TEST_F(HardwareTestModeTest, InitHWTestFailuresAndWarnings) {
  // A failing Init ends the hardware test with an error, unlike the speaker problems scripted
  // further down.
  adm_.Script("Init", -1);
  EXPECT_EQ(-1, base_->InitHWTest(true));
  EXPECT_EQ(10028, base_->LastError());
  adm_.Script("Init", 0);
  adm_.speaker_available = false;
  adm_.Script("SetPlayoutDevice", -1);
  ASSERT_EQ(0, base_->InitHWTest(true));
  EXPECT_TRUE(adm_.Called("SetPlayoutDevice(0)"));
  EXPECT_EQ(9005, base_->LastError());  // speaker missing: a warning, the test goes on
  EXPECT_EQ(0, base_->TerminateTest());
}

TEST_F(HardwareTestModeTest, SpeakerTestLoopsAFileUntilStopped) {
  const std::string wav = File("three.wav");
  // A sine at half volume peaks near 16384, an RMS of about 11600, which leaves a wide margin over
  // the 5000 checked below.
  ASSERT_EQ(0, ChEBaseTestModeShell("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 3 sine 440 vol 0.5"));
  ASSERT_EQ(0, base_->NotifyPlayoutDevice("hdmi"));
  ASSERT_EQ(0, base_->InitHWTest(true));
  EXPECT_TRUE(adm_.Called("SetPlayoutDevice(id:hdmi)"));
  // A missing path is reported before the device is started, so playing stays false.
  EXPECT_EQ(kTestDecodeNoPath, base_->StartTestPlayout(nullptr, 48000));
  EXPECT_FALSE(adm_.playing);
  ASSERT_EQ(0, base_->StartTestPlayout(wav.c_str(), -1));
  EXPECT_TRUE(adm_.playing);
  // 3.5 s of 48 kHz stereo pulls: the second pass starts like the first.
  std::vector<int16_t> first, later;
  // The 3 s file is used up after 300 pulls, so blocks 300 to 309 are the first 100 ms of the
  // second pass. Each pull asks for 480 frames of two channels, 960 samples in all.
  for (int i = 0; i < 350; ++i) {
    std::vector<int16_t> out(960, 0);
    uint32_t got = 0;
    ASSERT_EQ(0, adm_.transport->NeedMorePlayData(480, 4, 2, 48000, out.data(), got));
    ASSERT_EQ(480u, got);
    if (i < 10) first.insert(first.end(), out.begin(), out.end());
    if (i >= 300 && i < 310) later.insert(later.end(), out.begin(), out.end());
  }
  EXPECT_EQ(first, later);
  // Two silent passes would also compare equal, so the level is checked as well.
  double energy = 0;
  for (int16_t s : first) energy += static_cast<double>(s) * s;
  EXPECT_GT(std::sqrt(energy / first.size()), 5000.0);
  ASSERT_EQ(0, base_->StopTestPlayout(false));
  EXPECT_FALSE(adm_.playing);
  // The file is closed: the device now gets nothing.
  std::vector<int16_t> out(960, 0);
  // Starts at a nonzero value so that the 0 expected below must have been written by the callback.
  uint32_t got = 7;
  ASSERT_EQ(0, adm_.transport->NeedMorePlayData(480, 4, 2, 48000, out.data(), got));
  EXPECT_EQ(0u, got);
  // A second stop has nothing to stop.
  EXPECT_EQ(0, base_->StopTestPlayout(false));
  ASSERT_EQ(0, base_->StartTestPlayout(wav.c_str(), -1));
  adm_.Script("StopPlayout", -1);
  EXPECT_EQ(-1, base_->StopTestPlayout(false));
  EXPECT_EQ(10031, base_->LastError());
  // The scripted failure is removed so that TerminateTest can stop the device normally.
  adm_.Script("StopPlayout", 0);
  EXPECT_EQ(0, base_->TerminateTest());
}

TEST_F(HardwareTestModeTest, IntroRecordingThroughTheBase) {
  ASSERT_EQ(0, base_->InitHWTest(false));
  // 8000 is refused as a rate. The same path is accepted right after with 32000, so the refusal
  // leaves nothing behind that blocks a new start.
  EXPECT_EQ(-1, base_->StartRecordIntro(File("Recordings/intro.g7221c").c_str(), 8000, 1000));
  ASSERT_EQ(0, base_->StartRecordIntro(File("Recordings/intro.g7221c").c_str(), 32000, 1000));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, Capture(i, 6000));
  // The file is read back after the stop, when the recording is complete.
  ASSERT_EQ(0, base_->StopRecordIntro());
  std::ifstream in(File("Recordings/intro.g7221c"), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(50u * 120u, bytes.size());  // 1 s: 50 frames of 120 bytes
  EXPECT_EQ(0, base_->TerminateTest());
}

}  // namespace
}  // namespace KovraRTC
