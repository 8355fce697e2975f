#include "media/audio_file/audio_file_g7221c.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "media/codecs/g7221c_interface.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

// Until the G.722.1 Annex C codec is part of the build, the coded kind
// answers its error at open, creates no file and leaves nothing open.
TEST(AudioFileG7221cTest, WithoutTheCodecOpenFailsAndCreatesNothing) {
  kovra_test::ScopedDataDirectory data;
  AudioFileWriterG7221c writer;
  EXPECT_FALSE(writer.AudioFileOpen("intro.pcm", 32000, 1));
  struct stat st;
  EXPECT_NE(stat(data.File("intro.pcm").c_str(), &st), 0);
  std::vector<int16_t> block(320, 5);
  writer.AudioFileWrite(block.data());
  EXPECT_EQ(writer.GetEncodedSize(), 0);
  writer.AudioFileClose();

  kovra_test::RunCommand("head -c 1200 /dev/zero > '" + data.File("meeting.g7221") + "'");
  AudioFileReaderG7221c reader;
  EXPECT_FALSE(reader.AudioFileOpen("meeting.g7221"));
  std::vector<int16_t> out(640);
  int count = 0;
  EXPECT_FALSE(reader.AudioFileRead(out.data(), &count));
  EXPECT_EQ(reader.AudioFileLengthMs(), -1);
  EXPECT_EQ(reader.GetAudioFileCurrentPosition(), -1);
}

// The build's stand-in codec functions: no instance, and every call that
// would need one fails with the interface's codes.
TEST(AudioFileG7221cTest, StandInCodecMakesNoInstances) {
  G7221CEncInst* encoder = reinterpret_cast<G7221CEncInst*>(&encoder);
  EXPECT_EQ(-1, KovraRtcG7221C_CreateEncoder(&encoder));
  EXPECT_EQ(nullptr, encoder);
  EXPECT_EQ(-1, KovraRtcG7221C_CreateEncoder(nullptr));
  EXPECT_EQ(-1, KovraRtcG7221C_EncoderInit(nullptr, 32000));
  std::vector<int16_t> samples(640, 7), words(60, 0);
  EXPECT_EQ(-1, KovraRtcG7221C_Encode(nullptr, samples.data(), 640, words.data()));
  EXPECT_EQ(0, KovraRtcG7221C_FreeEncoder(nullptr));

  G7221CDecInst* decoder = reinterpret_cast<G7221CDecInst*>(&decoder);
  EXPECT_EQ(-1, KovraRtcG7221C_CreateDecoder(&decoder));
  EXPECT_EQ(nullptr, decoder);
  EXPECT_EQ(-3, KovraRtcG7221C_DecoderInit(nullptr, 32000));
  EXPECT_EQ(-1, KovraRtcG7221C_Decode(nullptr, words.data(), 40, samples.data()));
  EXPECT_EQ(0, KovraRtcG7221C_FreeDecoder(nullptr));
}

TEST(AudioFileG7221cTest, EncodeRatesBeyondTheFrameBufferAreRefused) {
  kovra_test::ScopedDataDirectory data;
  AudioFileWriterG7221c writer;
  writer.SetFileEncodeRate(64000);  // 160-byte frames
  EXPECT_FALSE(writer.AudioFileOpen("big.pcm", 32000, 1));
  struct stat st;
  EXPECT_NE(stat(data.File("big.pcm").c_str(), &st), 0);
}

}  // namespace
}  // namespace KovraRTC
