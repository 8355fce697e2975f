// The I420 pass-through codec as an external codec on the standard RTP
// path: ffmpeg's testsrc2 pictures, cut into 1,200-byte packets, some lost
// or reordered; every frame that arrives whole comes out of the decode loop
// identical to its source, in order, and ffmpeg agrees (PSNR infinite).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

#include "media/video_coding/codecs/i420/i420.h"
#include "media/video_coding/receiver/video_receiver.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_processing/video_util.h"
#include "tests/fakes/clock_advancing_events.h"
#include "tests/media/video_coding/receiver/packet_helpers.h"

namespace KovraRTC {
namespace {

const int kWidth = 160;
const int kHeight = 120;
const int kFrames = 30;
// A full Y plane plus quarter-size U and V planes: 160 * 120 * 3 / 2 = 28,800 bytes. The ffmpeg
// commands below spell out 160x120 themselves, so a change of size has to be made there too.
const size_t kPictureBytes = kWidth * kHeight * 3 / 2;
const uint8_t kPayloadType = 124;
const size_t kMaxPacket = 1200;

std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  // The process id keeps test processes running at the same time from overwriting each other's
  // files.
  return std::string(dir ? dir : "/tmp") + "/kovra_i420_" + std::to_string(getpid()) + "_" + name;
}

// Reads the command's standard output to its end before closing the pipe, and returns true only
// for exit status 0. Callers append 2>&1 because ffmpeg writes its messages to standard error.
bool RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output->append(buf, n);
  return pclose(pipe) == 0;
}

class CollectingEncoded : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*, uint32_t,
                  int) override {
    // Copies the bytes, so the frames stay valid after the encoder reuses or frees its buffer.
    frames.emplace_back(image.buffer, image.buffer + image.length);
    return 0;
  }
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
  std::vector<std::vector<uint8_t>> frames;
};

class CollectingRenderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(uint32_t, I420VideoFrame& frame) override {
    std::vector<uint8_t> bytes(kPictureBytes);
    // Packs the three planes without row padding, the same layout as ffmpeg's raw output, so
    // pictures can be compared byte by byte.
    EXPECT_EQ(static_cast<int>(kPictureBytes), ExtractBuffer(frame, bytes.size(), bytes.data()));
    timestamps.push_back(frame.timestamp());
    pictures.push_back(bytes);
    return 0;
  }
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<uint8_t>> pictures;
};

