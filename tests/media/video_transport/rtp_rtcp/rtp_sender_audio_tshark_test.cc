// The audio RTP sender's packets read back by tshark's dissectors: telephone
// events (RFC 4733), RED with one redundant block (RFC 2198) and the
// client-to-mixer audio level element (one-byte header extension).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"
#include "tests/fakes/recording_rtp_transport.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_test_dir.h"
#include "tests/media/video_transport/rtp_rtcp/support/udp_pcap.h"

namespace KovraRTC {
namespace {

constexpr uint16_t kRtpSenderAudioTsharkPort = 5004;
constexpr int8_t kPcmuType = 0;
constexpr int8_t kOpusType = 111;
constexpr int8_t kCnType = 13;
constexpr int8_t kEventType = 101;
constexpr int8_t kRedType = 127;

using Rows = std::vector<std::vector<std::string>>;

// tshark over the packets as UDP datagrams to kRtpSenderAudioTsharkPort; one row per packet,
// fields tab-separated, repeated fields space-separated.
Rows Dissect(const kovra_test::RtpTestDir& dir, const std::vector<kovra_test::SentRtpPacket>& packets,
             const std::string& fields) {
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& p : packets) payloads.push_back(p.bytes);
  const std::string pcap = dir.File("audio.pcap");
  test::WriteUdpPcap(pcap, kRtpSenderAudioTsharkPort, payloads);
  int status = 0;
  const std::string text = test::RunCommand(
      "/usr/bin/tshark -r '" + pcap + "' -d udp.port==" + std::to_string(kRtpSenderAudioTsharkPort) + ",rtp -d rtp.pt==" +
          std::to_string(kEventType) + ",rtpevent -d rtp.pt==" + std::to_string(kRedType) +
          ",rtp_rfc2198 -T fields -E separator=/t -E occurrence=a -E aggregator=/s " + fields + " 2>/dev/null",
      &status);
  EXPECT_EQ(0, status);
  Rows rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::istringstream cs(line);
    std::string col;
    while (std::getline(cs, col, '\t')) cols.push_back(col);
    rows.push_back(cols);
  }
  return rows;
}

bool Flag(const std::string& s) { return s == "1" || s == "True"; }

class RecordingAudioFeedback : public RtpAudioFeedback {
 public:
  void OnPlayTelephoneEvent(int32_t, uint8_t event, uint16_t length_ms, uint8_t volume) override {
    events.push_back({event, length_ms, volume});
  }
  struct Event {
    uint8_t key;
    uint16_t length_ms;
    uint8_t volume;
  };
  std::vector<Event> events;
};

class RtpSenderAudioTsharkTest : public ::testing::Test {
 protected:
  RtpSenderAudioTsharkTest() : clock_(int64_t{1000} * 1000000), sender_(1, true, &clock_, &transport_, &feedback_, nullptr) {
    sender_.SetStartTimestamp(0, true);
    EXPECT_EQ(0, sender_.RegisterPayload("PCMU", kPcmuType, 8000, 1, 64000));
    EXPECT_EQ(0, sender_.RegisterPayload("opus", kOpusType, 48000, 2, 64000));
    EXPECT_EQ(0, sender_.RegisterPayload("CN", kCnType, 8000, 1, 0));
    EXPECT_EQ(0, sender_.RegisterPayload("telephone-event", kEventType, 8000, 1, 0));
  }

  int32_t SendPcmu(uint32_t ts, FrameType type = kAudioFrameSpeech) {
    std::vector<uint8_t> frame(160, 0xFF);
    return sender_.SendOutgoingData(type, kPcmuType, ts, 0, frame.data(), 160, nullptr, nullptr, nullptr, 0, 0);
  }

