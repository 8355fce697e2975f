// The receive side over the real decoders the factories make, checked
// against ffmpeg's decodes of the same streams: VP8 packets of the libvpx
// stream in the standard RTP mode (reordered within and across frames, a
// retransmitted packet caught up by the dual decoder), and the x264 stream
// in the private mode with a frame lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/receiver/video_receiver.h"
#include "media/video_coding/video_coding_globals.h"
#include "tests/fakes/clock_advancing_events.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"
#include "tests/media/video_coding/receiver/packet_helpers.h"
#include "tests/media/video_coding/receiver/receive_test_support.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace {

const uint32_t kUid = 515;
const uint8_t kVp8PayloadType = 100;
const uint8_t kH264PayloadType = 107;
const int kWidth = 640;
const int kHeight = 360;

std::string Fixture(const char* name) { return std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/video_receive/" + name; }

// The frames of an IVF file.
std::vector<std::vector<uint8_t>> IvfFrames(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  if (file.size() < 32 || std::memcmp(file.data(), "DKIF", 4) != 0) return frames;
  size_t offset = file[6] | (file[7] << 8);
  while (offset + 12 <= file.size()) {
    const size_t size = file[offset] | (file[offset + 1] << 8) | (file[offset + 2] << 16) |
                        (static_cast<size_t>(file[offset + 3]) << 24);
    offset += 12;
    if (offset + size > file.size()) break;
    frames.emplace_back(file.begin() + offset, file.begin() + offset + size);
    offset += size;
  }
  return frames;
}

class PictureRecorder : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(uint32_t uid, I420VideoFrame& frame) override {
    uids.push_back(uid);
    timestamps.push_back(frame.timestamp());
    pictures.push_back(vp8test::Packed(frame));
    return 0;
  }
  std::vector<uint32_t> uids;
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<uint8_t>> pictures;
};

int SendIntra(uint32_t uid) { return BcManager::Instance()->SendBcIntraMessage(uid); }

class ReceiveStreamsTest : public ::testing::Test {
 protected:
  ReceiveStreamsTest() : clock_(70000000), events_(&clock_), sender_(&clock_) {
    saved_packet_mode_ = g_tv_fec.load();
    saved_app_mode_ = gApplicationMode.load();
    gApplicationMode = 0;
    BcManager::SetSender(&sender_);
    SetIntraRequestSender(&SendIntra);
    InstallVideoCodecFactories();
  }
  ~ReceiveStreamsTest() override {
    g_tv_fec = saved_packet_mode_;
    gApplicationMode = saved_app_mode_;
    BcManager::SetSender(nullptr);
    SetIntraRequestSender(nullptr);
    UninstallVideoCodecFactories();
  }
  static VideoCodec Codec(VideoCodecType type, uint8_t payload_type) {
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    codec.codecType = type;
    codec.payloadType = payload_type;
    codec.width = kWidth;
    codec.height = kHeight;
    codec.maxFramerate = 15;
    return codec;
  }

  SimulatedClock clock_;
  ClockAdvancingEventFactory events_;
  test::RecordingBcSender sender_;
  bool saved_packet_mode_;
  int saved_app_mode_;
};

// One VP8 RTP packet of frame n (its payload a piece of the frame).
struct Vp8Packet {
  uint32_t frame;
  uint16_t seq;
  bool first;
  bool last;
  bool key;
  std::vector<uint8_t> bytes;
};

std::vector<std::vector<Vp8Packet>> Packetize(const std::vector<std::vector<uint8_t>>& frames, size_t max_bytes,
                                              uint16_t first_seq) {
  std::vector<std::vector<Vp8Packet>> out;
  uint16_t seq = first_seq;
  for (size_t n = 0; n < frames.size(); ++n) {
    std::vector<Vp8Packet> packets;
    const bool key = (frames[n][0] & 1) == 0;
    for (size_t at = 0; at < frames[n].size(); at += max_bytes) {
      const size_t end = std::min(frames[n].size(), at + max_bytes);
      packets.push_back({static_cast<uint32_t>(n), seq++, at == 0, end == frames[n].size(), key,
                         std::vector<uint8_t>(frames[n].begin() + at, frames[n].begin() + end)});
    }
    out.push_back(packets);
  }
  return out;
}