TEST(I420PassThroughReceiveTest, CompleteFramesDecodeIdenticalToTheirSource) {
  const std::string source_path = TempPath("source.yuv");
  std::string out;
  ASSERT_TRUE(RunCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=15 -frames:v " +
                             std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + source_path + " 2>&1",
                         &out))
      << out;
  FILE* f = fopen(source_path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::vector<std::vector<uint8_t>> source(kFrames, std::vector<uint8_t>(kPictureBytes));
  for (auto& picture : source) ASSERT_EQ(kPictureBytes, fread(picture.data(), 1, kPictureBytes, f));
  fclose(f);

  // Encode every picture with the pass-through encoder.
  I420Encoder encoder;
  CollectingEncoded encoded;
  VideoCodec codec;
  // Zeroes the fields not set below. The same struct later registers the receive codec, so its
  // payload type must match the one put in the packet headers.
  memset(&codec, 0, sizeof(codec));
  codec.codecType = kVideoCodecI420;
  codec.payloadType = kPayloadType;
  codec.width = kWidth;
  codec.height = kHeight;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, kMaxPacket));
  encoder.RegisterEncodeCompleteCallback(&encoded);
  for (int n = 0; n < kFrames; ++n) {
    I420VideoFrame frame;
    const uint8_t* y = source[n].data();
    ASSERT_EQ(0, frame.CreateEmptyFrame(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2));
    ASSERT_EQ(0, ConvertToI420(kI420, y, 0, 0, kWidth, kHeight, kPictureBytes, kRotateNone, &frame));
    // At 15 frames a second the 90 kHz RTP clock moves 6000 ticks per frame. Frame 0 gets 6000 and
    // frame 29 gets 180000; the check after decoding inverts this formula to recover frame
    // numbers.
    frame.set_timestamp(static_cast<uint32_t>(6000 * n + 6000));
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  }
  ASSERT_EQ(static_cast<size_t>(kFrames), encoded.frames.size());

  SimulatedClock clock(50000000);
  ClockAdvancingEventFactory events(&clock);
  const bool saved_mode = g_tv_fec.load();
  g_tv_fec = false;
  // The decoder and the renderer outlive the receiver, which releases the
  // decoder.
  I420Decoder decoder;
  CollectingRenderer renderer;
  vcm::VideoReceiver receiver(77, &clock, &events);
  ASSERT_EQ(0, receiver.InitializeReceiver());
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  ASSERT_EQ(0, receiver.RegisterExternalDecoder(&decoder, kPayloadType, false));
  ASSERT_EQ(0, receiver.RegisterReceiveCallback(&renderer));

  // Scripted losses: a packet of frames 4 and 17; frame 9's packets come in
  // reverse order.
  const std::set<std::pair<int, int>> lost = {{4, 3}, {17, 0}};
  // Starts close to the 16-bit limit so that the run crosses the wrap. At 24 packets a frame,
  // frame 22 starts at 65528 and its ninth packet has number 0.
  uint16_t seq = 65000;
  std::set<uint32_t> expected;
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t>& bytes = encoded.frames[n];
    // Rounds up: 28,800 bytes make 24 packets, and one byte more would make 25.
    const int packets = static_cast<int>((bytes.size() + kMaxPacket - 1) / kMaxPacket);
    std::vector<int> order;
    // For frame 9 the last packet goes in first. Offset, sequence number and first/last flags all
    // derive from p, not from arrival order, so the receiver can put the frame back together.
    for (int p = 0; p < packets; ++p) order.push_back(n == 9 ? packets - 1 - p : p);
    bool whole = true;
    for (int p : order) {
      if (lost.count({n, p})) {
        whole = false;
        continue;
      }
      const size_t offset = static_cast<size_t>(p) * kMaxPacket;
      const size_t size = std::min(kMaxPacket, bytes.size() - offset);
      // Every frame is sent as a key frame, since each picture stands alone. A loss then costs
      // just the frame it hits, and frames 5 and 18 can be decoded without 4 and 17.
      KovraRtcVideoRTPHeader h = test::MakeHeader(static_cast<uint16_t>(seq + p), static_cast<uint32_t>(6000 * n + 6000),
                                                  p == 0, p == packets - 1, kVideoFrameKey);
      h.header.payloadType = kPayloadType;
      ASSERT_EQ(0, receiver.IncomingPacket(bytes.data() + offset, static_cast<uint32_t>(size), h, 0));
    }
    // Counts lost packets too, so the receiver sees a gap in the numbers where one was dropped.
    seq = static_cast<uint16_t>(seq + packets);
    if (whole) expected.insert(static_cast<uint32_t>(n));
    clock.AdvanceTimeMilliseconds(66);
    // The decoding thread's loop: decode whatever is due.
    while (receiver.Decode(10) != VCM_FRAME_NOT_READY) {
    }
  }
  // No more packets come. These calls, each with a wait of up to 100 ms, give frames still
  // buffered the chance to become due.
  for (int i = 0; i < 20; ++i) receiver.Decode(100);
  g_tv_fec = saved_mode;

  std::vector<uint32_t> decoded;
  for (uint32_t ts : renderer.timestamps) decoded.push_back((ts - 6000) / 6000);
  // The set iterates in ascending order, so a missing, repeated, extra or misplaced frame fails
  // here. 28 frames are expected: all but 4 and 17.
  EXPECT_EQ(std::vector<uint32_t>(expected.begin(), expected.end()), decoded);

  // Same bytes, and ffmpeg finds no difference either.
  const std::string decoded_path = TempPath("decoded.yuv");
  const std::string reference_path = TempPath("reference.yuv");
  FILE* d = fopen(decoded_path.c_str(), "wb");
  FILE* r = fopen(reference_path.c_str(), "wb");
  ASSERT_TRUE(d && r);
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(source[decoded[i]], renderer.pictures[i]) << "frame " << decoded[i];
    fwrite(renderer.pictures[i].data(), 1, kPictureBytes, d);
    // The reference holds only the source pictures that were decoded. Against the full source
    // file, ffmpeg would pair decoded frame 5 with source frame 4 and each later one wrongly as
    // well.
    fwrite(source[decoded[i]].data(), 1, kPictureBytes, r);
  }
  // Closing flushes both files before ffmpeg opens them.
  fclose(d);
  fclose(r);
  std::string psnr;
  // Raw video has no header, so format and size must be given before each input.
  const std::string raw = " -f rawvideo -pix_fmt yuv420p -s 160x120 -i ";
  // Runs without the "-loglevel error" used above, because the PSNR summary is printed at info
  // level and would be suppressed. The average is "inf" only when the mean squared error is zero.
  ASSERT_TRUE(RunCommand("ffmpeg -hide_banner -nostats" + raw + decoded_path + raw + reference_path +
                             " -lavfi psnr -f null - 2>&1",
                         &psnr))
      << psnr;
  EXPECT_NE(std::string::npos, psnr.find("average:inf")) << psnr;
  remove(source_path.c_str());
  remove(decoded_path.c_str());
  remove(reference_path.c_str());
}

}  // namespace
}  // namespace KovraRTC
