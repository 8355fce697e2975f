#include <gtest/gtest.h>

#include <cstdio>

#include <vector>

#include "media/audio_file/audio_file_g7221c.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_file/fake_g7221c_codec.h"

namespace KovraRTC {
namespace {

class CodedFileTest : public ::testing::Test {
 protected:
  // writes 10 ms blocks of 320 samples whose value is the block number * 8.
  void Record(const char* name, int blocks, int bit_rate = 48000) {
    AudioFileWriterG7221c writer;
    if (bit_rate != 48000) writer.SetFileEncodeRate(bit_rate);
    ASSERT_TRUE(writer.AudioFileOpen(name, 32000, 1));
    EXPECT_EQ(writer.size_10ms(), 320);
    std::vector<int16_t> block(320);
    for (int b = 0; b < blocks; ++b) {
      std::fill(block.begin(), block.end(), static_cast<int16_t>(b * 8 + 1));
      writer.AudioFileWrite(block.data());
      // Every second write completes a frame.
      EXPECT_EQ(writer.GetEncodedSize(), b % 2 == 1 ? bit_rate / 400 : 0) << b;
    }
    writer.AudioFileClose();
    // Out of the recordings folder, to where the readers take relative names.
    ASSERT_EQ(rename(data_.Recording(name).c_str(), data_.File(name).c_str()), 0) << name;
  }

  kovra_test::ScopedDataDirectory data_;
};

TEST_F(CodedFileTest, OneSecondIsFiftyFramesAndAnOddWriteIsLeftOut) {
  Record("even.pcm", 100);
  EXPECT_EQ(kovra_test::ReadBytes(data_.File("even.pcm")).size(), 6000u);
  Record("odd.pcm", 101);
  EXPECT_EQ(kovra_test::ReadBytes(data_.File("odd.pcm")).size(), 6000u);
  Record("low.pcm", 100, 32000);
  EXPECT_EQ(kovra_test::ReadBytes(data_.File("low.pcm")).size(), 4000u);
  // Words are stored little-endian: the first word of frame 0 is sample 0.
  const std::vector<uint8_t> bytes = kovra_test::ReadBytes(data_.File("even.pcm"));
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(fake_g7221c::live_encoders, 0);
}

TEST_F(CodedFileTest, ReaderDecodesFramesAndStopsAtTheFirstIncompleteOne) {
  Record("r.pcm", 100);
  kovra_test::RunCommand("head -c 7 /dev/zero >> '" + data_.File("r.pcm") + "'");
  AudioFileReaderG7221c reader;
  ASSERT_TRUE(reader.AudioFileOpen("r.pcm"));
  EXPECT_EQ(reader.frame_words(), 60);
  EXPECT_EQ(reader.AudioFile10msSize(), 320);
  std::vector<int16_t> out(640);
  int count = 0;
  int frames = 0;
  while (reader.AudioFileRead(out.data(), &count)) {
    EXPECT_EQ(count, 640);
    // Frame f holds blocks 2f and 2f + 1; the two lowest bits are cleared.
    EXPECT_EQ(out[0], ((2 * frames) * 8 + 1) & ~3);
    EXPECT_EQ(out[639], ((2 * frames + 1) * 8 + 1) & ~3);
    ++frames;
  }
  EXPECT_EQ(frames, 50);
  EXPECT_FALSE(reader.AudioFileRead(out.data()));  // no 10 ms reads
  EXPECT_TRUE(reader.AudioFileRewind());
  ASSERT_TRUE(reader.AudioFileRead(out.data(), &count));
  EXPECT_EQ(out[0], 0);
  reader.AudioFileClose();
  EXPECT_EQ(fake_g7221c::live_decoders, 0);
}

// The frame size follows the decode rate; rates whose frames would not fit
// the 120-byte buffer are refused.
TEST_F(CodedFileTest, DecodeRateSetsTheFrameSize) {
  Record("r32.pcm", 100, 32000);
  AudioFileReaderG7221c reader;
  reader.SetFileDecodeRate(32000);
  ASSERT_TRUE(reader.AudioFileOpen("r32.pcm"));
  EXPECT_EQ(reader.frame_words(), 40);
  std::vector<int16_t> out(640);
  int count = 0;
  int frames = 0;
  while (reader.AudioFileRead(out.data(), &count)) ++frames;
  EXPECT_EQ(frames, 50);

  AudioFileReaderG7221c wide;
  wide.SetFileDecodeRate(64000);
  EXPECT_FALSE(wide.AudioFileOpen("r32.pcm"));
  EXPECT_FALSE(wide.AudioFileRead(out.data(), &count));
  EXPECT_EQ(fake_g7221c::live_decoders, 1);  // only `reader` holds one
  reader.AudioFileClose();
  EXPECT_EQ(fake_g7221c::live_decoders, 0);

  AudioFileReaderG7221c missing;
  EXPECT_FALSE(missing.AudioFileOpen("missing.pcm"));
  EXPECT_EQ(fake_g7221c::live_decoders, 0);
}

}  // namespace
}  // namespace KovraRTC