int32_t Insert(vcm::VideoReceiver* receiver, const Vp8Packet& p) {
  KovraRtcVideoRTPHeader h = test::MakeHeader(p.seq, 6000 * p.frame + 6000, p.first, p.last,
                                              p.key ? kVideoFrameKey : kVideoFrameDelta, kRtpVideoVp8);
  h.header.payloadType = kVp8PayloadType;
  h.video.width = kWidth;
  h.video.height = kHeight;
  h.video.codecHeader.VP8.pictureId = static_cast<int16_t>(p.frame + 100);
  h.video.codecHeader.VP8.beginningOfPartition = p.first;
  h.video.codecHeader.VP8.partitionId = 0;
  return receiver->IncomingPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), h, 0);
}

// Every frame comes, some with their packets reversed, some after the frame
// that follows them; whole frames also arrive late. Each is decoded once it
// and its predecessors are complete, in order, and each picture equals
// ffmpeg's decode of the IVF file (with the decoder's post-processing off;
// the product's decoder with it on stays within a small distance).
struct Vp8Case {
  const char* name;
  bool postprocessing;  // the factory's decoder; else an external plain one
};

class Vp8StandardPathTest : public ReceiveStreamsTest, public ::testing::WithParamInterface<Vp8Case> {};

TEST_P(Vp8StandardPathTest, ReorderedPacketsDecodeLikeFfmpeg) {
  g_tv_fec = false;
  const std::vector<std::vector<uint8_t>> frames = IvfFrames(test::ReadFile(Fixture("testsrc2_640x360.ivf")));
  ASSERT_EQ(30u, frames.size());
  const std::vector<std::vector<uint8_t>> reference = vp8test::FfmpegDecode(Fixture("testsrc2_640x360.ivf"), kWidth, kHeight);
  ASSERT_EQ(30u, reference.size());

  // The external decoder outlives the receiver, which releases it.
  VP8DecoderImpl plain;
  plain.SetPostProcessing(false);
  vcm::VideoReceiver receiver(kUid, &clock_, &events_);
  PictureRecorder pictures;
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec = Codec(kVideoCodecVP8, kVp8PayloadType);
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  if (!GetParam().postprocessing) {
    ASSERT_EQ(0, receiver.RegisterExternalDecoder(&plain, kVp8PayloadType, true));
  }
  ASSERT_EQ(0, receiver.RegisterReceiveCallback(&pictures));

  // 500-byte packets across the sequence-number wrap.
  const std::vector<std::vector<Vp8Packet>> packets = Packetize(frames, 500, 65500);
  std::vector<Vp8Packet> order;
  for (size_t n = 0; n < packets.size(); ++n) {
    std::vector<Vp8Packet> f = packets[n];
    if (n % 3 == 1) std::reverse(f.begin(), f.end());            // within a frame
    if (n % 4 == 0 && f.size() > 2) std::swap(f[0], f[f.size() - 2]);
    order.insert(order.end(), f.begin(), f.end());
  }
  // Frames 5, 12 and 21 come after the frame that follows them; frame 17
  // loses its place to the whole of frames 18 and 19.
  auto move_frame_after = [&order](uint32_t frame, uint32_t after) {
    std::vector<Vp8Packet> moved;
    std::vector<Vp8Packet> rest;
    for (const Vp8Packet& p : order) (p.frame == frame ? moved : rest).push_back(p);
    size_t at = rest.size();
    for (size_t i = 0; i < rest.size(); ++i)
      if (rest[i].frame == after) at = i + 1;
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
    order = rest;
  };
  move_frame_after(5, 6);
  move_frame_after(12, 13);
  move_frame_after(21, 22);
  move_frame_after(17, 19);

  uint32_t last_frame = 0;
  for (const Vp8Packet& p : order) {
    ASSERT_GE(Insert(&receiver, p), 0) << "frame " << p.frame << " seq " << p.seq;
    if (p.frame > last_frame) {
      clock_.AdvanceTimeMilliseconds(66 * (p.frame - last_frame));
      last_frame = p.frame;
    }
    while (receiver.Decode(0) == 0) {
    }
  }
  for (int i = 0; i < 10; ++i) {
    clock_.AdvanceTimeMilliseconds(66);
    receiver.Decode(0);
  }

  ASSERT_EQ(30u, pictures.pictures.size());
  double min_psnr = 1000;
  for (uint32_t n = 0; n < 30; ++n) {
    EXPECT_EQ(6000 * n + 6000, pictures.timestamps[n]);
    EXPECT_EQ(kUid, pictures.uids[n]);
    if (!GetParam().postprocessing) {
      EXPECT_TRUE(pictures.pictures[n] == reference[n]) << "picture " << n;
    } else {
      min_psnr = std::min(min_psnr, vp8test::Psnr(pictures.pictures[n], reference[n], kWidth, kHeight));
    }
  }
  if (GetParam().postprocessing) {
    EXPECT_GT(min_psnr, 40.0);
    RecordProperty("min_psnr_to_ffmpeg_db", std::to_string(min_psnr));
  }
  EXPECT_TRUE(sender_.datagrams.empty());  // no key-frame request
}