  // A two-block frame: primary of `primary` bytes (0x11...), redundant of
  // `redundant` bytes (0x22...).
  int32_t SendRed(uint32_t ts, uint32_t primary, uint32_t redundant) {
    std::vector<uint8_t> data(primary + redundant);
    std::memset(data.data(), 0x11, primary);
    std::memset(data.data() + primary, 0x22, redundant);
    RTPFragmentationHeader frag;
    frag.VerifyAndAllocateFragmentationHeader(2);
    frag.fragmentationOffset[0] = 0;
    frag.fragmentationLength[0] = primary;
    frag.fragmentationPlType[0] = kOpusType;
    frag.fragmentationOffset[1] = primary;
    frag.fragmentationLength[1] = redundant;
    frag.fragmentationPlType[1] = kOpusType;
    return sender_.SendOutgoingData(kAudioFrameSpeech, kOpusType, ts, 0, data.data(),
                                    static_cast<uint32_t>(data.size()), &frag, nullptr, nullptr, 0, 0);
  }

  kovra_test::RtpTestDir dir_;
  SimulatedClock clock_;
  kovra_test::RecordingRtpTransport transport_;
  RecordingAudioFeedback feedback_;
  RTPSender sender_;
};

TEST_F(RtpSenderAudioTsharkTest, TelephoneEventsAsTsharkReadsThem) {
  ASSERT_EQ(0, sender_.SendTelephoneEvent(5, 100, 10));
  ASSERT_EQ(0, sender_.SendTelephoneEvent(11, 100, 36));
  uint32_t ts = 8000;
  // First event: frames every 160 samples (20 ms) until its 800 samples end.
  for (int i = 0; i <= 5; ++i, ts += 160) {
    ASSERT_EQ(0, SendPcmu(ts));
    clock_.AdvanceTimeMilliseconds(20);
  }
  // Audio until more than 100 ms after the end, then the second event.
  for (int i = 0; i < 6; ++i, ts += 160) {
    ASSERT_EQ(0, SendPcmu(ts));
    clock_.AdvanceTimeMilliseconds(20);
  }
  for (int i = 0; i <= 5; ++i, ts += 160) {
    ASSERT_EQ(0, SendPcmu(ts));
    clock_.AdvanceTimeMilliseconds(20);
  }
  ASSERT_EQ(2u, feedback_.events.size());
  EXPECT_EQ(11, feedback_.events[1].key);
  EXPECT_EQ(36, feedback_.events[1].volume);

  const Rows rows = Dissect(dir_, transport_.packets,
                            "-e rtp.p_type -e rtp.marker -e rtp.timestamp -e rtpevent.event_id "
                            "-e rtpevent.end_of_event -e rtpevent.volume -e rtpevent.duration");
  ASSERT_EQ(transport_.packets.size(), rows.size());
  struct Expected {
    uint32_t timestamp;
    std::string key, volume;
  };
  // Both events: 4 running packets and 3 end packets each.
  std::vector<size_t> event_rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i][0] == std::to_string(kEventType)) event_rows.push_back(i);
  }
  ASSERT_EQ(14u, event_rows.size());
  const uint16_t durations[7] = {160, 320, 480, 640, 800, 800, 800};
  const Expected events[2] = {{8000, "5", "10"}, {8000 + 11 * 160, "11", "36"}};
  for (size_t e = 0; e < 2; ++e) {
    for (size_t k = 0; k < 7; ++k) {
      std::vector<std::string> f = rows[event_rows[e * 7 + k]];
      f.resize(7);
      SCOPED_TRACE("event " + std::to_string(e) + " packet " + std::to_string(k));
      EXPECT_EQ(k == 0, Flag(f[1]));  // the marker only on the first
      EXPECT_EQ(std::to_string(events[e].timestamp), f[2]);
      EXPECT_EQ(events[e].key, f[3]);
      EXPECT_EQ(k >= 4, Flag(f[4]));
      EXPECT_EQ(events[e].volume, f[5]);
      EXPECT_EQ(std::to_string(durations[k]), f[6]);
    }
  }
  // The event packets of one event are consecutive: no audio in between.
  for (size_t k = 1; k < 7; ++k) {
    EXPECT_EQ(event_rows[k - 1] + 1, event_rows[k]);
    EXPECT_EQ(event_rows[7 + k - 1] + 1, event_rows[7 + k]);
  }
  // Audio between the events: 5 frames fill the 100 ms pause.
  EXPECT_EQ(event_rows[6] + 6, event_rows[7]);
}

