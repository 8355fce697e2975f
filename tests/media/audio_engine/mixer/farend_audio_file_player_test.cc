/*
 * Exercises a player that mixes a WAV file into 10 ms engine frames and can also push the file's
 * blocks to a packet sink. A test writes a file into a scoped data directory, starts a player on
 * it and calls MixAudioFileOnFarend once per frame, then reads the effect from the frame, the
 * sink's packets and the getters. Most files hold counting samples, so one sample value tells
 * which block was played. The start must come first, since mixing without a playing file returns
 * false. AudioFileMixingState is shared by all players and outlives them, which is why the fixture
 * resets it before each test.
 */
#include "media/audio_engine/mixer/farend_audio_file_player.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/audio_file/audio_file_writer_wave.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

// Stands in for the capture side's processing module: records each block.
class RecordingPacketSink : public AudioPacketSink {
 public:
  struct Packet {
    std::vector<int16_t> samples;
    int samples_per_channel, channels, rate;
    FileMixMode mode;
  };
  int sample_rate_hz() const override { return rate; }
  int num_output_channels() const override { return channels; }
  // The samples are copied because packets are examined after the call, when the caller's buffer
  // may have been reused. The count is per channel, so samples_per_channel * ch values are taken.
  int PushAudioPacket(const int16_t* samples, int samples_per_channel, int ch, int hz,
                      FileMixMode mode) override {
    packets.push_back({std::vector<int16_t>(samples, samples + samples_per_channel * ch),
                       samples_per_channel, ch, hz, mode});
    return 0;
  }
  // The format this sink claims to run at. A test sets it to 16000 to make it differ from the
  // 48000 Hz of the file.
  int rate = 48000;
  int channels = 1;
  std::vector<Packet> packets;
};

class FarendAudioFilePlayerTest : public ::testing::Test {
 protected:
  // Both the profile and the saved mixing state are process-wide. Without the reset, a position
  // saved by one test could be restored by a player in the next. The state is only touched under
  // its mutex.
  void SetUp() override {
    kovra::profile::SetProfile("{\"audioEngine\":{\"magicId\":4000}}");
    std::lock_guard<std::mutex> lock(AudioFileMixingStateMutex);
    AudioFileMixingState = AudioFileStateStruct();
  }
  void TearDown() override { kovra::profile::SetProfile(static_cast<const char*>(nullptr)); }

  // A 48 kHz mono file of the given samples, written with our WAV writer in
  // 10 ms blocks (into the recordings folder) and moved into the data
  // directory, where the player takes relative names.
  void WriteFile(const std::string& name, const std::vector<int16_t>& samples) {
    AudioFileWriterWave writer;
    ASSERT_TRUE(writer.AudioFileOpen(name.c_str(), 48000, 1));
    // The writer gets a bare pointer and takes 480 samples from it, so a shorter tail would make
    // the last write read past the vector. A failed ASSERT here leaves only this helper; the
    // calling test runs on and fails at its own start call.
    ASSERT_EQ(samples.size() % 480, 0u);
    for (size_t i = 0; i < samples.size(); i += 480) writer.AudioFileWrite(&samples[i]);
    // Closing comes before the rename so that the file is complete once the player can find it.
    writer.AudioFileClose();
    ASSERT_EQ(rename(data_.Recording(name).c_str(), data_.File(name).c_str()), 0) << name;
  }

  // n samples counting 1, 2, 3, ... (block k starts at k * 480 + 1).
  static std::vector<int16_t> Counting(int n) {
    std::vector<int16_t> v(n);
    // Values start at 1, so a 0 in the output can't be mistaken for file data. The longest file
    // here has 5280 samples, well inside int16_t, so no value repeats.
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(i + 1);
    return v;
  }

  // Builds a 10 ms frame with one constant value: 480 samples per channel at 48 kHz. The constant
  // lets a test tell an untouched frame from an added or replaced one. Samples beyond the stated
  // counts are not set.
  static void Frame(AudioFrame* frame, int rate, int channels, int16_t value) {
    frame->sample_rate_hz_ = rate;
    frame->num_channels_ = channels;
    frame->samples_per_channel_ = rate / 100;
    for (int i = 0; i < rate / 100 * channels; ++i) frame->data_[i] = value;
  }

  // gtest builds a new fixture object for each test, so the directory and the sink's packet list
  // start fresh and file names can be reused.
  kovra_test::ScopedDataDirectory data_;
  RecordingPacketSink sink_;
};