INSTANTIATE_TEST_SUITE_P(Decoders, Vp8StandardPathTest,
                         ::testing::Values(Vp8Case{"plain_external", false}, Vp8Case{"factory_made", true}),
                         [](const ::testing::TestParamInfo<Vp8Case>& info) { return std::string(info.param.name); });

// The dual decoder: frame 3 loses its last packet; the primary decoder
// decodes it incomplete (decode-error mode with errors), while the dual
// receiver, given a copy of the decoder from before frame 3, waits for the
// retransmission, decodes frames 3 and 4 whole and, having caught up with
// the primary, hands its decoder over: from frame 5 on the pictures equal
// ffmpeg's decode. Without the dual decoder the damage of frame 3 stays in
// the following pictures. The stream comes from our encoder in its
// error-resilient setting (a decoder copy carries the reference pictures,
// not the entropy state a non-resilient stream keeps across frames).
TEST_F(ReceiveStreamsTest, DualDecoderRepairsTheStreamAfterARetransmission) {
  g_tv_fec = false;
  const int kFrames = 9;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> reference;
  {
    VideoCodec settings = vp8test::Vp8Settings(kWidth, kHeight, 600, 0, 15);
    std::unique_ptr<VideoEncoder> encoder(CreateVideoEncoder(kVideoCodecVP8, false));
    ASSERT_NE(nullptr, encoder);
    vp8test::EncodedRecorder encoded;
    ASSERT_EQ(0, encoder->InitEncode(&settings, 1, 1200));
    encoder->RegisterEncodeCompleteCallback(&encoded);
    vp8test::FramePipe source("-f lavfi -i testsrc2=size=640x360:rate=15", kWidth, kHeight, kFrames);
    std::vector<uint8_t> packed;
    I420VideoFrame frame;
    for (int i = 0; source.Next(&packed); ++i) {
      vp8test::ToFrame(packed, kWidth, kHeight, 6000 * i + 6000, &frame);
      ASSERT_EQ(0, encoder->Encode(frame, nullptr, nullptr));
    }
    ASSERT_EQ(static_cast<size_t>(kFrames), encoded.frames.size());
    std::vector<const vp8test::EncodedFrame*> all;
    for (const auto& f : encoded.frames) {
      frames.push_back(f.data);
      all.push_back(&f);
    }
    const std::string dir = vp8test::TempDir();
    ASSERT_TRUE(vp8test::WriteIvf(dir + "/dual.ivf", kWidth, kHeight, all));
    reference = vp8test::FfmpegDecode(dir + "/dual.ivf", kWidth, kHeight);
    vp8test::RemoveDir(dir);
  }
  ASSERT_EQ(static_cast<size_t>(kFrames), reference.size());
  const std::vector<std::vector<Vp8Packet>> packets = Packetize(frames, 500, 1000);
  ASSERT_GE(packets[3].size(), 2u);

  for (bool dual : {true, false}) {
    SCOPED_TRACE(dual ? "dual decoder" : "no dual decoder");
    VP8DecoderImpl plain;  // outlives the receiver, which releases it
    plain.SetPostProcessing(false);
    vcm::VideoReceiver receiver(kUid, &clock_, &events_);
    PictureRecorder pictures;
    ASSERT_EQ(0, receiver.InitializeReceiver());
    VideoCodec codec = Codec(kVideoCodecVP8, kVp8PayloadType);
    ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
    ASSERT_EQ(0, receiver.RegisterExternalDecoder(&plain, kVp8PayloadType, true));
    ASSERT_EQ(0, receiver.RegisterReceiveCallback(&pictures));
    if (dual) {
      ASSERT_EQ(0, receiver.SetVideoProtection(kProtectionDualDecoder, true));
    } else {
      receiver.SetDecodeErrorMode(kWithErrors);
    }
    EXPECT_EQ(0, receiver.DecodeDualFrame(0));  // not receiving yet

    const Vp8Packet& lost = packets[3].back();
    int dual_decoded = 0;
    for (uint32_t n = 0; n < static_cast<uint32_t>(kFrames); ++n) {
      for (const Vp8Packet& p : packets[n]) {
        if (p.frame == 3 && p.seq == lost.seq) continue;
        ASSERT_GE(Insert(&receiver, p), 0);
      }
      if (n == 5) {
        // The retransmission arrives after the primary went on without it.
        ASSERT_GE(Insert(&receiver, lost), 0);
        for (int i = 0; i < 3; ++i) {
          const int32_t r = receiver.DecodeDualFrame(0);
          ASSERT_GE(r, 0);
          dual_decoded += r;
        }
      }
      clock_.AdvanceTimeMilliseconds(66);
      if (n >= 4) {
        // Frame 3 is taken incomplete once frame 4 is there.
        while (receiver.Decode(0) == 0) {
        }
      } else if (n < 3) {
        ASSERT_EQ(0, receiver.Decode(0));
      }
    }
    for (int i = 0; i < 5; ++i) receiver.Decode(0);

    ASSERT_GE(pictures.pictures.size(), 7u);
    // Frames 0..2 are intact either way.
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(pictures.pictures[i] == reference[i]) << i;
    // The pictures after the catch-up, by timestamp.
    bool after_equal = true;
    size_t after = 0;
    for (size_t i = 0; i < pictures.pictures.size(); ++i) {
      const uint32_t n = (pictures.timestamps[i] - 6000) / 6000;
      if (n < 5) continue;
      ++after;
      if (pictures.pictures[i] != reference[n]) after_equal = false;
    }
    EXPECT_EQ(static_cast<size_t>(kFrames - 5), after);
    if (dual) {
      EXPECT_EQ(2, dual_decoded);  // frames 3 and 4; then caught up
      EXPECT_TRUE(after_equal);
    } else {
      EXPECT_EQ(0, dual_decoded);
      EXPECT_FALSE(after_equal);
    }
  }
}

