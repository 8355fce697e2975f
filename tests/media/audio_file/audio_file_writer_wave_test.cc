/*
 * Checks the bytes AudioFileWriterWave puts on disk, both after closing and while recording. The
 * writer refreshes the lengths in its header by TickTime, so the fixture installs a fake clock and
 * the tests move it by hand, which makes the moment of a refresh exact. Expected sizes follow from
 * a 44-byte header and two bytes per sample, and soxi confirms that an outside tool reads the same
 * lengths.
 */
#include "media/audio_file/audio_file_writer_wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/base/system/tick_util.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::Le16;
using kovra_test::Le32;
using kovra_test::ReadBytes;
using kovra_test::RunCommand;

// The fake clock is shared by the whole process, so TearDown must restore the real one for later
// tests. The data directory is a member and therefore outlives both SetUp and TearDown.
class AudioFileWriterWaveTest : public ::testing::Test {
 protected:
  void SetUp() override { TickTime::UseFakeClock(100000); }
  void TearDown() override { TickTime::UseRealClock(); }

  kovra_test::ScopedDataDirectory data_;
};

// Returns n samples of a 1000 Hz tone that starts at sample number offset. Passing block * 320
// joins successive blocks in phase, and the same arguments give the same samples again for a later
// comparison.
std::vector<int16_t> AudioFileWriterWaveTone(int n, int rate, int offset) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) {
    v[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (offset + i) / rate));
  }
  return v;
}

TEST_F(AudioFileWriterWaveTest, TenSecondsAt32kHzMono) {
  AudioFileWriterWave writer;
  ASSERT_TRUE(writer.AudioFileOpen("ten.wav", 32000, 1));
  EXPECT_EQ(writer.size_10ms(), 320);
  // The clock moves along with the sound, so the header is also rewritten during this recording
  // and later blocks must still land at the end of the data.
  for (int block = 0; block < 1000; ++block) {
    const std::vector<int16_t> samples = AudioFileWriterWaveTone(320, 32000, block * 320);
    writer.AudioFileWrite(samples.data());
    TickTime::AdvanceFakeClock(10);
  }
  writer.AudioFileClose();

  const std::vector<uint8_t> b = ReadBytes(data_.Recording("ten.wav"));
  ASSERT_EQ(b.size(), 640044u);
  struct Field {
    size_t offset;
    int size;
    uint32_t value;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  // The length at offset 4 leaves out the first 8 bytes of the file: 640044 - 8 = 640036. The byte
  // rate at offset 28 is 32000 samples of 2 bytes, 64000.
  const Field fields[] = {{4, 4, 640036}, {16, 4, 16},    {20, 2, 1},      {22, 2, 1},
                          {24, 4, 32000}, {28, 4, 64000}, {32, 2, 2},      {34, 2, 16},
                          {40, 4, 640000}};
  for (const Field& f : fields) {
    EXPECT_EQ(f.size == 4 ? Le32(b, f.offset) : Le16(b, f.offset), f.value) << "offset " << f.offset;
  }
  // The samples follow the header unchanged.
  const std::vector<int16_t> first = AudioFileWriterWaveTone(320, 32000, 0);
  // Sample 17 lies just past half a period of 32 samples and is about -1560, so the sign and the
  // byte order are both put to the test.
  EXPECT_EQ(static_cast<int16_t>(Le16(b, 44 + 2 * 17)), first[17]);

  const std::string soxi = RunCommand("soxi '" + data_.Recording("ten.wav") + "'");
  EXPECT_NE(soxi.find("Channels       : 1"), std::string::npos) << soxi;
  EXPECT_NE(soxi.find("Sample Rate    : 32000"), std::string::npos) << soxi;
  EXPECT_NE(soxi.find("Precision      : 16-bit"), std::string::npos) << soxi;
  EXPECT_NE(soxi.find("Duration       : 00:00:10.00 = 320000 samples"), std::string::npos) << soxi;
}

// The lengths are brought up to date once more than 4 s of the monotonic
// clock have passed, so a copy taken mid-recording plays up to then.
TEST_F(AudioFileWriterWaveTest, HeaderFollowsTheClockEveryFourSeconds) {
  AudioFileWriterWave writer;
  ASSERT_TRUE(writer.AudioFileOpen("live.wav", 16000, 1));
  // The file is read while the writer still has it open, so these sizes also show that written
  // bytes reach the file without waiting for the close.
  std::vector<uint8_t> b = ReadBytes(data_.Recording("live.wav"));
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(Le32(b, 40), 0u);
  EXPECT_EQ(Le32(b, 4), 36u);  // what the header says with no data yet

  const std::vector<int16_t> block = AudioFileWriterWaveTone(160, 16000, 0);
  // These blocks are written at 0 to 3990 ms, and the clock stands at 4000 ms when the loop ends.
  for (int i = 0; i < 400; ++i) {
    writer.AudioFileWrite(block.data());
    TickTime::AdvanceFakeClock(10);
  }
  writer.AudioFileWrite(block.data());  // exactly 4000 ms since the open: not yet
  b = ReadBytes(data_.Recording("live.wav"));
  EXPECT_EQ(b.size(), 44u + 401 * 320);
  EXPECT_EQ(Le32(b, 40), 0u);

  TickTime::AdvanceFakeClock(1);
  writer.AudioFileWrite(block.data());  // 4001 ms
  b = ReadBytes(data_.Recording("live.wav"));
  // The refresh counts the block just written: 402 blocks of 160 samples are 128640 bytes.
  EXPECT_EQ(Le32(b, 40), 402u * 320);
  EXPECT_EQ(Le32(b, 4), 402u * 320 + 36);

  for (int i = 0; i < 50; ++i) writer.AudioFileWrite(block.data());  // clock stands still
  b = ReadBytes(data_.Recording("live.wav"));
  EXPECT_EQ(Le32(b, 40), 402u * 320);

  // A copy taken now plays up to the last update.
  ASSERT_TRUE(kovra_test::CopyFile(data_.Recording("live.wav"), data_.File("copy.wav")));
  // soxi -s prints the sample count by the header, 64320, although the copy already holds the data
  // of 452 blocks.
  const std::string soxi = RunCommand("soxi -s '" + data_.File("copy.wav") + "'");
  EXPECT_EQ(std::stol(soxi), 402 * 160);

  writer.AudioFileClose();
  b = ReadBytes(data_.Recording("live.wav"));
  // Closing writes the final lengths whatever the clock says.
  EXPECT_EQ(Le32(b, 40), 452u * 320);
}

TEST_F(AudioFileWriterWaveTest, OpenFailuresLeaveNothingOpen) {
  AudioFileWriterWave writer;
  EXPECT_FALSE(writer.AudioFileOpen("no_dir/x.wav", 32000, 1));
  EXPECT_FALSE(writer.AudioFileOpen("x.wav", 0, 1));
  EXPECT_FALSE(writer.AudioFileOpen("x.wav", 32000, 3));
  EXPECT_FALSE(writer.AudioFileOpen("x.wav", 400000, 1));
  // The data directory itself is given as the file name, and a directory cannot be opened for
  // writing.
  EXPECT_FALSE(writer.AudioFileOpen(data_.path().c_str(), 32000, 1));
  const std::vector<int16_t> block(320, 1);
  writer.AudioFileWrite(block.data());  // harmless without a file
  writer.AudioFileClose();
  EXPECT_TRUE(ReadBytes(data_.Recording("x.wav")).empty());
}

}  // namespace
}  // namespace KovraRTC
