#include "media/audio_file/audio_file_g7221c.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "media/codecs/g7221c/g7221c_interface.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

// A 1 kHz tone with a slow 300 Hz companion at 32 kHz, amplitude ~8000.
std::vector<int16_t> Tone(size_t n) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 32000.0;
    x[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 1000 * t) +
                                2000 * std::sin(2 * M_PI * 300 * t));
  }
  return x;
}

// One second written in 10 ms blocks gives 50 frames of bit rate / 400
// bytes; reading them back gives 50 frames of 640 samples, each a multiple
// of 4, that follow the input one frame (640 samples) late.
TEST(AudioFileG7221cTest, OneSecondRoundTripsThroughAFileAtEveryRate) {
  const int rates[] = {24000, 32000, 48000};
  for (int rate : rates) {
    SCOPED_TRACE(rate);
    kovra_test::ScopedDataDirectory data;
    std::vector<int16_t> in = Tone(32000);
    AudioFileWriterG7221c writer;
    writer.SetFileEncodeRate(rate);
    ASSERT_TRUE(writer.AudioFileOpen("intro.pcm", 32000, 1));
    int frames_out = 0;
    for (size_t off = 0; off < in.size(); off += 320) {
      writer.AudioFileWrite(in.data() + off);
      if (writer.GetEncodedSize() > 0) {
        EXPECT_EQ(rate / 400, writer.GetEncodedSize());
        ++frames_out;
      }
    }
    writer.AudioFileClose();
    EXPECT_EQ(50, frames_out);
    std::vector<uint8_t> file = kovra_test::ReadBytes(data.Recording("intro.pcm"));
    EXPECT_EQ(static_cast<size_t>(50 * rate / 400), file.size());

    AudioFileReaderG7221c reader;
    reader.SetFileDecodeRate(rate);
    ASSERT_TRUE(reader.AudioFileOpen("Recordings/intro.pcm"));
    EXPECT_EQ(rate / 800, reader.frame_words());
    std::vector<int16_t> out;
    std::vector<int16_t> frame(640);
    int count = 0;
    while (reader.AudioFileRead(frame.data(), &count)) {
      ASSERT_EQ(640, count);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    reader.AudioFileClose();
    ASSERT_EQ(in.size(), out.size());
    for (int16_t s : out) ASSERT_EQ(0, s & 3);
    // The codec's delay is one frame.
    std::vector<int16_t> late(in.begin(), in.end() - 640);
    std::vector<int16_t> decoded(out.begin() + 640, out.end());
    EXPECT_GT(kovra_test::Correlation(late, decoded, 0), 0.98);
  }
}

// A file cut inside a frame yields its whole frames and then stops.
TEST(AudioFileG7221cTest, ATruncatedFileStopsAtItsLastWholeFrame) {
  kovra_test::ScopedDataDirectory data;
  std::vector<int16_t> in = Tone(6400);
  AudioFileWriterG7221c writer;  // 48000 bit/s: 120-byte frames
  ASSERT_TRUE(writer.AudioFileOpen("cut.pcm", 32000, 1));
  for (size_t off = 0; off < in.size(); off += 320) writer.AudioFileWrite(in.data() + off);
  writer.AudioFileClose();
  kovra_test::RunCommand("truncate -s 1250 '" + data.Recording("cut.pcm") + "'");

  AudioFileReaderG7221c reader;
  ASSERT_TRUE(reader.AudioFileOpen("Recordings/cut.pcm"));
  std::vector<int16_t> frame(640);
  int count = 0;
  int frames = 0;
  while (reader.AudioFileRead(frame.data(), &count)) ++frames;
  EXPECT_EQ(10, frames);  // 1250 / 120
}

TEST(AudioFileG7221cTest, EncodeRatesBeyondTheFrameBufferAreRefused) {
  kovra_test::ScopedDataDirectory data;
  AudioFileWriterG7221c writer;
  writer.SetFileEncodeRate(64000);  // 160-byte frames
  EXPECT_FALSE(writer.AudioFileOpen("big.pcm", 32000, 1));
  struct stat st;
  EXPECT_NE(stat(data.Recording("big.pcm").c_str(), &st), 0);
}

// A rate the codec does not have is refused at open and creates nothing.
TEST(AudioFileG7221cTest, RatesTheCodecLacksAreRefused) {
  kovra_test::ScopedDataDirectory data;
  AudioFileWriterG7221c writer;
  writer.SetFileEncodeRate(16000);
  EXPECT_FALSE(writer.AudioFileOpen("odd.pcm", 32000, 1));
  struct stat st;
  EXPECT_NE(stat(data.Recording("odd.pcm").c_str(), &st), 0);

  kovra_test::RunCommand("head -c 1200 /dev/zero > '" + data.File("odd.g7221") + "'");
  AudioFileReaderG7221c reader;
  reader.SetFileDecodeRate(40000);
  EXPECT_FALSE(reader.AudioFileOpen("odd.g7221"));
  std::vector<int16_t> out(640);
  int count = 0;
  EXPECT_FALSE(reader.AudioFileRead(out.data(), &count));
}

}  // namespace
}  // namespace KovraRTC
