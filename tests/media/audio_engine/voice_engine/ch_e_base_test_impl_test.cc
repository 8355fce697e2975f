// The hardware test transport driven block by block as the application-
// driven device would: level reports, looping test playout, coded test
// playout and the voice intro recording. Test files come from sox.
#include "media/audio_engine/voice_engine/ch_e_base_test_impl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_file/audio_file_g7221c.h"
#include "media/audio_file/audio_file_path.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/ns/noise_suppression.h"

namespace KovraRTC {
namespace {

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double Rms(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0;
}

// Records what the level test reports.
class RecordingNetEQ : public ChENetEQ {
 public:
  struct Report {
    uint32_t uid;
    int level;
    int count;
    int total;
  };
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  int GetSpeakersReport(int* pairs, int count, int total) override {
    reports.push_back({static_cast<uint32_t>(pairs[0]), pairs[1], count, total});
    return 0;
  }
  std::vector<Report> reports;
};

class ChEBaseTestImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_hwtest_XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    dir_ = made;
    ASSERT_EQ(0, SetAudioFileDataDirectory(dir_));
    test_.reset(new ChEBaseTestImpl(1, nullptr));
  }
  void TearDown() override {
    test_.reset();
    SetAudioFileDataDirectory("");
    Shell("rm -rf '" + dir_ + "'");
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  // Where recordings go.
  std::string Rec(const std::string& name) const { return dir_ + "/Recordings/" + name; }

  // One 10 ms capture block.
  int Capture(const std::vector<int16_t>& block, uint8_t channels, uint32_t rate) {
    uint32_t new_level = 0;
    return test_->RecordedDataIsAvailable(block.data(), static_cast<uint32_t>(block.size() / channels),
                                          static_cast<uint8_t>(2 * channels), channels, rate, 0, 0, 0, false,
                                          new_level);
  }
  // One 10 ms playout block; the frames per channel it produced.
  int Play(std::vector<int16_t>& out, uint8_t channels, uint32_t rate, int32_t* result = nullptr) {
    const uint32_t n = rate / 100;
    out.assign(n * channels, 0x5555);
    uint32_t got = 0;
    const int32_t r = test_->NeedMorePlayData(n, static_cast<uint8_t>(2 * channels), channels, rate, out.data(), got);
    if (result) *result = r;
    return static_cast<int>(got);
  }
  static std::vector<int16_t> Tone(int block, uint32_t rate, uint8_t channels, double amplitude, double hz = 1000) {
    const uint32_t n = rate / 100;
    std::vector<int16_t> out(n * channels);
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(block * n + i) / rate;
      const int16_t s = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * t));
      for (uint8_t c = 0; c < channels; ++c) out[i * channels + c] = s;
    }
    return out;
  }

  std::string dir_;
  std::unique_ptr<ChEBaseTestImpl> test_;
};

TEST_F(ChEBaseTestImplTest, LevelTestReportsEveryHundredBlocksWithTheMicrophoneUid) {
  RecordingNetEQ neteq;
  test_->SetReportInterval(1000);
  EXPECT_EQ(100, test_->report_interval());
  test_->SetLevelStatistics(&neteq);
  for (int i = 0; i < 99; ++i) ASSERT_EQ(0, Capture(Tone(i, 48000, 1, 20000), 1, 48000));
  EXPECT_TRUE(neteq.reports.empty());
  ASSERT_EQ(0, Capture(Tone(99, 48000, 1, 20000), 1, 48000));
  ASSERT_EQ(1u, neteq.reports.size());
  for (int i = 100; i < 300; ++i) ASSERT_EQ(0, Capture(Tone(i, 48000, 1, 20000), 1, 48000));
  ASSERT_EQ(3u, neteq.reports.size());
  for (const auto& r : neteq.reports) {
    EXPECT_EQ(kTestLevelReportUid, r.uid);
    EXPECT_EQ(1, r.count);
    EXPECT_GT(r.level, 0);
    EXPECT_EQ(r.level, r.total);
  }
  EXPECT_EQ(test_->smoothed_level(), neteq.reports.back().level);
}

