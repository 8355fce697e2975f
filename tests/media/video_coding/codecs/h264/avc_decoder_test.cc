// The software H.264 decoder against ffmpeg's decode of the parser's
// corpora, the withholding of pictures that lost a reference, and the
// results it reports to the back channel.
#include "media/video_coding/codecs/h264/avc_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

// Stands in for the back channel: the override records each result as a pair of key flag and error
// code in place of the base class's own handling.
class ResultRecorder : public BcManager {
 public:
  ResultRecorder() : BcManager(9) {}
  void OnDecodingResult(bool key, int error) override { results.push_back({key, error}); }
  std::vector<std::pair<bool, int>> results;
};

// Stores each picture as packed I420, so it can be compared byte for byte with ffmpeg's raw
// output. width and height hold the size of the latest picture only.
class PictureRecorder : public DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t uid, I420VideoFrame& image) override {
    uids.push_back(uid);
    timestamps.push_back(image.timestamp());
    pictures.push_back(vp8test::Packed(image));
    width = image.width();
    height = image.height();
    return 0;
  }
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> timestamps;
  std::vector<uint32_t> uids;
  int width = 0, height = 0;
};

// The size is only a starting value. The corpora test sets up with it for 320x240 and 642x362
// streams too, and expects pictures that match ffmpeg's.
VideoCodec H264Settings() {
  VideoCodec c;
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecH264;
  c.width = 640;
  c.height = 360;
  return c;
}

// The two recorders are declared before the decoder, so they are still alive while it is being
// destroyed.
class AvDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder_.RegisterBcManager(&results_);
    decoder_.RegisterDecodeCompleteCallback(&pictures_);
    decoder_.SetUid(42);
    const VideoCodec c = H264Settings();
    ASSERT_EQ(decoder_.InitDecode(&c, 1), 0);
  }
  // Takes the unit by non-const reference because EncodedImage wants a writable pointer; the tests
  // pass copies of the fixture's units. Without completeFrame the decoder would answer -4.
  int Decode(std::vector<uint8_t>& unit, uint32_t timestamp) {
    EncodedImage image(unit.data(), static_cast<uint32_t>(unit.size()),
                       static_cast<uint32_t>(unit.size()));
    image.completeFrame = true;
    image.timeStamp = timestamp;
    return decoder_.Decode(image, false, nullptr, nullptr, 0);
  }

  ResultRecorder results_;
  PictureRecorder pictures_;
  AVDecoder decoder_;
};

// ffmpeg's pictures of a stream in the decoder's own sample format (full
// range stays full range), packed I420 in output order.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, int w, int h) {
  // Passthrough stops ffmpeg from repeating or dropping pictures to hold a constant rate, which
  // would upset the comparison by index.
  const std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -i '" + path +
                          "' -vsync passthrough -f rawvideo -";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::vector<std::vector<uint8_t>> out;
  if (pipe == nullptr) return out;
  // Chroma sides round up. For 642x362 that is 232404 luma bytes plus 2 x 321 x 181 = 116202
  // chroma bytes, 348606 in all. A wrong size would shift every picture after the first.
  const size_t size = static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
  std::vector<uint8_t> pic(size);
  while (std::fread(pic.data(), 1, size, pipe) == size) out.push_back(pic);
  pclose(pipe);
  return out;
}

TEST_F(AvDecoderTest, ByteEqualToFfmpegOnTheCorpora) {
  struct Corpus {
    const char* name;
    int width, height;
  } corpora[] = {{"p_640x360", 640, 360}, {"p_642x362", 642, 362}, {"keyint8", 320, 240},
                 {"b_pyramid", 320, 240}, {"b_nonref", 320, 240}, {"cqm_custom", 320, 240},
                 {"hrd", 320, 240},       {"vui", 320, 240}};
  for (const Corpus& c : corpora) {
    SCOPED_TRACE(c.name);
    const std::string path = h264test::FixturePath(std::string(c.name) + ".h264");
    const auto units = h264test::SplitAccessUnits(h264test::ReadFile(path));
    ASSERT_FALSE(units.empty());
    pictures_.pictures.clear();
    const VideoCodec codec = H264Settings();
    // The same decoder is set up anew for each corpus, so this also checks that nothing of the
    // previous stream leaks into the next one.
    ASSERT_EQ(decoder_.InitDecode(&codec, 1), 0);
    for (const auto& u : units) {
      std::vector<uint8_t> bytes = u.bytes;
      Decode(bytes, 0);
    }
    // Pictures may still be waiting for their place in output order, as in the streams with B
    // pictures. Without the flush the last ones would be missing from the count.
    decoder_.FlushRemainmingFrames();
    ASSERT_GT(pictures_.pictures.size(), 0u);
    const int w = pictures_.width, h = pictures_.height;
    const auto reference = FfmpegPictures(path, w, h);
    ASSERT_EQ(pictures_.pictures.size(), reference.size()) << w << "x" << h;
    for (size_t i = 0; i < reference.size(); ++i) {
      // Compares inside EXPECT_TRUE so that a mismatch reports the picture's index and not its
      // bytes.
      EXPECT_TRUE(pictures_.pictures[i] == reference[i]) << "picture " << i;
    }
  }
}