TEST_F(RtpSenderAudioTsharkTest, LongEventSplitsIntoSegments) {
  ASSERT_EQ(0, sender_.SendTelephoneEvent(9, 9000, 20));  // 72,000 samples
  uint32_t ts = 1000;
  ASSERT_EQ(0, SendPcmu(ts));  // starts the event, nothing sent at elapsed 0
  EXPECT_TRUE(transport_.packets.empty());
  // Silence frames far apart carry the event on.
  const uint32_t steps[] = {30000, 65000, 66000, 72000, 72465};
  for (uint32_t s : steps) ASSERT_EQ(0, SendPcmu(ts + s, kFrameEmpty));
  const Rows rows = Dissect(dir_, transport_.packets,
                            "-e rtp.timestamp -e rtpevent.duration -e rtpevent.end_of_event -e rtp.marker");
  ASSERT_EQ(transport_.packets.size(), rows.size());
  std::vector<std::string> got;
  for (const auto& r : rows) got.push_back(r[0] + "/" + r[1] + "/" + (Flag(r[2]) ? "E" : "-") + (Flag(r[3]) ? "M" : "-"));
  // 30,000 and 65,000 samples in: the first segment runs (marker first).
  // 66,000: over 16 bits, so a 0xFFFF packet closes the first segment and
  // the remainder (465) goes in a new segment starting at timestamp
  // 67,000; the event has 72,000 - 65,535 = 6,465 samples left from there.
  // 72,000 in (6,000 into the segment) runs on; 72,465 in ends it with
  // three packets.
  const std::vector<std::string> expected = {"1000/30000/-M", "1000/65000/--", "1000/65535/--",
                                             "67000/465/--",  "67000/6000/--", "67000/6465/E-",
                                             "67000/6465/E-", "67000/6465/E-"};
  EXPECT_EQ(expected, got);
}

TEST_F(RtpSenderAudioTsharkTest, RedBlocksUpTo1023Bytes) {
  ASSERT_EQ(0, sender_.SetRED(kRedType));
  // The first packet carries the marker and so goes without RED.
  ASSERT_EQ(0, SendRed(960, 100, 50));
  ASSERT_EQ(0, SendRed(1920, 300, 1023));
  const size_t before = transport_.packets.size();
  EXPECT_EQ(-1, SendRed(2880, 300, 1024));
  EXPECT_EQ(before, transport_.packets.size());
  ASSERT_EQ(0, SendRed(3840, 120, 80));
  // After more than 0x3FFF samples: the primary block alone.
  ASSERT_EQ(0, SendRed(3840 + 0x4000 + 960, 90, 70));
  ASSERT_EQ(4u, transport_.packets.size());

  const Rows rows = Dissect(dir_, transport_.packets,
                            "-e rtp.p_type -e rtp.follow -e rtp.timestamp-offset -e rtp.block-length -e rtp.marker");
  ASSERT_EQ(4u, rows.size());
  auto col = [&](size_t r, size_t c) {
    std::vector<std::string> f = rows[r];
    f.resize(5);
    return f[c];
  };
  // 0: plain, one-byte payload type header in front of the primary.
  EXPECT_EQ(std::to_string(kOpusType), col(0, 0));
  EXPECT_TRUE(Flag(col(0, 4)));
  EXPECT_EQ(std::vector<uint8_t>({kOpusType, 0x11}), std::vector<uint8_t>(transport_.packets[0].bytes.begin() + 12,
                                                                          transport_.packets[0].bytes.begin() + 14));
  // 1: RED, redundant block of 1,023 bytes 960 samples back, then primary.
  EXPECT_EQ("127 111 111", col(1, 0));
  EXPECT_TRUE(col(1, 1) == "1 0" || col(1, 1) == "True False") << col(1, 1);
  EXPECT_EQ("960", col(1, 2));
  EXPECT_EQ("1023", col(1, 3));
  EXPECT_EQ(12u + 5 + 1023 + 300, transport_.packets[1].bytes.size());
  // 2: the 80-byte block. The refused frame at 2,880 had already taken its
  // header (timestamp and sequence number) when its size was checked, so
  // the offset counts from there.
  EXPECT_EQ("960", col(2, 2));
  EXPECT_EQ("80", col(2, 3));
  // 3: the offset no longer fits in 14 bits: primary only.
  EXPECT_EQ("127 111", col(3, 0));
  EXPECT_EQ("", col(3, 3));
  EXPECT_EQ(12u + 1 + 90, transport_.packets[3].bytes.size());
}