TEST_F(ChEBaseTestImplTest, SilentMicrophoneReportsZeroAndStereoBlocksAreMetered) {
  RecordingNetEQ neteq;
  test_->SetReportInterval(1000);
  test_->SetLevelStatistics(&neteq);
  std::vector<int16_t> silence(960, 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, Capture(silence, 2, 48000));
  ASSERT_EQ(2u, neteq.reports.size());
  EXPECT_EQ(0, neteq.reports[0].level);
  EXPECT_EQ(0, neteq.reports[1].level);
  // The same meter then rises with a loud stereo tone.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, Capture(Tone(i, 48000, 2, 30000), 2, 48000));
  ASSERT_EQ(3u, neteq.reports.size());
  EXPECT_GT(neteq.reports[2].level, 0);
}

TEST_F(ChEBaseTestImplTest, NoReportWithoutStatisticsCallbackAndMalformedBlocksRefused) {
  RecordingNetEQ neteq;
  test_->SetReportInterval(100);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0, Capture(Tone(i, 16000, 1, 9000), 1, 16000));
  EXPECT_TRUE(neteq.reports.empty());
  // Blocks counted while no one listened are due at the first block after
  // the callback arrives; then the count restarts.
  test_->SetLevelStatistics(&neteq);
  ASSERT_EQ(0, Capture(Tone(50, 16000, 1, 9000), 1, 16000));
  EXPECT_EQ(1u, neteq.reports.size());
  for (int i = 0; i < 9; ++i) ASSERT_EQ(0, Capture(Tone(51 + i, 16000, 1, 9000), 1, 16000));
  EXPECT_EQ(1u, neteq.reports.size());
  ASSERT_EQ(0, Capture(Tone(60, 16000, 1, 9000), 1, 16000));
  EXPECT_EQ(2u, neteq.reports.size());
  // More samples than a frame holds, or a channel count the meter cannot
  // take, are refused rather than copied.
  std::vector<int16_t> huge(4000, 1);
  uint32_t level = 0;
  EXPECT_EQ(-1, test_->RecordedDataIsAvailable(huge.data(), 2000, 4, 2, 192000, 0, 0, 0, false, level));
  EXPECT_EQ(-1, test_->RecordedDataIsAvailable(huge.data(), 100, 6, 3, 48000, 0, 0, 0, false, level));
  EXPECT_EQ(-1, test_->RecordedDataIsAvailable(nullptr, 480, 2, 1, 48000, 0, 0, 0, false, level));
}

TEST_F(ChEBaseTestImplTest, ThreeSecondFileLoopsUntilClosed) {
  const std::string wav = File("three.wav");
  ASSERT_EQ(0, Shell("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 3 sine 440 vol 0.5"));
  ASSERT_EQ(0, Shell("sox '" + wav + "' -t raw -e signed -b 16 '" + File("three.raw") + "'"));
  const std::vector<int16_t> reference = ReadRaw(File("three.raw"));
  ASSERT_EQ(144000u, reference.size());

  ASSERT_EQ(0, test_->OpenPlayoutFile(wav.c_str()));
  EXPECT_EQ(480u, test_->playout_buffer_capacity());
  std::vector<int16_t> played;
  std::vector<int16_t> out;
  for (int i = 0; i < 750; ++i) {  // 7.5 s: the file two and a half times
    ASSERT_EQ(480, Play(out, 1, 48000));
    played.insert(played.end(), out.begin(), out.end());
  }
  // Each pass is the file itself, sample for sample, at the same rate.
  for (size_t pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < reference.size(); i += 997) {
      ASSERT_EQ(reference[i], played[pass * reference.size() + i]) << "pass " << pass << " sample " << i;
    }
  }
  EXPECT_EQ(reference[12345], played[2 * reference.size() + 12345]);

  test_->ClosePlayoutFile();
  EXPECT_FALSE(test_->has_file_reader());
  int32_t result = -2;
  EXPECT_EQ(0, Play(out, 1, 48000, &result));
  EXPECT_EQ(0, result);
}

