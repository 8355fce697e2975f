// Our RTP against independent tools: ffmpeg decodes what the RTP/RTCP
// module (packetizers and RTPSender) sends over loopback UDP, we depacketize what ffmpeg sends,
// and tshark's dissectors read our packets back from a dump turned pcap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"
#include "media/video_transport/rtp_rtcp/rtp_dump.h"
#include "media/video_transport/rtp_rtcp/rtp_header_parser.h"
#include "media/video_transport/rtp_rtcp/rtp_payload_registry.h"
#include "media/video_transport/rtp_rtcp/rtp_receiver.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "tests/fakes/recording_rtp_receiver_callbacks.h"
#include "tests/fakes/spawned_process.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_fixtures.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_test_dir.h"
#include "tests/media/video_transport/rtp_rtcp/support/udp_rtp_link.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace {

using kovra_test::AccessUnit;
using kovra_test::RtpFixture;

// Picks the fixture, the RTP payload type and the set of checks: kVp8 goes with v.ivf and type
// 100, kH264 with v.h264 and type 107. The same numbers are written in the SDP, in SendFixture and
// in both sender factories, so they have to change together.
enum class Codec { kVp8, kH264 };

// The command goes through the shell, so callers can quote paths and redirect stderr in it. Only
// stdout is collected. A pipe that can't be opened and a command that prints nothing both give an
// empty string, and the exit status is dropped, so callers have to check the amount of output
// themselves.
std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// The frame hashes of a framemd5 file, in order.
std::vector<std::string> FrameHashes(const std::string& text) {
  std::vector<std::string> hashes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The framemd5 header lines start with '#'; what remains is one line per frame.
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last column, so the search runs from the end: "0, 5, 5, 1, 345600, ab12"
    // leaves " ab12", and the erase below takes off the leading space.
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    hashes.push_back(hash);
  }
  return hashes;
}

// A file that doesn't exist yet reads as an empty string, not as an error. The polling loop in
// FfmpegPlaysWhatWeSend relies on that: until ffmpeg has created its output there are simply zero
// hashes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The two overloads give SendFixture one call that fits either sender type. RTPSender takes one
// more pointer than the module, between the fragmentation table and the video header, and it is
// passed as null here.
int32_t SendFrame(RTPSender* sender, FrameType type, int8_t pt, uint32_t timestamp, int64_t capture_ms,
                  const uint8_t* data, uint32_t size, const RTPFragmentationHeader* fragmentation,
                  const RTPVideoHeader* header, uint32_t frame_number) {
  return sender->SendOutgoingData(type, pt, timestamp, capture_ms, data, size, fragmentation, nullptr, header,
                                  frame_number, 0);
}

int32_t SendFrame(RtpRtcp* module, FrameType type, int8_t pt, uint32_t timestamp, int64_t capture_ms,
                  const uint8_t* data, uint32_t size, const RTPFragmentationHeader* fragmentation,
                  const RTPVideoHeader* header, uint32_t frame_number) {
  return module->SendOutgoingData(type, pt, timestamp, capture_ms, data, size, fragmentation, header, frame_number,
                                  0);
}

