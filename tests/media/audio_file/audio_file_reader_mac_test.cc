/*
 * Decodes audio files in 10 ms blocks of interleaved 16-bit samples and compares them with
 * reference decodes stored beside the fixtures. Each fixture is first copied into the data
 * directory, where the reader looks up names. Block sizes count the samples of both channels,
 * while positions count frames, so a 44.1 kHz stereo block is 882 samples but moves the position
 * by 441. A read that returns false marks the end of the stream, and the read loops rely on that
 * to finish.
 */
#include "media/audio_file/audio_file_reader_mac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::FixtureDirectory;

class AudioFileReaderMacTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so a broken fixture script is
  // reported as such and not as decoding errors.
  void SetUp() override { ASSERT_FALSE(FixtureDirectory().empty()) << "fixture script failed"; }

  // Copies the fixture into the data directory and opens it there.
  bool Open(AudioFileReaderMac* reader, const std::string& name) {
    if (!kovra_test::CopyFile(FixtureDirectory() + "/" + name, data_.File(name))) return false;
    return reader->AudioFileOpen(name.c_str());
  }

  // Every block until the first that is not full (that one included), and
  // how many were full.
  static std::vector<int16_t> ReadAll(AudioFileReaderMac* reader, int* full_blocks) {
    std::vector<int16_t> all;
    // The block size depends on the file's rate and channels, so the reader must be open before
    // this call.
    std::vector<int16_t> block(reader->AudioFile10msSize());
    *full_blocks = 0;
    for (;;) {
      const bool full = reader->AudioFileRead(block.data());
      // Appended before the check, so the last block is kept at full length even when only part of
      // it holds audio.
      all.insert(all.end(), block.begin(), block.end());
      if (!full) break;
      ++*full_blocks;
    }
    return all;
  }

  kovra_test::ScopedDataDirectory data_;
};

TEST_F(AudioFileReaderMacTest, LosslessFilesMatchSoxSampleForSample) {
  for (const char* name : {"src.wav", "src.flac", "src.aiff"}) {
    AudioFileReaderMac reader;
    ASSERT_TRUE(Open(&reader, name)) << name;
    EXPECT_EQ(reader.AudioFileSampleRate(), 44100);
    EXPECT_EQ(reader.AudioFileChannels(), 2);
    EXPECT_EQ(reader.AudioFile10msSize(), 882);
    // Integer division drops the fraction: 44320 frames last 1004.98 ms and are reported as 1004.
    EXPECT_EQ(reader.AudioFileLengthMs(), 44320 * 1000 / 44100);
    int full = 0;
    std::vector<int16_t> got = ReadAll(&reader, &full);
    // 44320 frames: 100 full blocks, the partial 101st reports false.
    EXPECT_EQ(full, 100) << name;
    const std::vector<int16_t> ref =
        kovra_test::ReadRawS16(FixtureDirectory() + "/" + name + ".ref.raw");
    ASSERT_EQ(ref.size(), 88640u);
    // 101 blocks give 89082 samples, but the file holds 88640; the cut removes the 442 that follow
    // the last frame.
    got.resize(ref.size());
    EXPECT_EQ(got, ref) << name;
  }
}

TEST_F(AudioFileReaderMacTest, LossyFilesMatchFfmpegsDecode) {
  for (const char* name : {"src.ogg", "src.mp3", "src.aac"}) {
    AudioFileReaderMac reader;
    ASSERT_TRUE(Open(&reader, name)) << name;
    EXPECT_EQ(reader.AudioFileSampleRate(), 44100) << name;
    EXPECT_EQ(reader.AudioFileChannels(), 2) << name;
    EXPECT_EQ(reader.AudioFile10msSize(), 882) << name;
    EXPECT_GT(reader.AudioFileLengthMs(), 990) << name;
    int full = 0;
    std::vector<int16_t> got = ReadAll(&reader, &full);
    EXPECT_GE(full, 99) << name;
    const std::vector<int16_t> ref =
        kovra_test::ReadRawS16(FixtureDirectory() + "/" + name + ".ref.raw");
    ASSERT_GT(ref.size(), 80000u) << name;
    long lag = 0;
    // Decoders can differ in how much lead-in they keep, so the two streams are aligned before
    // comparing. The lag found is then added to the reference range in the level check.
    const double corr = kovra_test::BestCorrelation(got, ref, 4096, 2, &lag);
    EXPECT_GT(corr, 0.99) << name << " lag " << lag;
    // Correlation does not notice a constant gain, so loudness is compared separately; 0.5 dB is
    // about 6 percent in amplitude. Starting at sample 8820 skips the first 100 ms.
    const double level_db = 20 * std::log10(kovra_test::Rms(got, 8820, 80000) /
                                            kovra_test::Rms(ref, 8820 + lag, 80000 + lag));
    EXPECT_LT(std::fabs(level_db), 0.5) << name;
  }
}