TEST_F(FarendAudioFilePlayerTest, StartReportsTheLengthOrFails) {
  FarendAudioFilePlayer player(1, nullptr, &sink_);
  WriteFile("ten_blocks.wav", Counting(4800));
  // 4800 samples at 48 samples per millisecond give the 100 returned here.
  EXPECT_EQ(player.StartRenderFarendAudioFile("ten_blocks.wav", 1, false, false), 100);
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(player.GetRenderFarendAudioFileLengthMs(), 100);
  // A failed start also ends the file that was playing, as the next check on playing() shows.
  EXPECT_EQ(player.StartRenderFarendAudioFile("missing.wav", 1, false, false), -1);
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.StartRenderFarendAudioFile("/etc/passwd", 1, false, false), -1);
  AudioFrame frame;
  Frame(&frame, 48000, 1, 9);
  EXPECT_FALSE(player.MixAudioFileOnFarend(frame, kFileMix));
  EXPECT_EQ(frame.data_[0], 9);  // untouched
}

TEST_F(FarendAudioFilePlayerTest, VolumeScalesWithRoundingAndSaturation) {
  std::vector<int16_t> samples(480, 0);
  const int16_t values[] = {3, -3, 1001, -1001, 20000, -20000, 32767, -32768};
  for (int i = 0; i < 8; ++i) samples[i] = values[i];
  WriteFile("levels.wav", samples);
  struct Case {
    int percent;
    int16_t expected[8];
  };
  // At 50 percent 3 becomes 1.5 and rounds to 2, -3 rounds to -2, and 32767 becomes 16383.5 and
  // rounds to 16384. At 200 percent 20000 would be 40000 and is clamped to 32767, while -20000 is
  // clamped to -32768.
  const Case cases[] = {
      {100, {3, -3, 1001, -1001, 20000, -20000, 32767, -32768}},
      {50, {2, -2, 501, -501, 10000, -10000, 16384, -16384}},  // half away from zero
      {200, {6, -6, 2002, -2002, 32767, -32768, 32767, -32768}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FarendAudioFilePlayer player(1, nullptr, nullptr);
    ASSERT_EQ(player.StartRenderFarendAudioFile("levels.wav", 1, false, false), 10);
    EXPECT_EQ(player.SetRenderFarendAudioFileVolume(c.percent), 0);
    EXPECT_EQ(player.GetRenderFarendAudioFileVolume(), c.percent);
    AudioFrame frame;
    Frame(&frame, 48000, 1, 1234);
    // Replace mode keeps the frame's own 1234 out of the result, so the values checked are the
    // scaled file samples alone. Sample 100 being 0 shows that silence in the file replaces the
    // frame too.
    player.MixAudioFileOnFarend(frame, kFileReplace);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(frame.data_[i], c.expected[i]) << c.percent << " " << i;
    EXPECT_EQ(frame.data_[100], 0);
  }
  FarendAudioFilePlayer player(1, nullptr, nullptr);
  // The volume can be set with no file started. 29 is a telling value: 0.29 * 100 in double
  // arithmetic is slightly below 29, so a getter that truncated such a product would report 28.
  player.SetRenderFarendAudioFileVolume(29);
  EXPECT_EQ(player.GetRenderFarendAudioFileVolume(), 29);
}

// A 10.5-block file: each pass is 11 frames, the short last block mixed.
TEST_F(FarendAudioFilePlayerTest, RepeatCountsAndTheShortLastBlock) {
  // 11 blocks are 5280 samples; the cut below leaves 5040, which is 10.5 blocks or 105 ms.
  WriteFile("long.wav", Counting(480 * 11));
  // Cut the file to 10.5 blocks with sox so the last block is short.
  kovra_test::RunCommand("cd '" + data_.path() + "' && sox long.wav half.wav trim 0 5040s");
  struct Case {
    int repeat;
    int frames_playing;  // -1: still playing after 200 frames
  };
  // Three passes of 11 frames make 33. A repeat of 0 plays one pass just like 1, and -1 loops
  // without end.
  const Case cases[] = {{1, 11}, {3, 33}, {-1, -1}, {0, 11}};
  for (const Case& c : cases) {
    FarendAudioFilePlayer player(1, nullptr, nullptr);
    ASSERT_EQ(player.StartRenderFarendAudioFile("half.wav", c.repeat, false, false), 105);
    int frames = 0;
    int short_blocks = 0;
    bool playing = true;
    // The limit of 200 frames is what ends the loop for the endless case.
    while (playing && frames < 200) {
      AudioFrame frame;
      Frame(&frame, 48000, 1, 0);
      // The call that mixes the last block already returns false, so that frame still carries
      // audio and must be counted: one pass gives 11 frames, not 12.
      playing = player.MixAudioFileOnFarend(frame, kFileMix);
      ++frames;
      // 4801 is 10 * 480 + 1, the first sample of the eleventh block. The frame was filled with 0,
      // so whatever the short block doesn't cover stays 0.
      if (frame.data_[0] == 4801) {  // the short block: 240 samples, then silence
        ++short_blocks;
        EXPECT_EQ(frame.data_[239], 5040);
        EXPECT_EQ(frame.data_[240], 0);
      }
      if (!playing) {
        // Reading the finished state clears it, so the order of these two calls matters.
        EXPECT_TRUE(player.AudioFileMixingFinished());
        EXPECT_FALSE(player.AudioFileMixingFinished());  // reported once
      }
    }
    if (c.frames_playing < 0) {
      EXPECT_TRUE(playing);
      // 18 whole passes take 198 frames; the two frames left over only begin the nineteenth and
      // don't reach its short block.
      EXPECT_EQ(short_blocks, 200 / 11);
      EXPECT_FALSE(player.AudioFileMixingFinished());
    } else {
      EXPECT_FALSE(playing) << c.repeat;
      EXPECT_EQ(frames, c.frames_playing) << c.repeat;
      EXPECT_EQ(short_blocks, c.frames_playing / 11) << c.repeat;
      AudioFrame frame;
      Frame(&frame, 48000, 1, 5);
      EXPECT_FALSE(player.MixAudioFileOnFarend(frame, kFileMix));
      EXPECT_EQ(frame.data_[0], 5);
    }
  }
}

// Profiles that reopen the file for each pass play the same passes.
TEST_F(FarendAudioFilePlayerTest, ReopeningProfilesRepeatToo) {
  kovra::profile::SetAudioEngineIntValue("magicId", 93);
  WriteFile("two.wav", Counting(960));
  FarendAudioFilePlayer player(1, nullptr, nullptr);
  // 960 samples are exactly two blocks, so no short read marks the end of a pass. It takes a
  // third, empty read to find it, unlike the 10.5-block file, whose short block ends the pass
  // itself.
  ASSERT_EQ(player.StartRenderFarendAudioFile("two.wav", 2, false, false), 20);
  std::vector<int16_t> firsts;
  bool playing = true;
  // The limit keeps a player that never finishes from hanging the test; six calls are expected.
  while (playing && firsts.size() < 20) {
    AudioFrame frame;
    Frame(&frame, 48000, 1, 0);
    playing = player.MixAudioFileOnFarend(frame, kFileReplace);
    firsts.push_back(frame.data_[0]);
  }
  // Two full blocks and the empty end-of-file read, twice.
  EXPECT_EQ(firsts, (std::vector<int16_t>{1, 481, 0, 1, 481, 0}));
}

TEST_F(FarendAudioFilePlayerTest, PauseKeepsPositionAndPlayedTime) {
  WriteFile("count.wav", Counting(4800));
  FarendAudioFilePlayer player(1, nullptr, nullptr);
  ASSERT_EQ(player.StartRenderFarendAudioFile("count.wav", 1, false, false), 100);
  AudioFrame frame;
  for (int i = 0; i < 3; ++i) {
    Frame(&frame, 48000, 1, 0);
    player.MixAudioFileOnFarend(frame, kFileMix);
  }
  EXPECT_EQ(player.GetRenderFarendAudioFilePlayedMs(), 30);
  EXPECT_EQ(player.PauseRenderFarendAudioFile(true), 0);
  for (int i = 0; i < 5; ++i) {
    Frame(&frame, 48000, 1, 7);
    // A paused player still returns true, since it has not ended, but adds nothing to the frame
    // and doesn't advance the played time.
    EXPECT_TRUE(player.MixAudioFileOnFarend(frame, kFileMix));
    EXPECT_EQ(frame.data_[0], 7);
  }
  EXPECT_EQ(player.GetRenderFarendAudioFilePlayedMs(), 30);
  player.PauseRenderFarendAudioFile(false);
  Frame(&frame, 48000, 1, 0);
  player.MixAudioFileOnFarend(frame, kFileMix);
  // 1441 is the start of the fourth block: the five paused calls consumed nothing from the file.
  EXPECT_EQ(frame.data_[0], 3 * 480 + 1);
  EXPECT_EQ(player.GetRenderFarendAudioFilePlayedMs(), 40);
  EXPECT_EQ(player.StopRenderFarendAudioFile(), 0);
  EXPECT_FALSE(player.playing());
  EXPECT_FALSE(player.AudioFileMixingFinished());  // stopped, not finished
}

// Replace only governs the published signal; the frame mode decides what
// the speakers get.
TEST_F(FarendAudioFilePlayerTest, ReplaceGovernsOnlyThePublishedSignal) {
  WriteFile("count.wav", Counting(4800));
  FarendAudioFilePlayer player(1, nullptr, &sink_);
  // The third argument turns publishing to the sink on and the fourth selects replace for the
  // published packets. The mode given to each mix call is independent of both.
  ASSERT_GT(player.StartRenderFarendAudioFile("count.wav", 1, true, true), 0);
  AudioFrame frame;
  Frame(&frame, 48000, 1, 100);
  player.MixAudioFileOnFarend(frame, kFileMix);
  EXPECT_EQ(frame.data_[0], 101);  // added, although replace is set
  ASSERT_EQ(sink_.packets.size(), 1u);
  EXPECT_EQ(sink_.packets[0].mode, kFileReplace);
  EXPECT_EQ(sink_.packets[0].samples_per_channel, 480);
  // The packet holds the file's sample 1, not the mixed 101, so publishing takes the block before
  // the frame's audio is added.
  EXPECT_EQ(sink_.packets[0].samples[0], 1);

  Frame(&frame, 48000, 1, 100);
  player.MixAudioFileOnFarend(frame, kFileReplace);
  EXPECT_EQ(frame.data_[0], 481);  // the file alone

  // The change applies to the next packet without a restart, and the file position is kept: the
  // third packet starts at 2 * 480 + 1 = 961.
  EXPECT_EQ(player.SetRenderFarendAudioFileMode(false), 0);
  // The module at another format gets the file's own block.
  sink_.rate = 16000;
  Frame(&frame, 48000, 1, 0);
  player.MixAudioFileOnFarend(frame, kFileMix);
  ASSERT_EQ(sink_.packets.size(), 3u);
  EXPECT_EQ(sink_.packets[2].mode, kFileMix);
  EXPECT_EQ(sink_.packets[2].rate, 48000);
  EXPECT_EQ(sink_.packets[2].samples[0], 961);

  // This player shares the sink but starts with publishing off, so the packet count must stay at
  // 3.
  FarendAudioFilePlayer quiet(2, nullptr, &sink_);
  ASSERT_GT(quiet.StartRenderFarendAudioFile("count.wav", 1, false, false), 0);
  quiet.MixAudioFileOnFarend(frame, kFileMix);
  EXPECT_EQ(sink_.packets.size(), 3u);  // not published
}

// A frame whose counts do not fit its array gets nothing written and the
// published block is the file's own.
TEST_F(FarendAudioFilePlayerTest, MalformedFrameIsNotWrittenPast) {
  WriteFile("count.wav", Counting(4800));
  FarendAudioFilePlayer player(1, nullptr, &sink_);
  ASSERT_GT(player.StartRenderFarendAudioFile("count.wav", 1, true, false), 0);
  AudioFrame frame;
  Frame(&frame, 48000, 1, 3);
  // Only the count is made wrong, after valid samples were set. The player leaves the frame alone
  // yet still returns true and publishes its 480 samples, so one bad frame doesn't stop playback.
  frame.samples_per_channel_ = 5000;
  EXPECT_TRUE(player.MixAudioFileOnFarend(frame, kFileReplace));
  EXPECT_EQ(frame.data_[0], 3);
  ASSERT_EQ(sink_.packets.size(), 1u);
  EXPECT_EQ(sink_.packets[0].samples_per_channel, 480);
  EXPECT_EQ(sink_.packets[0].samples[0], 1);
}

TEST_F(FarendAudioFilePlayerTest, StoreAndRestoreAcrossARestart) {
  WriteFile("count.wav", Counting(4800));
  AudioFrame frame;
  {
    // This player is destroyed at the end of the block, so the later one can learn the position
    // only from AudioFileMixingState.
    FarendAudioFilePlayer player(1, nullptr, nullptr);
    player.RestoreFarendAudioFileState();  // nothing saved: nothing happens
    EXPECT_FALSE(player.playing());
    ASSERT_GT(player.StartRenderFarendAudioFile("count.wav", 3, false, false), 0);
    for (int i = 0; i < 4; ++i) {
      Frame(&frame, 48000, 1, 0);
      player.MixAudioFileOnFarend(frame, kFileMix);
    }
    player.StoreFarendAudioFileState();
  }
  {
    // The braces release the mutex before the next player works with the saved state; std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(AudioFileMixingStateMutex);
    EXPECT_EQ(AudioFileMixingState.frame_position, 4 * 480);
    EXPECT_EQ(AudioFileMixingState.played_ms, 40);
    EXPECT_EQ(AudioFileMixingState.repeat_count, 3);
  }
  FarendAudioFilePlayer restarted(1, nullptr, nullptr);
  restarted.RestoreFarendAudioFileState();
  EXPECT_TRUE(restarted.playing());
  EXPECT_EQ(restarted.GetRenderFarendAudioFilePlayedMs(), 40);
  Frame(&frame, 48000, 1, 0);
  restarted.MixAudioFileOnFarend(frame, kFileMix);
  // 1921 is the first sample of the fifth block, the one after the four mixed before the store.
  EXPECT_EQ(frame.data_[0], 4 * 480 + 1);

  // A new start clears the saved position.
  ASSERT_GT(restarted.StartRenderFarendAudioFile("count.wav", 1, false, false), 0);
  FarendAudioFilePlayer again(1, nullptr, nullptr);
  again.RestoreFarendAudioFileState();
  EXPECT_FALSE(again.playing());
}

// A 192 kHz stereo file into 48 kHz mono and stereo frames: the 1 kHz tone
// arrives at 1 kHz and nothing is written past the frame (run this test
// under AddressSanitizer too).
TEST_F(FarendAudioFilePlayerTest, HighRateFileIntoEngineFrames) {
  const std::string& fixtures = kovra_test::FixtureDirectory();
  ASSERT_FALSE(fixtures.empty());
  ASSERT_TRUE(kovra_test::CopyFile(fixtures + "/tone_192000_2.wav", data_.File("hi.wav")));
  // A 10 ms block of this file has 1920 samples per channel, 3840 in all, against 480 in a mono
  // frame. It has to be converted before it reaches the frame.
  for (int channels : {1, 2}) {
    FarendAudioFilePlayer player(1, nullptr, nullptr);
    ASSERT_EQ(player.StartRenderFarendAudioFile("hi.wav", 1, false, false), 500);
    std::vector<int16_t> first_channel;
    bool playing = true;
    while (playing) {
      AudioFrame frame;
      Frame(&frame, 48000, channels, 0);
      playing = player.MixAudioFileOnFarend(frame, kFileReplace);
      // Samples are interleaved, so a step of channels picks the first channel in both layouts.
      for (int i = 0; i < 480; ++i) first_channel.push_back(frame.data_[i * channels]);
      if (channels == 2) {
        // Both channels carry the tone (sox dithers each on its own).
        for (int i = 0; i < 480; ++i) ASSERT_NEAR(frame.data_[2 * i], frame.data_[2 * i + 1], 3);
      }
    }
    // The checks below index up to sample 19200, so at least 400 ms must have been collected.
    ASSERT_GE(first_channel.size(), 48000u * 4 / 10);
    int crossings = 0;
    // Counting starts 100 ms in, past any start-up effect of the rate conversion. A sine changes
    // sign twice per cycle, so 300 cycles give 600 crossings. The loop begins at 4801 because it
    // looks back one sample.
    for (size_t i = 4801; i < 4800 + 14400; ++i) {
      crossings += (first_channel[i - 1] < 0) != (first_channel[i] < 0);
    }
    EXPECT_NEAR(crossings, 600, 3) << channels;  // 300 ms of 1 kHz
    // A sine of half full scale has an RMS of 16383.5 / 1.414, about 11585. This catches a wrong
    // gain, which the crossing count would miss.
    EXPECT_NEAR(kovra_test::Rms(first_channel, 4800, 19200), 0.5 * 32767 / std::sqrt(2.0), 400);
  }
}

}  // namespace
}  // namespace KovraRTC