// The private mode with the x264 stream and the factory's AVDecoder: frame
// 20 is lost; the pictures before it and from the next IDR on equal
// ffmpeg's decode of the whole stream; none comes between.
TEST_F(ReceiveStreamsTest, PrivateH264PicturesEqualFfmpegAroundALoss) {
  g_tv_fec = true;
  const std::string path = Fixture("testsrc2_640x360_baseline.h264");
  const std::vector<std::vector<uint8_t>> units = test::SplitAccessUnits(test::ReadFile(path));
  ASSERT_EQ(45u, units.size());
  std::vector<std::vector<uint8_t>> reference;
  {
    vp8test::FramePipe pipe("-i " + path + " -vsync passthrough", kWidth, kHeight, 100000);
    std::vector<uint8_t> pic;
    while (pipe.Next(&pic)) reference.push_back(pic);
  }
  ASSERT_EQ(45u, reference.size());

  vcm::VideoReceiver receiver(kUid, &clock_, &events_);
  PictureRecorder pictures;
  test::RecordingListener listener;
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec = Codec(kVideoCodecH264, kH264PayloadType);
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  ASSERT_EQ(0, receiver.RegisterReceiveCallback(&pictures));
  receiver.SetListener(&listener);
  std::vector<uint32_t> refused;
  for (size_t n = 0; n < units.size(); ++n) {
    if (n != 20) {
      KovraRtcVideoRTPHeader h = test::MakeHeader(0, static_cast<uint32_t>(6000 * n + 6000), true, false,
                                                  kVideoFrameDelta, kRtpVideoH264);
      h.header.payloadType = kH264PayloadType;
      h.video.width = kWidth;
      h.video.height = kHeight;
      h.video.codecHeader.H264.frame_num = static_cast<uint32_t>(n);
      if (receiver.IncomingPacket(units[n].data(), static_cast<uint32_t>(units[n].size()), h, 0) != 0)
        refused.push_back(static_cast<uint32_t>(n));
    }
    clock_.AdvanceTimeMilliseconds(66);
  }
  std::vector<uint32_t> expected_refused;
  for (uint32_t n = 21; n < 30; ++n) expected_refused.push_back(n);
  EXPECT_EQ(expected_refused, refused);
  EXPECT_EQ(9, listener.parser_drops);

  ASSERT_EQ(35u, pictures.pictures.size());
  for (size_t i = 0; i < pictures.pictures.size(); ++i) {
    const uint32_t n = (pictures.timestamps[i] - 6000) / 6000;
    EXPECT_TRUE(n < 20 || n >= 30) << n;
    EXPECT_TRUE(pictures.pictures[i] == reference[n]) << "picture of frame " << n;
  }
  // One key-frame request 301 ms after the first refused frame (the marker
  // bit is clear), then again each 301 ms while frames keep failing.
  ASSERT_FALSE(sender_.datagrams.empty());
  EXPECT_EQ(kUid, sender_.users[0]);
}