TEST_F(AudioFileReaderMacTest, EveryRateAndChannelCount) {
  for (int rate : {8000, 16000, 32000, 44100, 48000, 96000, 192000}) {
    for (int channels : {1, 2}) {
      const std::string name =
          "tone_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
      AudioFileReaderMac reader;
      ASSERT_TRUE(Open(&reader, name)) << name;
      EXPECT_EQ(reader.AudioFile10msSize(), channels * rate / 100) << name;
      EXPECT_EQ(reader.AudioFileLengthMs(), 500) << name;
      int full = 0;
      ReadAll(&reader, &full);
      // Half a second is exactly 50 blocks at each of these rates, so no partial block hides an
      // early or late end.
      EXPECT_EQ(full, 50) << name;
    }
  }
}

TEST_F(AudioFileReaderMacTest, PositionRewindAndClose) {
  AudioFileReaderMac reader;
  ASSERT_TRUE(Open(&reader, "src.wav"));
  const std::vector<int16_t> ref = kovra_test::ReadRawS16(FixtureDirectory() + "/src.wav.ref.raw");
  std::vector<int16_t> block(882);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(reader.AudioFileRead(block.data()));
  EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 4410);
  reader.SetAudioFileCurrentPosition(441 * 50);
  EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 441 * 50);
  ASSERT_TRUE(reader.AudioFileRead(block.data()));
  // The position was set in frames but the reference is interleaved: frame 22050 starts at sample
  // 44100, which is 882 * 50.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), ref.begin() + 882 * 50));
  EXPECT_TRUE(reader.AudioFileRewind());
  ASSERT_TRUE(reader.AudioFileRead(block.data()));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), ref.begin()));

  EXPECT_TRUE(reader.AudioFileClose());
  EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 0);
  // The filler shows that the zeros checked below come from the failed read, which silences the
  // whole block, and are not left over.
  std::fill(block.begin(), block.end(), 99);
  EXPECT_FALSE(reader.AudioFileRead(block.data()));
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[881], 0);
}

TEST_F(AudioFileReaderMacTest, AacPositionsFollowTheDecodedStream) {
  AudioFileReaderMac reader;
  ASSERT_TRUE(Open(&reader, "src.aac"));
  std::vector<int16_t> first(882 * 30);
  std::vector<int16_t> block(882);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(reader.AudioFileRead(block.data()));
    std::copy(block.begin(), block.end(), first.begin() + 882 * i);
  }
  EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 441 * 30);
  reader.SetAudioFileCurrentPosition(441 * 10);
  EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 441 * 10);
  ASSERT_TRUE(reader.AudioFileRewind());
  ASSERT_TRUE(reader.AudioFileRead(block.data()));
  // AAC frames overlap with their predecessors, so an exact match needs the decoder state to be
  // reset on rewind, not just the file position.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), first.begin()));
}

TEST_F(AudioFileReaderMacTest, UnreadableFilesFailToOpen) {
  // One reader serves all the attempts, so a failed open must leave it closed and able to try the
  // next name.
  AudioFileReaderMac reader;
  EXPECT_FALSE(Open(&reader, "src.m4a"));  // MP4 is not read
  EXPECT_FALSE(reader.is_open());
  EXPECT_FALSE(reader.AudioFileOpen("missing.wav"));
  kovra_test::RunCommand("head -c 5000 /dev/urandom > '" + data_.File("noise.bin") + "'");
  EXPECT_FALSE(reader.AudioFileOpen("noise.bin"));
  // An ADTS header announcing a frame the file does not hold.
  kovra_test::RunCommand("printf '\\377\\361\\120\\200\\377\\377\\374' > '" +
                         data_.File("cut.aac") + "'");
  EXPECT_FALSE(reader.AudioFileOpen("cut.aac"));
  EXPECT_FALSE(reader.is_open());
}

}  // namespace
}  // namespace KovraRTC