// Sends the fixture's 30 frames through our packetizers and RTPSender (or
// the RTP/RTCP module over it), RTP timestamps from first_timestamp on, 15
// frames per second.
template <typename Sender>
void SendFixture(Codec codec, Sender* sender, uint32_t first_timestamp = 0) {
  // This is a global, so the value stays set for whatever runs later in the process. The ASSERTs
  // below return from this function only: after a failure the calling test goes on with the
  // failure recorded.
  g_tv_fec = false;  // the standard RTP mode
  RTPVideoHeader header = {};
  uint32_t timestamp = first_timestamp;
  if (codec == Codec::kVp8) {
    const auto frames = kovra_test::ReadIvfFrames(RtpFixture("v.ivf"));
    // The count is fixed because callers build on it: the second pass in FfmpegPlaysWhatWeSend
    // starts at 30 * 6000, and that test compares exactly 30 hashes.
    ASSERT_EQ(30u, frames.size());
    header.codec = kRtpVideoVp8;
    header.codecHeader.VP8.InitRTPVideoHeaderVP8();
    for (size_t i = 0; i < frames.size(); ++i) {
      // Picture ids continue across passes, because they are derived from the starting timestamp.
      // A first pass ends at id 29; a pass starting at 180000 begins at 180000 / 6000 + 0 = 30.
      // The mask keeps the id within the 15 bits that the long form of the VP8 picture id has.
      header.codecHeader.VP8.pictureId = static_cast<int16_t>((first_timestamp / 6000 + i) & 0x7FFF);
      // Only the first frame of a pass is marked as key, so a repeated pass gives the decoder a
      // new starting point. Capture times advance 66 ms per frame, close to 1000 / 15, and start
      // at 0 again with each pass, as the frame numbers do.
      ASSERT_EQ(0, SendFrame(sender, i == 0 ? kVideoFrameKey : kVideoFrameDelta, 100, timestamp,
                             static_cast<int64_t>(i) * 66, frames[i].data(), static_cast<uint32_t>(frames[i].size()),
                             nullptr, &header, static_cast<uint32_t>(i)));
      // 90000 ticks per second / 15 frames per second = 6000 ticks per frame.
      timestamp += 6000;
    }
    return;
  }
  const auto units = kovra_test::ReadH264AccessUnits(RtpFixture("v.h264"));
  ASSERT_EQ(30u, units.size());
  header.codec = kRtpVideoH264;
  for (size_t i = 0; i < units.size(); ++i) {
    std::vector<uint8_t> frame;
    RTPFragmentationHeader table;
    // The table has to be allocated for the number of NAL units before the loop writes its offsets
    // and lengths.
    table.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(units[i].size()));
    for (size_t n = 0; n < units[i].size(); ++n) {
      // The offset is the frame's size before this unit is appended, so the order of these three
      // statements matters. Units of 10, 4 and 500 bytes get offsets 0, 10 and 14. Nothing is put
      // between the units, so the table alone tells where each one begins.
      table.fragmentationOffset[n] = static_cast<uint32_t>(frame.size());
      table.fragmentationLength[n] = static_cast<uint32_t>(units[i][n].size());
      frame.insert(frame.end(), units[i][n].begin(), units[i][n].end());
    }
    ASSERT_EQ(0, SendFrame(sender, i == 0 ? kVideoFrameKey : kVideoFrameDelta, 107, timestamp,
                           static_cast<int64_t>(i) * 66, frame.data(), static_cast<uint32_t>(frame.size()), &table,
                           &header, static_cast<uint32_t>(i)));
    timestamp += 6000;
  }
}

