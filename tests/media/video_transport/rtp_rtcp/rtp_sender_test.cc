/*
 * Checks how an RTP sender numbers, formats, paces, stores and resends packets, by driving it with
 * a simulated clock and reading back the bytes a recording transport captured. Video cases share a
 * fixture that builds a sender with payload types 100 and 96 and then feed it either hand-built
 * packets or whole frames. Audio cases build their own sender, because audio mode is chosen at
 * construction. Results that depend on time stay repeatable, since the tests advance the clock
 * themselves. The fixture also switches a global flag, so its constructor and destructor must stay
 * paired.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/trace/event_tracer.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/congestion/paced_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_sender_video.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "media/video_transport/rtp_rtcp/ssrc_database.h"
#include "tests/fakes/recording_rtp_transport.h"

namespace KovraRTC {
namespace {

using kovra_test::RecordingRtpTransport;

// Reads a captured packet without an extension map, so it suits the fixed header fields. A failed
// parse is recorded as a test failure but still returns the header, because EXPECT_TRUE does not
// leave the function.
RTPHeader RtpSenderParse(const std::vector<uint8_t>& packet) {
  RTPHeader h;
  EXPECT_TRUE(RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(h));
  return h;
}

// Owns the clock, the transport and the sender under test. The constructor body runs after the
// members are initialised, so Recreate can already hand out their addresses.
class RtpSenderTest : public ::testing::Test {
 protected:
  // These frames take the standard RTP mode.
  RtpSenderTest() : clock_(int64_t{5000} * 1000000) {
    // Cleared before Recreate, so the sender is both constructed and used with the flag off.
    g_tv_fec = false;
    Recreate(nullptr);
  }
  // Sets the flag to true for whatever runs next in the process; it does not put back a remembered
  // earlier value.
  ~RtpSenderTest() override { g_tv_fec = true; }

  // Replaces the sender with one attached to the given pacer, or to none when null. State set on
  // the old sender is lost, so tests call this before storage, extensions or bitrates are
  // configured. It is a void method because gtest's ASSERT macros cannot be used directly in a
  // constructor.
  void Recreate(PacedSender* pacer) {
    // Destroys the old sender first. With the second reset alone, the new sender would be
    // constructed while the old one, with the same id, was still alive.
    sender_.reset();
    sender_.reset(new RTPSender(7, false, &clock_, &transport_, nullptr, pacer));
    ASSERT_EQ(0, sender_->RegisterPayload("VP8", 100, 90000, 0, 0));
    ASSERT_EQ(0, sender_->RegisterPayload("I420", 96, 90000, 0, 0));
  }

  // One media packet of `payload` bytes through SendToNetwork.
  int32_t SendMedia(size_t payload, StorageType storage, uint32_t frame_number = 11, int count = 3, int index = 1,
                    int stream = 0, int64_t capture_ms = -1) {
    // The buffer exceeds IP_PACKET_SIZE, so a payload above the sender's own limit can still be
    // written here and the refusal comes from SendToNetwork. Header plus payload must fit in
    // IP_PACKET_SIZE + 100, as the fill loop does not check.
    uint8_t buffer[IP_PACKET_SIZE + 100] = {};
    // The returned header length is where the payload starts. It is 12 for a bare header and grows
    // with extensions, so the offset must not be hard-coded.
    const int32_t header = sender_->BuildRTPheader(buffer, 100, false, 9000, capture_ms, true, true, stream);
    EXPECT_GE(header, 12);
    // Writes a repeating 0 to 255 pattern, so a payload shifted by a few bytes compares as
    // different.
    for (size_t i = 0; i < payload; ++i) buffer[header + i] = static_cast<uint8_t>(i);
    return sender_->SendToNetwork(buffer, static_cast<int>(payload), header, capture_ms, storage,
                                  PacedSender::kNormalPriority, kVideoFrameDelta, frame_number, count, index,
                                  stream);
  }

  // The clock and transport are declared before the sender that points at them. Members are
  // destroyed in reverse order, so both outlive it.
  SimulatedClock clock_;
  RecordingRtpTransport transport_;
  std::unique_ptr<RTPSender> sender_;
};

TEST_F(RtpSenderTest, FreshSenderDefaults) {
  // With no payload registered or sent, the current type is -1. The fixture's sender would not do
  // here, since it has already registered two.
  EXPECT_EQ(-1, RTPSender(1, false, &clock_, &transport_, nullptr, nullptr).SendPayloadType());
  EXPECT_EQ(1372, sender_->MaxPayloadLength());
  EXPECT_EQ(28, sender_->PacketOverHead());
  EXPECT_EQ(12, sender_->RTPHeaderLength());
  // 1372 minus the 12-byte RTP header leaves 1360 for data.
  EXPECT_EQ(1360, sender_->MaxDataPayloadLength());
  EXPECT_EQ(90000, sender_->SendPayloadFrequency());
  RtxMode mode;
  uint32_t rtx_ssrc;
  int rtx_pt;
  sender_->RTXStatus(&mode, &rtx_ssrc, &rtx_pt);
  EXPECT_EQ(kRtxOff, mode);
  EXPECT_EQ(-1, rtx_pt);
  // The RTX SSRC already exists and differs from the media SSRC even while RTX is off.
  EXPECT_NE(sender_->SSRC(), rtx_ssrc);
  // Many fresh senders: every counter in 1..32767, stream counters equal,
  // SSRCs never reserved and never shared.
  std::set<uint32_t> ssrcs;
  // Keeps all 300 senders alive until the end, so uniqueness is checked among SSRCs that are in
  // use at the same time: two per sender, 600 in total.
  std::vector<std::unique_ptr<RTPSender>> senders;
  for (int i = 0; i < 300; ++i) {
    senders.emplace_back(new RTPSender(i, false, &clock_, &transport_, nullptr, nullptr));
    RTPSender& s = *senders.back();
    EXPECT_GE(s.SequenceNumber(), 1);
    EXPECT_LE(s.SequenceNumber(), 32767);
    EXPECT_EQ(s.SequenceNumber(), s.SecondStreamSequenceNumber());
    s.RTXStatus(&mode, &rtx_ssrc, &rtx_pt);
    for (uint32_t ssrc : {s.SSRC(), rtx_ssrc}) {
      EXPECT_NE(0u, ssrc);
      EXPECT_NE(0xFFFFFFFFu, ssrc);
      // insert() reports false for a value already in the set, so a duplicate fails at the sender
      // that drew it.
      EXPECT_TRUE(ssrcs.insert(ssrc).second);
    }
  }
}

TEST_F(RtpSenderTest, SecondStreamHasItsOwnCounter) {
  // Sets the starting point of both counters: stream 1 and stream 0 each begin at 1000 below.
  sender_->SetSequenceNumber(1000);
  uint8_t buf[IP_PACKET_SIZE];
  sender_->BuildRTPheader(buf, 100, false, 0, 0, true, true, 1);
  // The reads follow the fixed RTP header layout: sequence number at byte 2, timestamp at byte 4,
  // SSRC at byte 8.
  const uint32_t ssrc1 = RtpUtility::BufferToUWord32(buf + 8);
  EXPECT_EQ(1000, RtpUtility::BufferToUWord16(buf + 2));
  sender_->BuildRTPheader(buf, 100, false, 0, 0, true, true, 1);
  EXPECT_EQ(1001, RtpUtility::BufferToUWord16(buf + 2));
  // The two stream 1 packets left this counter alone, so stream 0 still writes 1000. Its counter
  // reads 1001 afterwards even though the seventh argument is false here. Both streams carry the
  // same SSRC.
  sender_->BuildRTPheader(buf, 100, false, 0, 0, true, false, 0);
  EXPECT_EQ(1000, RtpUtility::BufferToUWord16(buf + 2));
  EXPECT_EQ(ssrc1, RtpUtility::BufferToUWord32(buf + 8));
  EXPECT_EQ(1001, sender_->SequenceNumber());
  EXPECT_EQ(1002, sender_->SecondStreamSequenceNumber());
}

TEST_F(RtpSenderTest, OrientationExtensionBytes) {
  ASSERT_EQ(0, sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  sender_->SetCVO(1);
  uint8_t buf[IP_PACKET_SIZE];
  // 12 fixed bytes, 4 of extension header and one 4-byte word of extension data make 20.
  ASSERT_EQ(20, sender_->BuildRTPheader(buf, 100, true, 3000, 0));
  EXPECT_EQ(20, sender_->RTPHeaderLength());
  // 0x80 is RTP version 2 and 0x10 the extension bit.
  EXPECT_EQ(0x90, buf[0]);
  // 0xBEDE marks one-byte extension headers and 0x0001 gives a length of one 32-bit word. In 0x40
  // the high nibble is id 4 and the low nibble is the data length minus one, so 0. Then come the
  // value 1 and two bytes of padding.
  const uint8_t expected[8] = {0xBE, 0xDE, 0x00, 0x01, 0x40, 0x01, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(expected, buf + 12, 8));
  RtpHeaderExtensionMap map;
  // The parser needs the same id-to-type mapping as the sender, otherwise it cannot tell that
  // element 4 is the rotation.
  map.Register(kRtpExtensionVideoRotation, 4);
  RTPHeader h;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(buf, 20).Parse(h, &map));
  EXPECT_EQ(1, h.cvo);
  EXPECT_TRUE(h.markerBit);
}

TEST_F(RtpSenderTest, CsrcsInHeader) {
  const uint32_t csrcs[kRtpCsrcSize] = {0x11, 0x22};
  ASSERT_EQ(0, sender_->SetCSRCs(csrcs, 2));
  uint8_t buf[IP_PACKET_SIZE];
  // Two CSRCs of 4 bytes each extend the 12-byte header to 20, and the low four bits of the first
  // byte hold their count, giving 0x82.
  ASSERT_EQ(20, sender_->BuildRTPheader(buf, 100, false, 0, 0));
  EXPECT_EQ(0x82, buf[0]);
  uint32_t out[kRtpCsrcSize];
  EXPECT_EQ(2, sender_->CSRCs(out));
  // Switching the status off drops the list from the header, which falls back to 12 bytes.
  sender_->SetCSRCStatus(false);
  EXPECT_EQ(12, sender_->BuildRTPheader(buf, 100, false, 0, 0));
  uint32_t many[16] = {};
  // The count field has four bits, so 15 entries is the most a header can describe and 16 is
  // refused.
  EXPECT_EQ(-1, sender_->SetCSRCs(many, 16));
}

TEST_F(RtpSenderTest, ArgumentRanges) {
  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  // A braced list is evaluated in order, so the setters run from top to bottom while the table is
  // built. The last accepted payload limit, 1400 with overhead 40, is therefore the one read back
  // after the loop. Reordering the rows would change those two checks.
  const Case cases[] = {
      {"toffset 0x800000", sender_->SetTransmissionTimeOffset(0x800000), -1},
      {"toffset 0x7FFFFF", sender_->SetTransmissionTimeOffset(0x7FFFFF), 0},
      {"toffset -0x7FFFFF", sender_->SetTransmissionTimeOffset(-0x7FFFFF), 0},
      {"abs 0x1000000", sender_->SetAbsoluteSendTime(0x1000000), -1},
      {"abs 0xFFFFFF", sender_->SetAbsoluteSendTime(0xFFFFFF), 0},
      {"max payload 99", sender_->SetMaxPayloadLength(99, 28), -1},
      {"max payload 1401", sender_->SetMaxPayloadLength(1401, 28), -1},
      {"max payload 100", sender_->SetMaxPayloadLength(100, 28), 0},
      {"max payload 1400", sender_->SetMaxPayloadLength(1400, 40), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.result) << c.what;
  EXPECT_EQ(1400, sender_->MaxPayloadLength());
  EXPECT_EQ(40, sender_->PacketOverHead());
}

TEST_F(RtpSenderTest, SsrcRenewedOnStopUnlessForced) {
  std::set<uint32_t> seen = {sender_->SSRC()};
  sender_->SetSendingStatus(false);
  seen.insert(sender_->SSRC());
  // A second stop with no start in between still draws another SSRC, which is why three distinct
  // values are expected.
  sender_->SetSendingStatus(false);
  seen.insert(sender_->SSRC());
  EXPECT_EQ(3u, seen.size());
  // An SSRC set by hand survives a stop, and so does the sequence counter. GenerateNewSSRC then
  // answers 0 in place of a new value.
  sender_->SetSSRC(0x12345678);
  uint8_t buf[IP_PACKET_SIZE];
  sender_->BuildRTPheader(buf, 100, false, 0, 0);
  const uint16_t next = sender_->SequenceNumber();
  sender_->SetSendingStatus(false);
  EXPECT_EQ(0x12345678u, sender_->SSRC());
  EXPECT_EQ(next, sender_->SequenceNumber());
  EXPECT_EQ(0u, sender_->GenerateNewSSRC());
}

TEST_F(RtpSenderTest, StartTimestampForcedOrFromClock) {
  sender_->SetSendingStatus(true);
  const uint32_t start = sender_->StartTimestamp();
  // Both readings agree because the simulated clock does not move between the two calls.
  EXPECT_EQ(RtpUtility::GetCurrentRTP(&clock_, 90000), start);
  // The true argument pins the value, so starting to send again does not replace 0 with a clock
  // reading.
  sender_->SetStartTimestamp(0, true);
  sender_->SetSendingStatus(true);
  EXPECT_EQ(0u, sender_->StartTimestamp());
  uint8_t buf[IP_PACKET_SIZE];
  sender_->BuildRTPheader(buf, 100, false, 4500, 0);
  EXPECT_EQ(4500u, RtpUtility::BufferToUWord32(buf + 4));
  // With the sixth argument false the timestamp passed in is ignored and the previous one is
  // advanced by one, 4500 to 4501.
  sender_->BuildRTPheader(buf, 100, false, 0, 0, false);
  EXPECT_EQ(4501u, RtpUtility::BufferToUWord32(buf + 4));
}

// One padding request and the padding length of each packet it should produce, in order. An empty
// list means that nothing is sent.
struct PaddingCase {
  int32_t bytes;
  bool full_size;
  std::vector<int> expected_counts;
};

// A packet carries at most 224 bytes of padding, and the expected remainders fit rounding to the
// nearest multiple of 32. For 500, two packets take 448 and the remaining 52 becomes 64, so 512
// are sent, more than was asked. A request of 10 rounds to 0, and 31 to 32. With full_size set,
// 100 becomes a whole 224.
TEST_F(RtpSenderTest, PaddingPacketSizes) {
  const PaddingCase cases[] = {
      {100, false, {96}},       {500, false, {224, 224, 64}}, {10, false, {}}, {0, false, {}},
      {100, true, {224}},       {224, false, {224}},           {31, false, {32}},
  };
  for (const PaddingCase& c : cases) {
    transport_.packets.clear();
    const int sent = sender_->SendPadData(100, 1234, 0, c.bytes, kDontStore, c.full_size, false);
    int total = 0;
    ASSERT_EQ(c.expected_counts.size(), transport_.packets.size()) << c.bytes;
    for (size_t i = 0; i < transport_.packets.size(); ++i) {
      const std::vector<uint8_t>& p = transport_.packets[i].bytes;
      const RTPHeader h = RtpSenderParse(p);
      EXPECT_EQ(c.expected_counts[i], h.paddingLength);
      EXPECT_EQ(12u + c.expected_counts[i], p.size());
      // The padding bit of the first header byte.
      EXPECT_EQ(0x20, p[0] & 0x20);
      EXPECT_FALSE(h.markerBit);
      total += c.expected_counts[i];
    }
    // The return value counts padding bytes without the 12-byte headers.
    EXPECT_EQ(total, sent) << c.bytes;
  }
}

TEST_F(RtpSenderTest, PaddingOnlyAfterMarkerAndNotWhenMuted) {
  uint8_t buf[IP_PACKET_SIZE];
  sender_->BuildRTPheader(buf, 100, false, 0, 0);
  // The last header had no marker, so the frame is still unfinished and padding is held back. The
  // header with the marker, built next, ends the frame and opens the way.
  EXPECT_EQ(0, sender_->TimeToSendPadding(500));
  sender_->BuildRTPheader(buf, 100, true, 0, 0);
  // Padding requested this way uses full packets: 500 needs a third one for its last 52 bytes, so
  // 672 go out, not 512.
  EXPECT_EQ(224 * 3, sender_->TimeToSendPadding(500));
  sender_->SetSendingMediaStatus(false);
  transport_.packets.clear();
  EXPECT_EQ(0, sender_->TimeToSendPadding(500));
  // A muted sender accepts the frame and reports success without sending; the 0 is not an error.
  EXPECT_EQ(0, sender_->SendOutgoingData(kVideoFrameKey, 100, 0, 0, buf, 10, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_TRUE(transport_.packets.empty());
}

TEST_F(RtpSenderTest, PaddingToTargetBitrateAtStart) {
  sender_->SetTargetSendBitrate(300000);
  EXPECT_TRUE(sender_->SendPaddingAccordingToBitrate(100, 0, 0));
  int total = 0;
  for (const auto& p : transport_.packets) total += RtpSenderParse(p.bytes).paddingLength;
  // 300,000 / 240 = 1,250 bytes: five of 224 and 130 rounded to 128.
  EXPECT_EQ(1248, total);
  EXPECT_EQ(6u, transport_.packets.size());
  // An empty frame is valid with a null payload of length zero.
  EXPECT_EQ(0, sender_->SendOutgoingData(kFrameEmpty, 100, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0));
}

TEST_F(RtpSenderTest, StorageLimitAndTransportAnswers) {
  sender_->SetStorePacketsStatus(true, 10);
  // 1360 bytes of payload and a 12-byte header exactly reach the 1372 limit, which is inclusive.
  // One byte more is refused before the transport sees it, so the packet count stays at 1.
  EXPECT_EQ(0, SendMedia(1372 - 12, kAllowRetransmission));
  EXPECT_EQ(-1, SendMedia(1373 - 12, kAllowRetransmission));
  EXPECT_EQ(1u, transport_.packets.size());
  // A transport that refuses is a failure all the way up.
  transport_.answer = -1;
  EXPECT_EQ(-1, SendMedia(100, kDontStore));
  transport_.answer = 0;
  // An RTP transport answer of 0 counts as success. For SendMessageToNetwork the same 0 from the
  // transport counts as failure, as the last check shows.
  EXPECT_EQ(0, SendMedia(100, kDontStore));
  RTPSender no_transport(9, false, &clock_, nullptr, nullptr, nullptr);
  uint8_t buf[100] = {0x80};
  EXPECT_FALSE(no_transport.SendPacketToNetwork(buf, 100, kVideoFrameKey, 0, 0, 0, 0));
  EXPECT_FALSE(no_transport.SendMessageToNetwork(1, buf, 10));
  EXPECT_TRUE(sender_->SendMessageToNetwork(1, buf, 10));
  transport_.rtcp_answer = 0;
  EXPECT_FALSE(sender_->SendMessageToNetwork(1, buf, 10));
}

// The tracer takes plain function pointers, which cannot carry test state, so the destination is a
// global. Events are dropped while it is null.
std::vector<std::string>* g_trace_names = nullptr;
const unsigned char kTraceOn = 1;
// Returns a non-zero flag for any category name, which switches all of them on.
const unsigned char* TraceCategory(const char*) { return &kTraceOn; }
void TraceEvent(char, const unsigned char*, const char* name, unsigned long long, int, const char**,
                const unsigned char*, const unsigned long long*, unsigned char) {
  if (g_trace_names) g_trace_names->push_back(name);
}

TEST_F(RtpSenderTest, TraceEventsForSendsAndResends) {
  std::vector<std::string> names;
  g_trace_names = &names;
  SetupEventTracer(&TraceCategory, &TraceEvent);
  sender_->SetStorePacketsStatus(true, 10);
  SendMedia(100, kAllowRetransmission);
  sender_->ReSendPacket(RtpSenderParse(transport_.packets[0].bytes).sequenceNumber);
  // The hooks are removed and the pointer cleared while names is still in scope, because
  // g_trace_names points at that local vector.
  SetupEventTracer(nullptr, nullptr);
  g_trace_names = nullptr;
  // A direct send logs one event. A resend logs its own and then passes through the same network
  // call, hence the third.
  EXPECT_EQ(std::vector<std::string>({"RTPSender::SendPacketToNetwork", "RTPSender::ReSendPacket",
                                      "RTPSender::SendPacketToNetwork"}),
            names);
}

TEST_F(RtpSenderTest, ResendOnceWithItsOwnSlots) {
  sender_->SetStorePacketsStatus(true, 100);
  // Frame 42, packet index 3 of 5, stream 1: values unlike the helper's defaults, so a resend that
  // lost its slots would show.
  ASSERT_EQ(0, SendMedia(200, kAllowRetransmission, 42, 5, 3, 1));
  const uint16_t seq = RtpSenderParse(transport_.packets[0].bytes).sequenceNumber;
  sender_->OnReceivedNACK({seq}, 20);
  ASSERT_EQ(2u, transport_.packets.size());
  const auto& resent = transport_.packets[1];
  // Without RTX or send-time extensions the resend is byte for byte the first packet, sequence
  // number included.
  EXPECT_EQ(transport_.packets[0].bytes, resent.bytes);
  EXPECT_EQ(kVideoFrameDelta, resent.frame_type);
  EXPECT_EQ(42u, resent.frame_number);
  EXPECT_EQ(5, resent.packet_count);
  EXPECT_EQ(3, resent.packet_index);
  EXPECT_EQ(1, resent.stream);
  // The history gave it up: a second NACK resends nothing.
  sender_->OnReceivedNACK({seq}, 20);
  EXPECT_EQ(2u, transport_.packets.size());
  // Not retransmittable.
  ASSERT_EQ(0, SendMedia(200, kDontRetransmit));
  // A return of 0 means that nothing was resent.
  EXPECT_EQ(0, sender_->ReSendPacket(RtpSenderParse(transport_.packets.back().bytes).sequenceNumber));
}

TEST_F(RtpSenderTest, NackWalkStopsAtRttBudget) {
  sender_->SetStorePacketsStatus(true, 100);
  sender_->SetTargetSendBitrate(100000);
  std::list<uint16_t> nacks;
  for (int i = 0; i < 3; ++i) {
    // 588 bytes plus the 12-byte header make 600 on the wire. The first resend uses 600 of the
    // 1,000-byte budget and the second takes it to 1,200. The packet that crosses the limit is
    // still sent, and the walk stops before the third.
    SendMedia(588, kAllowRetransmission);
    nacks.push_back(RtpSenderParse(transport_.packets.back().bytes).sequenceNumber);
  }
  transport_.packets.clear();
  // 100 kbps × 80 ms / 8 = 1,000 bytes: the second resend crosses it.
  sender_->OnReceivedNACK(nacks, 80);
  EXPECT_EQ(2u, transport_.packets.size());
}

TEST_F(RtpSenderTest, NackRateBudgetOverOneSecond) {
  sender_->SetStorePacketsStatus(true, 100);
  sender_->SetTargetSendBitrate(8000);  // 1,000 bytes per second
  std::vector<uint16_t> seqs;
  for (int i = 0; i < 3; ++i) {
    // Each packet is 1,200 bytes on the wire, so a single resend already exceeds the one-second
    // budget of 1,000.
    SendMedia(1188, kAllowRetransmission);
    seqs.push_back(RtpSenderParse(transport_.packets.back().bytes).sequenceNumber);
  }
  transport_.packets.clear();
  sender_->OnReceivedNACK({seqs[0]}, 0);
  EXPECT_EQ(1u, transport_.packets.size());
  clock_.AdvanceTimeMilliseconds(500);
  // 500 ms later the first 1,200 bytes still count, so this request is refused. The packet stays
  // in the history and can be asked for again.
  sender_->OnReceivedNACK({seqs[1]}, 0);
  EXPECT_EQ(1u, transport_.packets.size());
  // 1,001 ms after the first resend its bytes have left the one-second window.
  clock_.AdvanceTimeMilliseconds(501);
  sender_->OnReceivedNACK({seqs[1]}, 0);
  EXPECT_EQ(2u, transport_.packets.size());
}

TEST_F(RtpSenderTest, RtxForEveryStoredPacket) {
  sender_->SetStorePacketsStatus(true, 100);
  sender_->SetRTXStatus(kRtxAll, true, 0xABCDEF01);
  sender_->SetRtxPayloadType(97);
  // Two bytes less than the 1360 without RTX: room for the original sequence number that an RTX
  // packet carries in front of the payload.
  EXPECT_EQ(1358, sender_->MaxDataPayloadLength());
  ASSERT_EQ(0, SendMedia(100, kAllowRetransmission));
  ASSERT_EQ(2u, transport_.packets.size());
  EXPECT_EQ(2u, sender_->Packets());
  // 100 payload bytes for the media packet and 100 for its RTX copy. Headers and the two extra RTX
  // bytes are not counted.
  EXPECT_EQ(200u, sender_->Bytes());
  // The RTX copy reaches the transport before the media packet it duplicates.
  const std::vector<uint8_t>& rtx = transport_.packets[0].bytes;
  const std::vector<uint8_t>& media = transport_.packets[1].bytes;
  EXPECT_EQ(media.size() + 2, rtx.size());
  const RTPHeader rh = RtpSenderParse(rtx);
  EXPECT_EQ(0xABCDEF01u, rh.ssrc);
  EXPECT_EQ(97, rh.payloadType);
  EXPECT_EQ(RtpSenderParse(media).sequenceNumber, RtpUtility::BufferToUWord16(rtx.data() + 12));
  // The payload begins at byte 12 in the media packet and at byte 14 in the RTX packet, after the
  // original sequence number.
  EXPECT_TRUE(std::equal(media.begin() + 12, media.end(), rtx.begin() + 14));
  EXPECT_EQ(0xFFFFFFFFu, transport_.packets[0].frame_number);
  // A NACKed packet goes out as RTX with the next RTX sequence number.
  sender_->OnReceivedNACK({RtpSenderParse(media).sequenceNumber}, 0);
  ASSERT_EQ(3u, transport_.packets.size());
  // The sum is computed as int, so without the cast 65535 + 1 would be 65536 and not match the
  // wrapped value 0.
  EXPECT_EQ(static_cast<uint16_t>(rh.sequenceNumber + 1), RtpSenderParse(transport_.packets[2].bytes).sequenceNumber);
  EXPECT_EQ(0xABCDEF01u, RtpSenderParse(transport_.packets[2].bytes).ssrc);
}

// Breaks a construction cycle: the pacer needs its callback first, and the sender needs the pacer.
// The sender pointer must be set before the pacer processes anything, as both callbacks
// dereference it.
class PacerLink : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t, uint16_t seq, int64_t capture_ms) override {
    return sender->TimeToSendPacket(seq, capture_ms);
  }
  int TimeToSendPadding(int bytes) override { return sender->TimeToSendPadding(bytes); }
  RTPSender* sender = nullptr;
};

TEST_F(RtpSenderTest, PacedPacketsAndResendsKeepTheirSlots) {
  PacerLink link;
  PacedSender pacer(&clock_, &link, 1000, 1.0f);
  pacer.SetStatus(true);
  Recreate(&pacer);
  link.sender = sender_.get();
  // Nothing stored: a paced packet could never be fetched, so it goes now.
  ASSERT_EQ(0, SendMedia(300, kAllowRetransmission));
  ASSERT_EQ(1u, transport_.packets.size());
  transport_.packets.clear();
  sender_->SetStorePacketsStatus(true, 100);
  // Registered before the packet is built, so that the header has a place for the send time.
  ASSERT_EQ(0, sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 3));
  ASSERT_EQ(0, SendMedia(300, kAllowRetransmission, 8, 4, 2, 1, clock_.TimeInMilliseconds()));
  // The packet is stored and queued, and reaches the transport when Process runs after the clock
  // has moved.
  EXPECT_TRUE(transport_.packets.empty());
  clock_.AdvanceTimeMilliseconds(5);
  pacer.Process();
  ASSERT_EQ(1u, transport_.packets.size());
  const auto& p = transport_.packets[0];
  EXPECT_EQ(8u, p.frame_number);
  EXPECT_EQ(4, p.packet_count);
  EXPECT_EQ(2, p.packet_index);
  EXPECT_EQ(1, p.stream);
  RtpHeaderExtensionMap map;
  map.Register(kRtpExtensionAbsoluteSendTime, 3);
  RTPHeader h;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(p.bytes.data(), p.bytes.size()).Parse(h, &map));
  // The extension holds seconds as 24-bit fixed point with 18 fractional bits, so it wraps every
  // 64 seconds. A reading of 5,000,005 ms gives 1,310,721,310, of which the low 24 bits are
  // 2,098,462. The expected value uses the time after the 5 ms advance, so the field must be
  // stamped on sending, not on queuing.
  EXPECT_EQ(static_cast<uint32_t>(((clock_.TimeInMilliseconds() << 18) / 1000) & 0xFFFFFF), h.absoluteSendTime);
  // Sent directly while pacing is off, then NACKed with pacing on: the
  // resend waits in the pacer and still goes out, with its own slots.
  pacer.SetStatus(false);
  ASSERT_EQ(0, SendMedia(300, kAllowRetransmission, 9, 6, 5, 0));
  ASSERT_EQ(2u, transport_.packets.size());
  const uint16_t seq = RtpSenderParse(transport_.packets[1].bytes).sequenceNumber;
  pacer.SetStatus(true);
  // A positive result here means that the resend was accepted; the transport still has two packets
  // until the pacer runs.
  EXPECT_GT(sender_->ReSendPacket(seq), 0);
  EXPECT_EQ(2u, transport_.packets.size());
  clock_.AdvanceTimeMilliseconds(5);
  pacer.Process();
  ASSERT_EQ(3u, transport_.packets.size());
  EXPECT_EQ(seq, RtpSenderParse(transport_.packets[2].bytes).sequenceNumber);
  EXPECT_EQ(9u, transport_.packets[2].frame_number);
  EXPECT_EQ(6, transport_.packets[2].packet_count);
  EXPECT_EQ(5, transport_.packets[2].packet_index);
}

TEST_F(RtpSenderTest, PayloadRegistryAndTypeCheck) {
  // Names are compared without regard to case, so repeating the same registration succeeds, while
  // another codec on type 100 is refused.
  EXPECT_EQ(0, sender_->RegisterPayload("vp8", 100, 90000, 0, 0));
  EXPECT_EQ(-1, sender_->RegisterPayload("H264", 100, 90000, 0, 0));
  uint8_t frame[50] = {};
  EXPECT_EQ(-1, sender_->SendOutgoingData(kVideoFrameKey, 101, 0, 0, frame, 50, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(-1, sender_->SendOutgoingData(kVideoFrameKey, -3, 0, 0, frame, 50, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(0, sender_->SendOutgoingData(kVideoFrameKey, 96, 0, 0, frame, 50, nullptr, nullptr, nullptr, 0, 0));
  // Sending a frame makes its payload type the current one.
  EXPECT_EQ(96, sender_->SendPayloadType());
  EXPECT_EQ(kRtpVideoGeneric, sender_->VideoCodecType());
  ASSERT_EQ(1u, transport_.packets.size());
  // Generic format: key frame and first packet bits, marker on the last.
  const std::vector<uint8_t>& p = transport_.packets[0].bytes;
  EXPECT_EQ(0x03, p[12]);
  EXPECT_TRUE(RtpSenderParse(p).markerBit);
  // Header, one byte of generic payload header, then the frame data.
  EXPECT_EQ(12u + 1 + 50, p.size());
  // Audio operations on a video sender.
  EXPECT_EQ(-1, sender_->SetRED(96));
  EXPECT_EQ(-1, sender_->SendTelephoneEvent(1, 100, 10));
}

TEST_F(RtpSenderTest, GenericPacketsSplitEvenly) {
  std::vector<uint8_t> frame(3000, 0x42);
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameDelta, 96, 0, 0, frame.data(), 3000, nullptr, nullptr,
                                         nullptr, 5, 0));
  // Room 1372 - 12 - 1 = 1359 → three packets of 1000.
  ASSERT_EQ(3u, transport_.packets.size());
  for (size_t i = 0; i < 3; ++i) {
    const auto& p = transport_.packets[i];
    // The split is even, not greedy: filling each packet would have given 1359, 1359 and 282
    // bytes.
    EXPECT_EQ(12u + 1 + 1000, p.bytes.size());
    EXPECT_EQ(i == 0 ? 0x02 : 0x00, p.bytes[12]);
    EXPECT_EQ(i == 2, RtpSenderParse(p.bytes).markerBit);
    EXPECT_EQ(3, p.packet_count);
    EXPECT_EQ(static_cast<int>(i), p.packet_index);
  }
}

TEST_F(RtpSenderTest, Vp8FramesAndLayerStorage) {
  sender_->SetStorePacketsStatus(true, 100);
  std::vector<uint8_t> frame(3000, 0x5A);
  RTPVideoHeader header = {};
  header.codec = kRtpVideoVp8;
  header.codecHeader.VP8.InitRTPVideoHeaderVP8();
  // A picture ID above 127 needs the two-byte form. With the mandatory byte and the extension
  // byte, the descriptor is 4 bytes long; a smaller ID would change the sizes expected below.
  header.codecHeader.VP8.pictureId = 200;
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameDelta, 100, 90, 0, frame.data(), 3000, nullptr, nullptr,
                                         &header, 17, 0));
  EXPECT_EQ(kRtpVideoVp8, sender_->VideoCodecType());
  // Room 1372 - 12 - 4 (descriptor) = 1356: three packets of 1000.
  ASSERT_EQ(3u, transport_.packets.size());
  for (size_t i = 0; i < 3; ++i) {
    const auto& p = transport_.packets[i];
    EXPECT_EQ(12u + 4 + 1000, p.bytes.size());
    EXPECT_EQ(i == 2, RtpSenderParse(p.bytes).markerBit);
    EXPECT_EQ(17u, p.frame_number);
    EXPECT_EQ(static_cast<int>(i), p.packet_index);
  }
  // Temporal layer 1 without higher-layer retransmission: not resent.
  header.codecHeader.VP8.temporalIdx = 1;
  transport_.packets.clear();
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameDelta, 100, 180, 0, frame.data(), 100, nullptr, nullptr,
                                         &header, 18, 0));
  ASSERT_EQ(1u, transport_.packets.size());
  EXPECT_EQ(0, sender_->ReSendPacket(RtpSenderParse(transport_.packets[0].bytes).sequenceNumber));
  sender_->SetSelectiveRetransmissions(kRetransmitBaseLayer | kRetransmitHigherLayers);
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameDelta, 100, 270, 0, frame.data(), 100, nullptr, nullptr,
                                         &header, 19, 0));
  // The refused resend added no packet, so frame 19 sits at index 1, right behind frame 18.
  EXPECT_GT(sender_->ReSendPacket(RtpSenderParse(transport_.packets[1].bytes).sequenceNumber), 0);
}

TEST_F(RtpSenderTest, H264GenericOrRfc6184) {
  ASSERT_EQ(0, sender_->RegisterPayload("H264", 107, 90000, 0, 0));
  std::vector<uint8_t> frame(1500, 0x33);
  // An H.264 NAL header: reference bits 0x60 and type 5, a key frame slice.
  frame[0] = 0x65;
  RTPFragmentationHeader table;
  // Entries must be allocated before they are written. The single entry describes the whole buffer
  // as one NAL unit.
  table.VerifyAndAllocateFragmentationHeader(1);
  table.fragmentationOffset[0] = 0;
  table.fragmentationLength[0] = 1500;
  // Without the new packetizer: the generic format under payload type 127.
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameKey, 107, 0, 0, frame.data(), 1500, &table, nullptr, nullptr,
                                         1, 0));
  ASSERT_EQ(2u, transport_.packets.size());
  EXPECT_EQ(127, RtpSenderParse(transport_.packets[0].bytes).payloadType);
  EXPECT_EQ(0x03, transport_.packets[0].bytes[12]);
  transport_.packets.clear();
  ASSERT_EQ(0, sender_->NewH264PacketizerEnable(true));
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameKey, 107, 0, 0, frame.data(), 1500, &table, nullptr, nullptr,
                                         2, 0));
  ASSERT_EQ(2u, transport_.packets.size());
  EXPECT_EQ(107, RtpSenderParse(transport_.packets[0].bytes).payloadType);
  // The unit is too large for one packet, so it is split as FU-A. The first byte keeps the
  // reference bits 0x60 and uses type 28, giving 0x7C. The second carries type 5 with the start
  // bit 0x80 in the first packet and the end bit 0x40 in the last. The 0x65 header itself is
  // rebuilt from these two bytes by the receiver.
  EXPECT_EQ(0x7C, transport_.packets[0].bytes[12]);
  EXPECT_EQ(0x85, transport_.packets[0].bytes[13]);
  EXPECT_EQ(0x45, transport_.packets[1].bytes[13]);
  EXPECT_EQ(2, transport_.packets[1].packet_count);
  EXPECT_TRUE(RtpSenderParse(transport_.packets[1].bytes).markerBit);
  // No table: nothing to packetize.
  EXPECT_EQ(-1, sender_->SendOutgoingData(kVideoFrameKey, 107, 0, 0, frame.data(), 1500, nullptr, nullptr, nullptr,
                                          3, 0));
}

TEST(RtpSenderAudioTest, MarkerAndPlainPayload) {
  SimulatedClock clock(int64_t{1000} * 1000000);
  RecordingRtpTransport transport;
  RTPSender sender(1, true, &clock, &transport, nullptr, nullptr);
  ASSERT_EQ(0, sender.RegisterPayload("opus", 111, 48000, 2, 64000));
  ASSERT_EQ(0, sender.RegisterPayload("CN", 13, 8000, 1, 0));
  // The type is already taken by the same name at another clock rate, so this is a conflict, not a
  // repeat.
  ASSERT_EQ(-1, sender.RegisterPayload("opus", 111, 16000, 2, 64000));
  ASSERT_EQ(0, sender.RegisterPayload("telephone-event", 101, 8000, 1, 0));
  uint8_t frame[20] = {1, 2, 3};
  ASSERT_EQ(0, sender.SendOutgoingData(kAudioFrameSpeech, 111, 960, 0, frame, 20, nullptr, nullptr, nullptr, 0, 0));
  ASSERT_EQ(0, sender.SendOutgoingData(kAudioFrameSpeech, 111, 1920, 0, frame, 20, nullptr, nullptr, nullptr, 0, 0));
  ASSERT_EQ(2u, transport.packets.size());
  // The marker flags the first speech packet; the one that follows it has none.
  EXPECT_TRUE(RtpSenderParse(transport.packets[0].bytes).markerBit);
  EXPECT_FALSE(RtpSenderParse(transport.packets[1].bytes).markerBit);
  ASSERT_EQ(0, sender.SetAudioLevelIndicationStatus(true, 3));
  ASSERT_EQ(0, sender.SetAudioLevel(40));
  ASSERT_EQ(0, sender.SendOutgoingData(kAudioFrameSpeech, 111, 2880, 0, frame, 20, nullptr, nullptr, nullptr, 0, 0));
  // 0x30 is id 3 with one data byte. 0xA8 is the voice bit 0x80 plus the level 40 (0x28).
  const uint8_t level[8] = {0xBE, 0xDE, 0x00, 0x01, 0x30, 0xA8, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(level, transport.packets[2].bytes.data() + 12, 8));
  EXPECT_EQ(0x90, transport.packets[2].bytes[0]);
  // No audio frame is sent in between to start an event, so the queue fills up: 20 are accepted
  // and the next is refused.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, sender.SendTelephoneEvent(1, 100, 10));
  EXPECT_EQ(-1, sender.SendTelephoneEvent(1, 100, 10));
  EXPECT_EQ(-1, sender.SetPacedSenderStatus(true));
}

// Keeps the code and length of each event reported as played, in order, so a test can tell when a
// queued event has started.
class RtpSenderRecordingAudioFeedback : public RtpAudioFeedback {
 public:
  void OnPlayTelephoneEvent(int32_t, uint8_t event, uint16_t length_ms, uint8_t) override {
    events.push_back({event, length_ms});
  }
  std::vector<std::pair<uint8_t, uint16_t>> events;
};

// A 100 ms event at 8 kHz lasts 800 samples: with 160-sample frames it
// goes out at 160 .. 640 and, at 800, three times with the end flag; no
// audio meanwhile; the next event waits more than 100 ms.
TEST(RtpSenderAudioTest, TelephoneEventReplacesAudio) {
  SimulatedClock clock(int64_t{1000} * 1000000);
  RecordingRtpTransport transport;
  RtpSenderRecordingAudioFeedback feedback;
  RTPSender sender(1, true, &clock, &transport, &feedback, nullptr);
  // A zero offset makes the timestamps in the packets equal to those passed in.
  sender.SetStartTimestamp(0, true);
  ASSERT_EQ(0, sender.RegisterPayload("PCMU", 0, 8000, 1, 0));
  // Refused until a telephone-event payload type is registered.
  EXPECT_EQ(-1, sender.SendTelephoneEvent(5, 100, 10));
  ASSERT_EQ(0, sender.RegisterPayload("telephone-event", 101, 8000, 1, 0));
  ASSERT_EQ(0, sender.SendTelephoneEvent(5, 100, 10));
  ASSERT_EQ(0, sender.SendTelephoneEvent(7, 100, 10));
  std::vector<uint8_t> frame(160, 0xFF);
  uint32_t ts = 8000;
  // Six frames cover 8000 to 8800. The first one starts the event and sends nothing, the next four
  // send one packet each, and the sixth sends three, seven in all. The clock moves 20 ms per
  // frame, matching 160 samples at 8 kHz.
  for (int i = 0; i <= 5; ++i, ts += 160) {
    ASSERT_EQ(0, sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, 0, frame.data(), 160, nullptr, nullptr, nullptr,
                                         0, 0));
    clock.AdvanceTimeMilliseconds(20);
  }
  const std::vector<std::pair<uint8_t, uint16_t>> first_event = {{5, 100}};
  ASSERT_EQ(first_event, feedback.events);
  ASSERT_EQ(4u + 3u, transport.packets.size());
  const uint16_t durations[7] = {160, 320, 480, 640, 800, 800, 800};
  for (size_t i = 0; i < 7; ++i) {
    const std::vector<uint8_t>& p = transport.packets[i].bytes;
    // A 12-byte header and a 4-byte event payload: code, end flag with volume, and a 16-bit
    // duration.
    ASSERT_EQ(16u, p.size());
    const RTPHeader h = RtpSenderParse(p);
    EXPECT_EQ(101, h.payloadType);
    // All packets of one event keep its starting timestamp; progress shows in the duration field.
    EXPECT_EQ(8000u, h.timestamp);
    EXPECT_EQ(i == 0, h.markerBit);
    EXPECT_EQ(5, p[12]);
    EXPECT_EQ(i >= 4 ? 0x80 | 10 : 10, p[13]);
    EXPECT_EQ(durations[i], RtpUtility::BufferToUWord16(p.data() + 14));
  }
  int8_t active = 0;
  // The event is still reported as active 20 ms after its last packet.
  EXPECT_TRUE(sender.SendTelephoneEventActive(&active));
  EXPECT_EQ(5, active);
  // Audio again; the second event waits for 100 ms after the first ended.
  for (int i = 0; i < 5; ++i, ts += 160) {
    ASSERT_EQ(0, sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, 0, frame.data(), 160, nullptr, nullptr, nullptr,
                                         0, 0));
    clock.AdvanceTimeMilliseconds(20);
  }
  EXPECT_EQ(7u + 5u, transport.packets.size());
  // The mask removes the marker bit and leaves payload type 0, so audio is flowing again.
  EXPECT_EQ(0, transport.packets.back().bytes[1] & 0x7F);
  ASSERT_EQ(0, sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, 0, frame.data(), 160, nullptr, nullptr, nullptr,
                                       0, 0));
  EXPECT_EQ(2u, feedback.events.size());
}

}  // namespace
}  // namespace KovraRTC