TEST_F(RtpSenderAudioTsharkTest, RedSizeCheckCountsTheRedHeader) {
  ASSERT_EQ(0, sender_.SetRED(kRedType));
  ASSERT_EQ(0, SendRed(960, 100, 50));
  const uint32_t max = sender_.MaxPayloadLength();
  // The frame itself fits (12 + data == max), but not with RED's 5 header
  // bytes in front.
  const uint32_t data = max - 12;
  EXPECT_EQ(-1, SendRed(1920, data - 1000, 1000));
  ASSERT_EQ(1u, transport_.packets.size());
  // 5 bytes less fits exactly.
  ASSERT_EQ(0, SendRed(2880, data - 1000 - 5, 1000));
  ASSERT_EQ(2u, transport_.packets.size());
  EXPECT_EQ(max, transport_.packets[1].bytes.size());
  // The primary-only form needs its one header byte too.
  EXPECT_EQ(-1, SendRed(2880 + 0x4000 + 960, data, 0));
  ASSERT_EQ(0, SendRed(2880 + 0x8000 + 960, data - 1, 0));
  EXPECT_EQ(max, transport_.packets.back().bytes.size());
}

TEST_F(RtpSenderAudioTsharkTest, AudioLevelElementAsTsharkReadsIt) {
  ASSERT_EQ(0, sender_.SetAudioLevelIndicationStatus(true, 3));
  ASSERT_EQ(0, sender_.SetAudioLevel(40));
  ASSERT_EQ(0, SendPcmu(160));
  ASSERT_EQ(0, SendPcmu(320, kAudioFrameCN));
  ASSERT_EQ(2u, transport_.packets.size());
  const uint8_t speech[8] = {0xBE, 0xDE, 0x00, 0x01, 0x30, 0xA8, 0x00, 0x00};
  const uint8_t noise[8] = {0xBE, 0xDE, 0x00, 0x01, 0x30, 0x28, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(speech, transport_.packets[0].bytes.data() + 12, 8));
  EXPECT_EQ(0, std::memcmp(noise, transport_.packets[1].bytes.data() + 12, 8));
  const Rows rows = Dissect(dir_, transport_.packets,
                            "-e rtp.ext -e rtp.ext.profile -e rtp.ext.len -e rtp.ext.rfc5285.id "
                            "-e rtp.ext.rfc5285.len -e rtp.ext.rfc5285.data");
  ASSERT_EQ(2u, rows.size());
  for (size_t i = 0; i < 2; ++i) {
    std::vector<std::string> f = rows[i];
    f.resize(6);
    SCOPED_TRACE(i);
    EXPECT_TRUE(Flag(f[0]));
    EXPECT_EQ("0xbede", f[1]);
    EXPECT_EQ("1", f[2]);
    EXPECT_EQ("3", f[3]);
    EXPECT_EQ("1", f[4]);  // one data byte (length field 0)
    EXPECT_EQ(i == 0 ? "a8" : "28", f[5]);
  }
}

}  // namespace
}  // namespace KovraRTC