// Builds the bare RTPSender for the tshark test. The setup is checked with EXPECT because ASSERT
// can't be used in a function that returns a value. The transport is passed as a plain pointer:
// the caller keeps it and has to keep it alive for as long as the sender sends.
std::unique_ptr<RTPSender> MakeVideoSender(Transport* transport) {
  std::unique_ptr<RTPSender> sender(new RTPSender(1, false, Clock::GetRealTimeClock(), transport, nullptr, nullptr));
  EXPECT_EQ(0, sender->RegisterPayload("VP8", 100, 90000, 0, 0));
  EXPECT_EQ(0, sender->RegisterPayload("H264", 107, 90000, 0, 0));
  EXPECT_EQ(0, sender->NewH264PacketizerEnable(true));
  EXPECT_EQ(0, sender->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  // A start of 0 leaves the timestamps from SendFixture without an offset.
  sender->SetStartTimestamp(0, true);
  return sender;
}

// The module as the video engine sets it up in the standard RTP mode: the
// rotation element at id 4, both payloads, the new H.264 packetizer.
std::unique_ptr<RtpRtcp> MakeVideoModule(Transport* transport) {
  RtpRtcp::Configuration config;
  config.id = 0;
  config.outgoing_transport = transport;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  EXPECT_EQ(0, module->SetREMBStatus(false));
  EXPECT_EQ(0, module->RegisterSendRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  for (const auto& payload : {std::make_pair("H264", 107), std::make_pair("VP8", 100)}) {
    VideoCodec codec;
    // Only the name and the type are filled in below; clearing the struct first keeps the other
    // fields from reaching RegisterSendPayload as stack garbage.
    std::memset(&codec, 0, sizeof(codec));
    std::strcpy(codec.payloadName, payload.first);
    codec.payloadType = static_cast<uint8_t>(payload.second);
    EXPECT_EQ(0, module->RegisterSendPayload(codec));
  }
  EXPECT_EQ(0, module->NewH264PacketizerEnable(true));
  EXPECT_EQ(0, module->SetStartTimestamp(0));
  EXPECT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
  // Sending is switched on last, when the payloads, the extension, the start timestamp and the
  // RTCP mode are already in place.
  EXPECT_EQ(0, module->SetSendingStatus(true));
  return module;
}

// Each test runs once per codec, with a fixture object and a directory helper of its own for the
// SDP and hash files.
class RtpInteropTest : public ::testing::TestWithParam<Codec> {
 protected:
  kovra_test::RtpTestDir dir_;
};

// The same decoder runs twice, once on our RTP stream and once directly on the fixture file, and
// the hashes of the decoded frames have to match. A lost, reordered or damaged payload therefore
// shows up as a different or missing hash. The order is fixed: ffmpeg listens first, then we send,
// then we wait for its output.
TEST_P(RtpInteropTest, FfmpegPlaysWhatWeSend) {
  const Codec codec = GetParam();
  // RTP uses the returned port and RTCP the next one up; 0 means that no pair was found.
  const uint16_t port = kovra_test::FreeRtpPortPair();
  ASSERT_NE(0, port);
  const std::string sdp = dir_.File("in.sdp");
  {
    // The inner scope closes the stream, so the SDP is completely on disk before ffmpeg opens it.
    std::ofstream out(sdp);
    out << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=kovra\nc=IN IP4 127.0.0.1\nt=0 0\n";
    if (codec == Codec::kVp8) {
      out << "m=video " << port << " RTP/AVP 100\na=rtpmap:100 VP8/90000\n";
    } else {
      // Packetization mode 1 announces the non-interleaved mode, in which aggregates (STAP-A) and
      // fragments (FU-A) may occur beside single NAL units.
      out << "m=video " << port << " RTP/AVP 107\na=rtpmap:107 H264/90000\na=fmtp:107 packetization-mode=1\n";
    }
  }
  const std::string md5 = dir_.File("out.md5");
  kovra::fakes::spawned_process ffmpeg;
  // The whitelist is needed because an SDP read from a file makes ffmpeg open udp and rtp inputs
  // in turn. Flushing each packet lets the hashes appear in the file while ffmpeg is still
  // running, which the polling below depends on. The shorter analysis time, half a second, limits
  // how long probing holds the stream back.
  ASSERT_TRUE(ffmpeg.start({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                            "-protocol_whitelist", "file,udp,rtp", "-analyzeduration", "500000", "-threads", "1", "-i", sdp, "-flush_packets",
                            "1", "-f", "framemd5", "-y", md5}));
  // UDP has no handshake: packets sent before ffmpeg has bound its socket would be lost, and with
  // them the key frame that the rest of the stream needs.
  ASSERT_TRUE(kovra_test::WaitUdpPortBound(port, 15000)) << "ffmpeg did not bind " << port;
  // RTCP's port is bound last; then give its reading thread a moment.
  ASSERT_TRUE(kovra_test::WaitUdpPortBound(port + 1, 15000)) << "ffmpeg did not bind " << port + 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  kovra_test::UdpRtpTransport transport(port, 600);
  std::unique_ptr<RtpRtcp> sender = MakeVideoModule(&transport);
  SendFixture(codec, sender.get());
  // ffmpeg holds the stream's tail in its RTP and probing queues while the
  // stream goes on: the fixture once more (from its key frame) pushes the
  // first 30 frames through; only those are compared.
  SendFixture(codec, sender.get(), 30 * 6000);

  // Waits at most 400 rounds of 50 ms. Running out of time is not a failure in itself; the size
  // check on the hashes decides.
  for (int waited = 0; waited < 20000; waited += 50) {
    if (FrameHashes(ReadText(md5)).size() >= 30) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ffmpeg.stop();
  const std::string fixture = RtpFixture(codec == Codec::kVp8 ? "v.ivf" : "v.h264");
  // The reference uses the same output format and a single thread too, and "-" sends it to stdout,
  // where RunCapture picks it up.
  const std::vector<std::string> expected =
      FrameHashes(RunCapture("/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" + fixture +
                             "' -f framemd5 -"));
  // Catches a reference run that failed, which RunCapture would report only as empty text.
  ASSERT_EQ(30u, expected.size());
  // Read afresh after the stop, because lines may have been added since the last poll. The resize
  // below then drops the hashes that belong to the repeated pass.
  std::vector<std::string> got = FrameHashes(ReadText(md5));
  ASSERT_GE(got.size(), 30u);
  got.resize(30);
  EXPECT_EQ(expected, got);
}

// The packets are first captured to the end and only then run through parser, statistics and
// receiver on a simulated clock, so our processing can't slow the capture down. The payloads are
// then put together again and compared byte for byte with the fixture.
TEST_P(RtpInteropTest, WeReadWhatFfmpegSends) {
  const Codec codec = GetParam();
  const uint16_t port = kovra_test::FreeRtpPortPair();
  ASSERT_NE(0, port);
  const int rtp_fd = kovra_test::BindLoopbackUdp(port);
  // Never read from; it gives the RTCP reports ffmpeg sends to the next port a bound socket to
  // arrive at.
  const int rtcp_fd = kovra_test::BindLoopbackUdp(port + 1);
  ASSERT_GE(rtp_fd, 0);
  ASSERT_GE(rtcp_fd, 0);
  const int pt = codec == Codec::kVp8 ? 100 : 107;
  const std::string fixture = RtpFixture(codec == Codec::kVp8 ? "v.ivf" : "v.h264");
  // With -re ffmpeg sends at the pace of the media instead of in one burst, which could overflow
  // the socket's receive buffer.
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
  // A raw H.264 file has no container to carry timestamps, so the rate is given by hand. It is an
  // input option and has to stand before -i, hence the insertion at this point.
  if (codec == Codec::kH264) argv.insert(argv.end(), {"-framerate", "30"});
  // Copying instead of encoding keeps the fixture's bytes, without which the comparison at the end
  // could not be exact.
  argv.insert(argv.end(), {"-i", fixture, "-c", "copy", "-f", "rtp", "-payload_type", std::to_string(pt),
                           "rtp://127.0.0.1:" + std::to_string(port)});
  kovra::fakes::spawned_process ffmpeg;
  ASSERT_TRUE(ffmpeg.start(argv));
  // The lambda captures nothing and so converts to a plain function pointer; the process reaches
  // it through the void pointer.
  auto still_running = [](void* p) { return static_cast<kovra::fakes::spawned_process*>(p)->running(); };
  const auto packets = kovra_test::ReceiveUntilQuiet(rtp_fd, 1000, 25000, still_running, &ffmpeg);
  close(rtp_fd);
  close(rtcp_fd);
  ASSERT_FALSE(packets.empty());

  SimulatedClock clock(int64_t{1000} * 1000000);
  kovra_test::RecordingRtpData data;
  kovra_test::RecordingRtpFeedback feedback;
  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(false));
  std::unique_ptr<RtpReceiver> receiver(RtpReceiver::CreateVideoReceiver(0, &clock, &data, &feedback, &registry));
  ASSERT_EQ(0, receiver->RegisterReceivePayload(codec == Codec::kVp8 ? "VP8" : "H264", static_cast<int8_t>(pt),
                                                90000, 0, 0));
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  std::unique_ptr<ReceiveStatistics> statistics(ReceiveStatistics::Create(&clock));
  for (const auto& packet : packets) {
    RTPHeader header;
    ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
    // The clock rate is not part of an RTP header, so it is filled in before the statistics and
    // the receiver see the header.
    header.payload_type_frequency = 90000;
    StreamStatistician* st = statistics->GetStatistician(header.ssrc);
    // Asked before IncomingPacket records this packet, so that it is judged against its
    // predecessors. The first packet of an SSRC has no statistician yet and counts as in order.
    const bool in_order = st == nullptr || st->IsPacketInOrder(header.sequenceNumber);
    statistics->IncomingPacket(header, packet.size(), false);
    PayloadUnion specifics;
    ASSERT_TRUE(registry.GetPayloadSpecifics(header.payloadType, &specifics));
    // The last argument is the interop version. With 10 an H.264 payload is read as single units,
    // STAP-A or FU-A; with 1 the receiver would expect the generic one-byte header, as
    // H264ByInteropVersion shows.
    ASSERT_TRUE(receiver->IncomingRtpPacket(header, packet.data() + header.headerLength,
                                            static_cast<int>(packet.size() - header.headerLength), specifics,
                                            in_order, 0, 10));
    clock.AdvanceTimeMilliseconds(1);
  }
  ASSERT_EQ(1u, statistics->GetActiveStatisticians().size());
  StreamStatistician::Statistics stats;
  ASSERT_TRUE(statistics->GetActiveStatisticians().begin()->second->GetStatistics(&stats, true));
  // Loss is checked ahead of the contents, so a dropped packet is reported as such and not only as
  // a frame that differs.
  EXPECT_EQ(0u, stats.cumulative_lost);
  EXPECT_EQ(0, stats.fraction_lost);

  if (codec == Codec::kVp8) {
    // Per timestamp, the payloads behind the descriptors join to the frames.
    std::vector<uint32_t> order;
    // The map sorts by timestamp, while the frames are needed in order of arrival. The two differ
    // when the 32-bit timestamp wraps in mid-stream, so the order is kept in a vector of its own.
    std::map<uint32_t, std::vector<uint8_t>> frames;
    for (const auto& d : data.deliveries) {
      // The test for a new timestamp has to come before the operator[] below, which creates the
      // entry.
      if (frames.count(d.header.header.timestamp) == 0) order.push_back(d.header.header.timestamp);
      auto& f = frames[d.header.header.timestamp];
      f.insert(f.end(), d.payload.begin(), d.payload.end());
    }
    const auto expected = kovra_test::ReadIvfFrames(fixture);
    ASSERT_EQ(expected.size(), order.size());
    // Comparing inside EXPECT_TRUE makes a failure print the frame's index instead of both byte
    // arrays.
    for (size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(expected[i] == frames[order[i]]) << "frame " << i;
    EXPECT_EQ(640, data.deliveries[0].header.type.Video.width);
    EXPECT_EQ(360, data.deliveries[0].header.type.Video.height);
  } else {
    // NAL units in order: single units as they are, aggregates split,
    // fragments rejoined.
    std::vector<std::vector<uint8_t>> nalus;
    // Relies on the deliveries being in sending order: a fragment carries nothing here that names
    // its unit and is simply joined to the latest one.
    for (const auto& d : data.deliveries) {
      const auto& h264 = d.header.type.Video.codecHeader.H264;
      if (h264.packetization_type == kH264SingleNalu) {
        nalus.push_back(d.payload);
      } else if (h264.packetization_type == kH264StapA) {
        // The aggregate is delivered with its own header byte, so reading starts at 1. Each unit
        // follows a two-byte big-endian length: for 78 00 02 A B 00 01 C, pos 1 gives the unit A
        // B, pos 5 gives C, and pos 8 ends the loop.
        size_t pos = 1;
        while (pos + 2 <= d.payload.size()) {
          const size_t len = (d.payload[pos] << 8) | d.payload[pos + 1];
          nalus.emplace_back(d.payload.begin() + pos + 2, d.payload.begin() + pos + 2 + len);
          pos += 2 + len;
        }
      } else if (d.header.type.Video.isFirstPacket || nalus.empty()) {
        nalus.push_back(d.payload);  // FU-A start: the rebuilt unit begins
      } else {
        // Later fragments arrive without their FU headers, so their bytes go straight onto the
        // unit the start fragment opened.
        nalus.back().insert(nalus.back().end(), d.payload.begin(), d.payload.end());
      }
    }
    std::vector<std::vector<uint8_t>> expected;
    // Access units are flattened, because the list above holds NAL units without frame boundaries.
    for (const AccessUnit& unit : kovra_test::ReadH264AccessUnits(fixture))
      for (const auto& nalu : unit) expected.push_back(nalu);
    ASSERT_EQ(expected.size(), nalus.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(expected[i] == nalus[i]) << "NAL unit " << i;
    // A single entry also shows that the decoder was not set up again in mid-stream.
    EXPECT_TRUE(feedback.decoders.size() == 1 && feedback.decoders[0].name == "H264");
  }
}

// The lambda supplies the last part of the test names, giving
// Codecs/RtpInteropTest.FfmpegPlaysWhatWeSend/Vp8 instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Codecs, RtpInteropTest, ::testing::Values(Codec::kVp8, Codec::kH264),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                           return info.param == Codec::kVp8 ? "Vp8" : "H264";
                         });

// tshark's RTP, VP8 and H.264 dissectors read back what we sent: our dump,
// turned into a pcap by a test-only script.
TEST(RtpTsharkTest, DissectorsReadOurPackets) {
  kovra_test::RtpTestDir dir;
  std::unique_ptr<RtpDump> dump(RtpDump::CreateRtpDump());
  ASSERT_EQ(0, dump->Start("sent.rtp"));
  const uint16_t port = 5006;  // only a label in the pcap; nothing listens
  // The transport is given the dump and also keeps the packets in its sent list. The list is the
  // reference for what tshark reads from the dump, matched by position.
  kovra_test::UdpRtpTransport transport(kovra_test::FreeRtpPortPair(), 0, dump.get());
  std::unique_ptr<RTPSender> sender = MakeVideoSender(&transport);
  // This is the value that the extension check in the loop expects back as "01" under id 4.
  sender->SetCVO(1);
  SendFixture(Codec::kVp8, sender.get());
  // The two counts split the sent list by index: VP8 below vp8_packets, H.264 from there up to
  // media_packets, and padding after that.
  const size_t vp8_packets = transport.sent.size();
  SendFixture(Codec::kH264, sender.get());
  const size_t media_packets = transport.sent.size();
  // The 96 reported here is also the padding count that tshark has to show for the packets after
  // the media.
  ASSERT_EQ(96, sender->SendPadData(100, 1, 0, 100, kDontStore, false, false));
  // The dump has to be finished before the script reads it.
  dump->Stop();
  const std::string pcap = dir.File("sent.pcap");
  ASSERT_EQ(0, std::system((std::string("/usr/bin/python3 '") + KOVRA_SOURCE_DIR +
                            "/tests/media/video_transport/rtp_rtcp/rtpdump_to_pcap.py' '" +
                            dir.Dump("sent.rtp") + "' '" + pcap + "' " + std::to_string(port))
                               .c_str()));
  // Keeps a copy for inspection only if the variable is set. The target directory has to exist
  // already, because cp doesn't create it.
  if (getenv("KOVRA_KEEP_PCAP")) std::system(("cp '" + pcap + "' /tmp/fx37/keep.pcap").c_str());
  // The -d options tie the port and the dynamic payload types to dissectors, since neither has a
  // fixed meaning. The order of the -e options sets the column indexes used below, from f[0] for
  // the sequence number to f[13] for the NAL header; a new field belongs at the end. With
  // occurrence=f a field that occurs several times in a packet, as in an aggregate, still fills a
  // single column.
  const std::string fields = RunCapture(
      "/usr/bin/tshark -r '" + pcap + "' -d udp.port==" + std::to_string(port) +
      ",rtp -d rtp.pt==100,vp8 -d rtp.pt==107,h264 -T fields -E separator=/t -E occurrence=f "
      "-e rtp.seq -e rtp.timestamp -e rtp.ssrc -e rtp.marker -e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.data "
      "-e vp8.pld.s -e vp8.keyframe.width -e vp8.keyframe.height -e h264.nal_unit_type -e h264.start.bit "
      "-e h264.end.bit -e rtp.padding.count -e h264.nal_unit_hdr 2>/dev/null");
  std::istringstream in(fields);
  std::string line;
  size_t index = 0;
  size_t fu_packets = 0;
  bool saw_size = false;
  while (std::getline(in, line)) {
    // Stops before a surplus line could index past the end of the sent list.
    ASSERT_LT(index, transport.sent.size());
    std::vector<std::string> f;
    std::istringstream cols(line);
    std::string col;
    while (std::getline(cols, col, '\t')) f.push_back(col);
    // getline yields no column after a final tab, so a line whose last fields are empty comes out
    // short. Padding to 14 keeps each index below valid and makes missing fields empty strings.
    f.resize(14);
    const std::vector<uint8_t>& packet = transport.sent[index];
    RTPHeader h;
    ASSERT_TRUE(RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(h));
    EXPECT_EQ(std::to_string(h.sequenceNumber), f[0]) << index;
    EXPECT_EQ(std::to_string(h.timestamp), f[1]) << index;
    // tshark prints the SSRC in hex; base 16 accepts the 0x prefix.
    EXPECT_EQ(h.ssrc, std::stoul(f[2], nullptr, 16)) << index;
    // Flags may be printed as 1 or as True; both are read as "1".
    EXPECT_EQ(h.markerBit ? "1" : "0", f[3].substr(0, 1) == "T" ? std::string("1") : f[3]) << index;
    EXPECT_EQ("4", f[4]) << index;
    EXPECT_EQ("01", f[5].substr(0, 2)) << index;
    const uint8_t* payload = packet.data() + h.headerLength;
    if (index < vp8_packets) {
      // Bit 0x10 of the first descriptor byte is the S bit, set where a VP8 partition starts.
      EXPECT_EQ((payload[0] & 0x10) ? "1" : "0", f[6].substr(0, 1) == "T" ? "1" : f[6]) << index;
      // The size is filled in only for packets that hold a key frame's header. saw_size makes sure
      // after the loop that this branch ran at least once.
      if (!f[7].empty()) {
        EXPECT_EQ("640", f[7]);
        EXPECT_EQ("360", f[8]);
        saw_size = true;
      }
    } else if (index < media_packets) {
      // The packet's own type (24 STAP-A, 28 FU-A or the unit's), and for
      // FU-A the fragmented unit's type with its start and end bits.
      const int type = payload[0] & 0x1F;
      EXPECT_EQ(std::to_string(type), f[13]) << index;
      // The second byte of an FU-A is its FU header: 0x80 start, 0x40 end, and the unit's type in
      // the low five bits. 0x85, for example, is the start of a type 5 unit.
      if (type == 28) {
        EXPECT_EQ(std::to_string(payload[1] & 0x1F), f[9]) << index;
        EXPECT_EQ((payload[1] & 0x80) ? "1" : "0", f[10]) << index;
        EXPECT_EQ((payload[1] & 0x40) ? "1" : "0", f[11]) << index;
        ++fu_packets;
      }
    } else {
      EXPECT_EQ("96", f[12]) << index;
    }
    ++index;
  }
  // With no output from tshark the loop would not run at all and nothing in it would fail; the
  // equal count rules that out.
  EXPECT_EQ(transport.sent.size(), index);
  EXPECT_TRUE(saw_size);
  // Proves that the FU-A checks were really exercised, with more fragments than there are frames
  // in the pass.
  EXPECT_GT(fu_packets, 30u);
}

}  // namespace
}  // namespace KovraRTC