// The NAL units of an Annex B access unit, start codes left out.
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& unit) {
  std::vector<size_t> starts;  // first byte after each start code
  for (size_t i = 0; i + 3 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> nals;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : unit.size();
    while (end > starts[k] && unit[end - 1] == 0) --end;  // the zero of a four-byte start code
    nals.emplace_back(unit.begin() + starts[k], unit.begin() + end);
  }
  return nals;
}

// One H.264 packet of an access unit as the RTP receiver hands it to the
// coding module.
struct H264Packet {
  uint16_t seq;
  bool first;
  bool marker;
  bool key;
  uint8_t packetization;
  std::vector<uint8_t> bytes;
};

// Web interop (10): a whole NAL unit per packet, or the pieces of a
// fragmented one (the first piece starts with the unit's header).
std::vector<H264Packet> NalPackets(const std::vector<uint8_t>& unit, size_t max_bytes, uint16_t* seq) {
  std::vector<H264Packet> out;
  for (const std::vector<uint8_t>& nal : NalUnits(unit)) {
    const uint8_t type = nal[0] & 0x1F;
    if (nal.size() <= max_bytes) {
      const bool key_unit = type == 5 || type == 6 || type == 7 || type == 8;
      out.push_back({(*seq)++, true, false, key_unit, kH264SingleNalu, nal});
      continue;
    }
    for (size_t at = 0; at < nal.size(); at += max_bytes) {
      const size_t end = std::min(nal.size(), at + max_bytes);
      out.push_back({(*seq)++, at == 0, false, type == 5, kH264FuA,
                     std::vector<uint8_t>(nal.begin() + at, nal.begin() + end)});
    }
  }
  if (!out.empty()) out.back().marker = true;
  return out;
}

// The system's own format (interop 1): the access unit, start codes and
// all, cut into equal pieces; the generic header's flags are the frame's.
std::vector<H264Packet> GenericPackets(const std::vector<uint8_t>& unit, size_t max_bytes, bool key, uint16_t* seq) {
  std::vector<H264Packet> out;
  const size_t count = (unit.size() + max_bytes - 1) / max_bytes;
  const size_t per = (unit.size() + count - 1) / count;
  for (size_t at = 0; at < unit.size(); at += per) {
    const size_t end = std::min(unit.size(), at + per);
    out.push_back({(*seq)++, at == 0, end == unit.size(), key, kH264SingleNalu,
                   std::vector<uint8_t>(unit.begin() + at, unit.begin() + end)});
  }
  return out;
}

// A standard-RTP x264 stream, which carries no picture ids: 10 s at 30 fps
// with a key frame every 2 s (60 frames), its packets in order. Every
// picture comes out, equal to ffmpeg's decode, also in the last 0.67 s of
// each key interval, more than 1.33 s after its key frame. A frame lost
// whole there still stops the pictures until the next key frame: those
// after it would predict from a picture the decoder never had.
struct H264IntervalCase {
  const char* name;
  uint8_t interop;  // 10: NAL units (web interop), 1: the system's own format
  int lost_frame;   // -1: nothing lost
};