TEST_F(AvDecoderTest, ReportsIAndPResultsAndKeepsTimestampsAndUid) {
  const auto units =
      h264test::SplitAccessUnits(h264test::ReadFile(h264test::FixturePath("p_640x360.h264")));
  ASSERT_GE(units.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes = units[i].bytes;
    EXPECT_EQ(Decode(bytes, 3000u * (i + 1)), 0) << i;
  }
  ASSERT_EQ(results_.results.size(), 3u);
  EXPECT_EQ(results_.results[0], std::make_pair(true, 0));
  EXPECT_EQ(results_.results[1], std::make_pair(false, 0));
  EXPECT_EQ(results_.results[2], std::make_pair(false, 0));
  EXPECT_EQ(pictures_.timestamps, (std::vector<uint32_t>{3000, 6000, 9000}));
  EXPECT_EQ(pictures_.uids, (std::vector<uint32_t>{42, 42, 42}));
  EXPECT_FALSE(decoder_.GetIsHardware());
}

TEST_F(AvDecoderTest, APFrameAfterALostReferenceIsWithheld) {
  const auto units =
      h264test::SplitAccessUnits(h264test::ReadFile(h264test::FixturePath("p_640x360.h264")));
  ASSERT_GE(units.size(), 6u);
  std::vector<uint8_t> u0 = units[0].bytes, u1 = units[1].bytes, u3 = units[3].bytes;
  EXPECT_EQ(Decode(u0, 1), 0);
  EXPECT_EQ(Decode(u1, 2), 0);
  // Unit 2 never arrives: unit 3 references it.
  EXPECT_EQ(Decode(u3, 4), -1);
  EXPECT_EQ(pictures_.pictures.size(), 2u);
  ASSERT_EQ(results_.results.size(), 3u);
  // The loss shows in three places: the return code, no third picture, and this result, which lets
  // the back channel tell the sender.
  EXPECT_EQ(results_.results[2], std::make_pair(false, -1));
}

TEST_F(AvDecoderTest, BadCallsAndTheirCodes) {
  // A start code and an access unit delimiter (NAL type 9): well-formed data that holds no slice,
  // so it can never give a picture.
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x09, 0xF0};
  EncodedImage image(unit.data(), static_cast<uint32_t>(unit.size()),
                     static_cast<uint32_t>(unit.size()));
  // Not marked complete, empty, no buffer.
  EXPECT_EQ(decoder_.Decode(image, false, nullptr, nullptr, 0), -4);
  image.completeFrame = true;
  // Has a valid buffer but length 0, so the length alone must cause the refusal.
  EncodedImage empty(unit.data(), 0, 0);
  empty.completeFrame = true;
  EXPECT_EQ(decoder_.Decode(empty, false, nullptr, nullptr, 0), -4);
  EncodedImage none;
  EXPECT_EQ(decoder_.Decode(none, false, nullptr, nullptr, 0), -4);
  // Data before any picture: no picture yet is a failure to the back channel.
  EXPECT_EQ(decoder_.Decode(image, false, nullptr, nullptr, 0), -1);
  ASSERT_FALSE(results_.results.empty());
  EXPECT_EQ(results_.results.back(), std::make_pair(false, -1));
  // Released: -7; no callback: -7.
  EXPECT_EQ(decoder_.Release(), 0);
  EXPECT_EQ(decoder_.Decode(image, false, nullptr, nullptr, 0), -7);
  // A second decoder without a callback. Reset gives -7 before set-up and 0 after it, while Decode
  // still gives -7 because there is nowhere to deliver a picture.
  AVDecoder fresh;
  fresh.RegisterBcManager(&results_);
  EXPECT_EQ(fresh.Reset(), -7);
  EXPECT_EQ(fresh.InitDecode(nullptr, 1), -4);
  const VideoCodec c = H264Settings();
  EXPECT_EQ(fresh.InitDecode(&c, 1), 0);
  EXPECT_EQ(fresh.Decode(image, false, nullptr, nullptr, 0), -7);
  EXPECT_EQ(fresh.Reset(), 0);
  // The library functions refuse what they cannot take.
  AVCDecodeRecord record;
  EXPECT_EQ(AVCDecoder_DecodeOneFrame(nullptr, unit.data(), 6, &record), -1);
  EXPECT_EQ(AVCDecoder_Init(nullptr), 0);
}

TEST_F(AvDecoderTest, GarbageIsAFailureNotACrash) {
  std::vector<uint8_t> junk(4096);
  // A fixed seed makes the junk the same on each run, so a failure can be repeated. The top byte
  // is taken because the low bits of such a generator repeat after a short period.
  uint32_t x = 12345;
  for (auto& b : junk) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  // Puts a start code in front, so the decoder finds a NAL unit and has to parse the junk instead
  // of discarding it for want of one.
  junk[0] = junk[1] = junk[2] = 0;
  junk[3] = 1;
  EXPECT_EQ(Decode(junk, 1), -1);
  EXPECT_TRUE(pictures_.pictures.empty());
}

}  // namespace
}  // namespace KovraRTC