TEST_F(ChEBaseTestImplTest, PlayoutBufferFollowsTheFileFormat) {
  // A 96 kHz stereo file needs 1920 samples per 10 ms block.
  const std::string wav = File("hires.wav");
  ASSERT_EQ(0, Shell("sox -n -r 96000 -c 2 -b 16 '" + wav + "' synth 0.5 sine 1000 vol 0.5"));
  ASSERT_EQ(0, test_->OpenPlayoutFile(wav.c_str()));
  EXPECT_EQ(1920u, test_->playout_buffer_capacity());
  std::vector<int16_t> out;
  double energy = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(480, Play(out, 2, 48000));
    energy += Rms(out.data(), out.size());
  }
  EXPECT_GT(energy / 40, 5000.0);  // 0.5 full scale sine: RMS about 11585
  // Down to a mono device at another rate too.
  ASSERT_EQ(160, Play(out, 1, 16000));
  EXPECT_GT(Rms(out.data(), out.size()), 5000.0);
}

TEST_F(ChEBaseTestImplTest, UnopenableTestFileLeavesThePlayoutSilent) {
  EXPECT_EQ(1, test_->OpenPlayoutFile(File("missing.wav").c_str()));
  EXPECT_EQ(1, test_->OpenPlayoutFile("/etc/passwd"));  // outside the data directory
  EXPECT_TRUE(test_->has_file_reader());
  std::vector<int16_t> out;
  int32_t result = -2;
  EXPECT_EQ(0, Play(out, 1, 48000, &result));
  EXPECT_EQ(0, result);
  // A good file, then one that does not open: silence again, not the old
  // file and not an error on every block.
  const std::string wav = File("good.wav");
  ASSERT_EQ(0, Shell("sox -n -r 32000 -c 1 -b 16 '" + wav + "' synth 1 sine 500 vol 0.5"));
  ASSERT_EQ(0, test_->OpenPlayoutFile(wav.c_str()));
  EXPECT_EQ(480, Play(out, 1, 48000));
  EXPECT_EQ(1, test_->OpenPlayoutFile(File("missing.wav").c_str()));
  EXPECT_EQ(0, Play(out, 1, 48000, &result));
  EXPECT_EQ(0, result);
}

TEST_F(ChEBaseTestImplTest, MeetingDecodeRefusals) {
  std::ofstream(File("voice.amr"), std::ios::binary) << "#!AMR\n<junk";
  struct Case {
    const char* name;  // null: no path at all
    int expected;
  } const cases[] = {
      {nullptr, kTestDecodeNoPath},
      {"missing.g7221c", -1},
      {"voice.amr", -1},  // no AMR decoder in this engine
  };
  for (const Case& c : cases) {
    const std::string path = c.name ? File(c.name) : std::string();
    EXPECT_EQ(c.expected, test_->StartMeetingDecode(c.name ? path.c_str() : nullptr, 48000))
        << (c.name ? c.name : "null");
  }
  EXPECT_EQ(-1, test_->StartMeetingDecode("/etc/passwd", 48000));  // outside the data directory
  // A decoder left over from the failed open plays nothing: silence.
  std::vector<int16_t> out;
  EXPECT_EQ(0, Play(out, 1, 48000));

  // A file too short for one coded frame opens, then ends at the first pull.
  std::ofstream(File("short.g7221c"), std::ios::binary) << "ab";
  ASSERT_EQ(0, test_->StartMeetingDecode(File("short.g7221c").c_str(), 48000));
  EXPECT_TRUE(test_->has_decoder());
  int32_t result = -2;
  EXPECT_EQ(0, Play(out, 1, 48000, &result));
  EXPECT_EQ(0, result);
  EXPECT_FALSE(test_->has_decoder());
}

