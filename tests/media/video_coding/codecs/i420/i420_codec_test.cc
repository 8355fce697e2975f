#include "media/video_coding/codecs/i420/i420.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace KovraRTC {
namespace {

class CapturingEncodedCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*, uint32_t frame_number,
                  int stream_index) override {
    bytes.assign(image.buffer, image.buffer + image.length);
    type = image.frameType;
    this->frame_number = frame_number;
    stream = stream_index;
    return 0;
  }
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
  std::vector<uint8_t> bytes;
  VideoFrameType type = kDeltaFrame;
  uint32_t frame_number = 0;
  int stream = -1;
};

class CapturingDecodedCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t, I420VideoFrame& image) override {
    ++count;
    width = image.width();
    height = image.height();
    timestamp = image.timestamp();
    y.assign(image.buffer(kYPlane), image.buffer(kYPlane) + image.width());
    return 0;
  }
  int count = 0;
  int width = 0;
  int height = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> y;
};

void FillFrame(I420VideoFrame* frame, int width, int height, uint8_t seed) {
  const int half = (width + 1) / 2;
  ASSERT_EQ(0, frame->CreateEmptyFrame(width, height, width, half, half));
  for (int p = 0; p < 3; ++p) {
    PlaneType type = static_cast<PlaneType>(p);
    for (int i = 0; i < frame->allocated_size(type); ++i) frame->buffer(type)[i] = static_cast<uint8_t>(seed + i * (p + 1));
  }
}

VideoCodec Settings(int width, int height) {
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = kVideoCodecI420;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  return codec;
}

struct SizeCase {
  int width;
  int height;
  size_t bytes;
};

class I420SizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(I420SizeTest, EncodedSizeAndHeader) {
  const SizeCase& c = GetParam();
  I420Encoder encoder;
  CapturingEncodedCallback sink;
  VideoCodec settings = Settings(c.width, c.height);
  ASSERT_EQ(0, encoder.InitEncode(&settings, 1, 1200));
  ASSERT_EQ(0, encoder.RegisterEncodeCompleteCallback(&sink));
  I420VideoFrame frame;
  FillFrame(&frame, c.width, c.height, 3);
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  ASSERT_EQ(c.bytes, sink.bytes.size());
  EXPECT_EQ(0, sink.bytes[0]);
  EXPECT_EQ(c.width, sink.bytes[1]);
  EXPECT_EQ(0, sink.bytes[2]);
  EXPECT_EQ(c.height, sink.bytes[3]);
  EXPECT_EQ(kKeyFrame, sink.type);
  EXPECT_EQ(4294967295u, sink.frame_number);
  EXPECT_EQ(0, sink.stream);
}

INSTANTIATE_TEST_SUITE_P(Cases, I420SizeTest, ::testing::Values(SizeCase{2, 2, 10}, SizeCase{3, 3, 21}));

TEST(I420CodecTest, RoundTripAndBufferGrowth) {
  I420Encoder encoder;
  CapturingEncodedCallback sink;
  VideoCodec settings = Settings(320, 240);
  ASSERT_EQ(0, encoder.InitEncode(&settings, 1, 1200));
  encoder.RegisterEncodeCompleteCallback(&sink);
  I420VideoFrame frame;
  FillFrame(&frame, 640, 480, 9);
  frame.set_timestamp(4242);
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  EXPECT_EQ(460804u, encoder.buffer_size());

  I420Decoder decoder;
  CapturingDecodedCallback out;
  ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  decoder.RegisterDecodeCompleteCallback(&out);
  EncodedImage image(sink.bytes.data(), static_cast<uint32_t>(sink.bytes.size()),
                     static_cast<uint32_t>(sink.bytes.size()));
  image.completeFrame = true;
  image.timeStamp = 4242;
  ASSERT_EQ(0, decoder.Decode(image, false, nullptr, nullptr, 0));
  ASSERT_EQ(1, out.count);
  EXPECT_EQ(640, out.width);
  EXPECT_EQ(480, out.height);
  EXPECT_EQ(4242u, out.timestamp);
  EXPECT_EQ(std::vector<uint8_t>(frame.buffer(kYPlane), frame.buffer(kYPlane) + 640), out.y);
}

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> payload;
  bool complete;
  bool inited;
  bool callback;
  int32_t expected;
};

class I420DecodeErrorTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(I420DecodeErrorTest, RefusesWhatDoesNotFit) {
  const DecodeCase& c = GetParam();
  I420Decoder decoder;
  CapturingDecodedCallback out;
  VideoCodec settings = Settings(4, 4);
  if (c.inited) {
    ASSERT_EQ(0, decoder.InitDecode(&settings, 1));
  }
  if (c.callback) decoder.RegisterDecodeCompleteCallback(&out);
  std::vector<uint8_t> payload = c.payload;
  EncodedImage image(payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()),
                     static_cast<uint32_t>(payload.size()));
  image.completeFrame = c.complete;
  EXPECT_EQ(c.expected, decoder.Decode(image, false, nullptr, nullptr, 0));
  EXPECT_EQ(0, out.count);
}

std::vector<uint8_t> Header(int w, int h, size_t extra) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), static_cast<uint8_t>(h >> 8),
                            static_cast<uint8_t>(h)};
  p.resize(4 + extra, 0x80);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, I420DecodeErrorTest,
    ::testing::Values(DecodeCase{"claims_4x4_in_10_bytes", Header(4, 4, 6), true, true, true, -1},
                      DecodeCase{"largest_size_no_overflow", Header(65535, 65535, 60), true, true, true, -1},
                      DecodeCase{"zero_width", Header(0, 4, 30), true, true, true, -1},
                      DecodeCase{"three_bytes", {0, 2, 0}, true, true, true, -1},
                      DecodeCase{"null_buffer", {}, true, true, true, -4},
                      DecodeCase{"incomplete", Header(2, 2, 6), false, true, true, -4},
                      DecodeCase{"no_callback", Header(2, 2, 6), true, true, false, -7},
                      DecodeCase{"not_initialised", Header(2, 2, 6), true, false, true, -7}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(I420CodecTest, InitRefusesMissingOrEmptySettings) {
  I420Encoder encoder;
  I420Decoder decoder;
  VideoCodec zero = Settings(0, 240);
  EXPECT_EQ(-4, encoder.InitEncode(nullptr, 1, 1200));
  EXPECT_EQ(-4, encoder.InitEncode(&zero, 1, 1200));
  EXPECT_EQ(-4, decoder.InitDecode(&zero, 1));
  I420VideoFrame frame;
  FillFrame(&frame, 2, 2, 0);
  EXPECT_EQ(-7, encoder.Encode(frame, nullptr, nullptr));
  EXPECT_EQ(0, encoder.CodecConfigParameters(nullptr, 0));
  EXPECT_EQ(0, decoder.SetCodecConfigParameters(nullptr, 0));
}

}  // namespace
}  // namespace KovraRTC