class H264KeyIntervalTest : public ReceiveStreamsTest, public ::testing::WithParamInterface<H264IntervalCase> {};

TEST_P(H264KeyIntervalTest, EveryFrameOfTheKeyIntervalIsShown) {
  g_tv_fec = false;
  const int kFrames = 300;
  const int kKeyInterval = 60;
  const int kW = 320;
  const int kH = 180;
  const std::string dir = vp8test::TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/interval.h264";
  ASSERT_EQ(0, std::system((vp8test::Ffmpeg() + "-y -f lavfi -i testsrc2=size=320x180:rate=30 -frames:v 300 "
                            "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -preset veryfast -crf 30 "
                            "-x264-params threads=1:aud=1:ref=1:bframes=0:keyint=60:min-keyint=60:scenecut=0 "
                            "-f h264 " + path)
                               .c_str()));
  const std::vector<std::vector<uint8_t>> units = test::SplitAccessUnits(test::ReadFile(path));
  std::vector<std::vector<uint8_t>> reference;
  {
    vp8test::FramePipe pipe("-i " + path + " -vsync passthrough", kW, kH, 100000);
    std::vector<uint8_t> pic;
    while (pipe.Next(&pic)) reference.push_back(pic);
  }
  vp8test::RemoveDir(dir);
  ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
  ASSERT_EQ(static_cast<size_t>(kFrames), reference.size());

  vcm::VideoReceiver receiver(kUid, &clock_, &events_);
  PictureRecorder pictures;
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec = Codec(kVideoCodecH264, kH264PayloadType);
  codec.width = kW;
  codec.height = kH;
  codec.maxFramerate = 30;
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  ASSERT_EQ(0, receiver.RegisterReceiveCallback(&pictures));

  const H264IntervalCase& c = GetParam();
  uint16_t seq = 65000;  // across the wrap
  for (int n = 0; n < kFrames; ++n) {
    const uint32_t timestamp = 3000u * static_cast<uint32_t>(n) + 3000u;
    const std::vector<H264Packet> packets = c.interop >= 10
                                                ? NalPackets(units[n], 1100, &seq)
                                                : GenericPackets(units[n], 1100, n % kKeyInterval == 0, &seq);
    if (n != c.lost_frame) {
      for (const H264Packet& p : packets) {
        KovraRtcVideoRTPHeader h = test::MakeHeader(p.seq, timestamp, p.first, p.marker,
                                                    p.key ? kVideoFrameKey : kVideoFrameDelta, kRtpVideoH264,
                                                    c.interop);
        h.header.payloadType = kH264PayloadType;
        h.video.codecHeader.H264.nalu_type = p.bytes[0] & 0x1F;
        h.video.codecHeader.H264.packetization_type = p.packetization;
        ASSERT_GE(receiver.IncomingPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), h, 0), 0)
            << "frame " << n << " seq " << p.seq;
      }
    }
    clock_.AdvanceTimeMilliseconds(33);
    while (receiver.Decode(0) == 0) {
    }
  }
  for (int i = 0; i < 10; ++i) {
    clock_.AdvanceTimeMilliseconds(33);
    receiver.Decode(0);
  }

  std::vector<int> expected;
  for (int n = 0; n < kFrames; ++n) {
    if (c.lost_frame >= 0 && n >= c.lost_frame && n / kKeyInterval == c.lost_frame / kKeyInterval) continue;
    expected.push_back(n);
  }
  std::vector<int> shown;
  for (uint32_t ts : pictures.timestamps) shown.push_back(static_cast<int>(ts / 3000u) - 1);
  EXPECT_EQ(expected.size(), shown.size()) << "pictures shown";
  ASSERT_EQ(expected, shown);
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_TRUE(pictures.pictures[i] == reference[shown[i]]) << "picture of frame " << shown[i];
}

INSTANTIATE_TEST_SUITE_P(Streams, H264KeyIntervalTest,
                         ::testing::Values(H264IntervalCase{"nal_units", 10, -1},
                                           H264IntervalCase{"own_format", 1, -1},
                                           H264IntervalCase{"nal_units_frame_lost_past_the_window", 10, 110},
                                           H264IntervalCase{"own_format_frame_lost_past_the_window", 1, 230}),
                         [](const ::testing::TestParamInfo<H264IntervalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace KovraRTC