TEST_F(ChEBaseTestImplTest, CodedRecordingPlaysThenStopsByItself) {
  // Code half a second of tone with the G.722.1 Annex C writer.
  const std::string coded = Rec("tone.g7221c");
  {
    AudioFileWriterG7221c writer;
    writer.SetFileEncodeRate(48000);
    ASSERT_TRUE(writer.AudioFileOpen(coded.c_str(), 32000, 1));
    for (int i = 0; i < 50; ++i) {
      std::vector<int16_t> block = Tone(i, 32000, 1, 12000);
      writer.AudioFileWrite(block.data());
    }
    writer.AudioFileClose();
  }
  ASSERT_EQ(25L * 120, FileSize(coded));  // 25 frames of 20 ms at 48 kbit/s

  ASSERT_EQ(0, test_->StartMeetingDecode(coded.c_str(), 48000));
  std::vector<int16_t> out;
  double loud = 0;
  int blocks = 0;
  while (test_->has_decoder() && blocks < 100) {
    const int got = Play(out, 2, 48000);
    if (got == 0) break;
    ASSERT_EQ(480, got);
    if (blocks > 5 && blocks < 40) loud += Rms(out.data(), out.size());
    ++blocks;
  }
  EXPECT_EQ(50, blocks);  // 0.5 s of audio, then the decoder is dropped
  EXPECT_FALSE(test_->has_decoder());
  EXPECT_GT(loud / 34, 2000.0);
  // Without a decoder the device gets zeros, exactly its own buffer's worth.
  std::vector<int16_t> zeros(960 + 8, 0x5555);
  uint32_t got = 7;
  EXPECT_EQ(0, test_->NeedMorePlayData(480, 4, 2, 48000, zeros.data(), got));
  for (size_t i = 0; i < 960; ++i) ASSERT_EQ(0, zeros[i]);
  EXPECT_EQ(0x5555, zeros[960]);
}

TEST_F(ChEBaseTestImplTest, ProcessedIntroRatesHaveNoWriter) {
  for (int rate : {8000, 16000}) {
    EXPECT_EQ(-1, test_->StartRecordIntro(Rec("intro.g7221c").c_str(), rate, 1000)) << rate;
    EXPECT_FALSE(test_->intro_active());
  }
  // Any other rate makes the 32 kHz raw writer, which later calls keep.
  ASSERT_EQ(0, test_->StartRecordIntro(Rec("intro.g7221c").c_str(), 44100, 1000));
  EXPECT_EQ(32000, test_->intro_rate());
  EXPECT_EQ(0, test_->StopRecordIntro());
  ASSERT_EQ(0, test_->StartRecordIntro(Rec("intro2.g7221c").c_str(), 8000, 1000));
  EXPECT_EQ(32000, test_->intro_rate());
  EXPECT_EQ(0, test_->StopRecordIntro());
  EXPECT_EQ(-1, test_->StartRecordIntro(nullptr, 32000, 1000));
  EXPECT_EQ(-1, test_->StartRecordIntro("/etc/intro.g7221c", 32000, 1000));
}

TEST_F(ChEBaseTestImplTest, RawIntroKeepsTenSecondsAndLowerCasesTheExtension) {
  ASSERT_EQ(0, test_->StartRecordIntro(Rec("Intro.G7221C").c_str(), 32000, 20000));
  EXPECT_TRUE(test_->intro_active());
  EXPECT_GE(test_->intro_buffer_capacity(), 320000u);
  RecordingNetEQ neteq;
  test_->SetLevelStatistics(&neteq);
  test_->SetReportInterval(100);
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(0, Capture(Tone(i, 48000, 2, 8000, 300), 2, 48000));
  EXPECT_EQ(320000u, test_->intro_fill());  // ten seconds at 32 kHz, the rest dropped
  EXPECT_TRUE(neteq.reports.empty());       // the level test is off while recording
  ASSERT_EQ(0, test_->StopRecordIntro());
  EXPECT_FALSE(test_->intro_active());
  // 500 frames of 20 ms at 48 kbit/s, under the lower-case name only.
  EXPECT_EQ(500L * 120, FileSize(Rec("Intro.g7221c")));
  EXPECT_EQ(-1, FileSize(Rec("Intro.G7221C")));
  const float gain = test_->compressor_gain();
  EXPECT_TRUE(std::isfinite(gain));
  EXPECT_GT(gain, 1.0f);  // a quiet tone is lifted towards the target
}

TEST_F(ChEBaseTestImplTest, LongerSecondIntroStaysWithinItsBuffer) {
  // A short intro first, then a much longer one on the same buffer: the
  // buffer holds what the longer one keeps, and no more is written.
  ASSERT_EQ(0, test_->StartRecordIntro(Rec("short.g7221c").c_str(), 32000, 300));
  for (int i = 0; i < 30; ++i) ASSERT_EQ(0, Capture(Tone(i, 48000, 1, 8000), 1, 48000));
  ASSERT_EQ(0, test_->StopRecordIntro());
  EXPECT_EQ(15L * 120, FileSize(Rec("short.g7221c")));
  ASSERT_EQ(0, test_->StartRecordIntro(Rec("long.g7221c").c_str(), 32000, 60000));
  EXPECT_EQ(0u, test_->intro_fill());
  EXPECT_GE(test_->intro_buffer_capacity(), 320000u);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(0, Capture(Tone(i, 16000, 1, 8000), 1, 16000));
  EXPECT_EQ(320000u, test_->intro_fill());
  ASSERT_EQ(0, test_->StopRecordIntro());
  EXPECT_EQ(500L * 120, FileSize(Rec("long.g7221c")));
}

TEST_F(ChEBaseTestImplTest, SilentIntroGetsUnityGain) {
  ASSERT_EQ(0, test_->StartRecordIntro(Rec("quiet.g7221c").c_str(), 32000, 1000));
  std::vector<int16_t> silence(480, 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, Capture(silence, 1, 48000));
  EXPECT_EQ(32000u, test_->intro_fill());
  ASSERT_EQ(0, test_->StopRecordIntro());
  EXPECT_EQ(1.0f, test_->compressor_gain());
  EXPECT_EQ(50L * 120, FileSize(Rec("quiet.g7221c")));
}

TEST_F(ChEBaseTestImplTest, IntroStartSwitchesTheCaptureProcessing) {
  AudioProcessing* apm = AudioProcessing::Create(7);
  ASSERT_NE(nullptr, apm);
  apm->noise_suppression2()->Enable(false);
  apm->gain_control()->set_mode(kAgcFixedDigital);
  apm->gain_control()->Enable(false);
  apm->exception_detection()->Enable(true);
  {
    ChEBaseTestImpl test(2, apm);
    ASSERT_EQ(0, test.StartRecordIntro(Rec("apm.g7221c").c_str(), 32000, 500));
    EXPECT_TRUE(apm->noise_suppression2()->is_enabled());
    EXPECT_TRUE(apm->gain_control()->is_enabled());
    EXPECT_EQ(kAgcAdaptiveAnalog, apm->gain_control()->mode());
    EXPECT_FALSE(apm->exception_detection()->is_enabled());
    EXPECT_EQ(0, test.StopRecordIntro());
  }
  delete apm;
}

TEST_F(ChEBaseTestImplTest, LoopbackIsRefused) {
  std::vector<int16_t> block(480, 0);
  EXPECT_EQ(-1, test_->LoopbackDataIsAvailable(block.data(), 480, 2, 1, 48000));
}

}  // namespace
}  // namespace KovraRTC
