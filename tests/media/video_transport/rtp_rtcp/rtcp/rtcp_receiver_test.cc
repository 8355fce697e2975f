// The RTCP receiver fed compound packets from the RFC-layout builder, with
// a recording module and recording observers on a simulated clock.
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtcp_test_builder.h"

namespace KovraRTC {
namespace {

using test::RtcpBuilder;

// Three distinct streams: the receiver's own, the remote peer it is set to follow, and a third
// party. Tests that aim a message at the third SSRC check what is ignored or treated differently.
constexpr uint32_t kOurSsrc = 0x1000, kRemoteSsrc = 0x2000, kOtherSsrc = 0x3000;

// Stands in for the module the receiver calls back into. It keeps what the receiver hands over and
// answers one question, when our own sender report left, from a value the test sets.
class FakeModule : public RTCPReceiverModule {
 public:
  // Answers with the same time whatever report is asked about, so a test steers the round trip
  // through send_time_ms alone. The log of arguments shows which report blocks led to a lookup.
  int64_t SendTimeOfSendReport(uint32_t last_sr) override {
    asked_last_sr.push_back(last_sr);
    return send_time_ms;
  }
  void OnRequestSendReport() override { ++report_requests; }
  // Each call adds one inner list, so nacks.size() counts the callbacks and not the lost packets.
  void OnReceivedNACK(const std::list<uint16_t>& nack) override { nacks.emplace_back(nack.begin(), nack.end()); }
  // Replaces the stored set instead of adding to it, so tmmbn shows just the latest one. A null
  // set leaves it empty but still counts as a call.
  void SetTMMBN(const TMMBRSet* set) override {
    tmmbn.clear();
    for (uint32_t i = 0; set != nullptr && i < set->lengthOfSet(); ++i) {
      tmmbn.push_back({set->Tmmbr(static_cast<int>(i)), set->PacketOH(static_cast<int>(i)), set->Ssrc(static_cast<int>(i))});
    }
    ++tmmbn_calls;
  }
  std::vector<RTCPHelp::TmmbEntry> tmmbn;
  int tmmbn_calls = 0;

  int64_t send_time_ms = 0;
  std::vector<uint32_t> asked_last_sr;
  int report_requests = 0;
  std::vector<std::vector<uint16_t>> nacks;
};

// One object plays all three observer roles and writes to one list, so the order of entries also
// shows the order between different observers.
struct Recorder : public RtcpIntraFrameObserver, public RtcpBandwidthObserver, public RtcpFeedback {
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override { calls.push_back("intra " + std::to_string(ssrc)); }
  void OnReceivedSLI(uint32_t ssrc, uint8_t id) override {
    calls.push_back("sli " + std::to_string(ssrc) + " " + std::to_string(id));
  }
  void OnReceivedRPSI(uint32_t ssrc, uint64_t id) override {
    calls.push_back("rpsi " + std::to_string(ssrc) + " " + std::to_string(id));
  }
  void OnLocalSsrcChanged(uint32_t o, uint32_t n) override {
    calls.push_back("ssrc " + std::to_string(o) + " " + std::to_string(n));
  }
  void OnReceivedEstimatedBitrate(uint32_t bitrate) override { calls.push_back("remb " + std::to_string(bitrate)); }
  // Only the number of blocks and the round trip are kept, so "rr 1 1" means one block and 1 ms.
  // The arrival time is dropped.
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, uint16_t rtt, int64_t) override {
    calls.push_back("rr " + std::to_string(blocks.size()) + " " + std::to_string(rtt));
  }
  // Records the payload's length and not its bytes. The name appears as a decimal number.
  void OnRtcpAppData(int32_t, uint8_t sub, uint32_t name, uint16_t length, const uint8_t*) override {
    calls.push_back("app " + std::to_string(sub) + " " + std::to_string(name) + " " + std::to_string(length));
  }
  void OnRtcpVoipMetric(int32_t, const RTCPVoIPMetric& m) override {
    calls.push_back("voip " + std::to_string(m.lossRate));
  }
  void OnRtcpReceiverReport(int32_t, uint32_t remote) override { calls.push_back("fb " + std::to_string(remote)); }
  std::vector<std::string> calls;
};

// Each test gets a new receiver. The clock, module and recorder are declared before receiver_,
// which holds pointers to them; members are destroyed in reverse order, so the receiver goes
// first. Keep that order when adding members.
class RtcpReceiverTest : public ::testing::Test {
 protected:
  RtcpReceiverTest() : clock_(int64_t{1000000} * 1000), receiver_(0, &clock_, &module_) {
    receiver_.RegisterRtcpObservers(&rec_, &rec_, &rec_);
    receiver_.SetSsrcs(kOurSsrc, {kOurSsrc});
    receiver_.SetRemoteSSRC(kRemoteSsrc);
    // Setting the local SSRC can itself be reported to the observers. Clearing here lets each test
    // compare the whole list from an empty start.
    rec_.calls.clear();
  }

  // Runs a packet through both stages: parsing fills info, then the callbacks are fired from it.
  // Calling only the first would leave the recorder without the observer calls. The result is the
  // set of packet type flags. A failed parse is checked with EXPECT because gtest's ASSERT macros
  // need a function returning void.
  uint32_t Feed(const std::vector<uint8_t>& bytes) {
    RTCPUtility::RTCPParserV2 parser(bytes.data(), bytes.size(), true);
    RTCPHelp::RTCPPacketInformation info;
    EXPECT_EQ(receiver_.IncomingRTCPPacket(info, &parser), 0);
    receiver_.TriggerCallbacksFromRTCPPacket(info);
    return info.rtcpPacketTypeFlags;
  }
  // A report with no blocks is the smallest packet that makes a sender known to the receiver,
  // which TMMBR handling depends on.
  std::vector<uint8_t> Rr(uint32_t from = kRemoteSsrc) { return RtcpBuilder().Rr(from, 0).bytes(); }

  SimulatedClock clock_;
  FakeModule module_;
  Recorder rec_;
  RTCPReceiver receiver_;
};

TEST_F(RtcpReceiverTest, NothingReceived) {
  EXPECT_EQ(receiver_.LastReceivedReceiverReport(), -1);
  RTCPSenderInfo info;
  EXPECT_EQ(receiver_.SenderInfoReceived(&info), -1);
  EXPECT_EQ(receiver_.SenderInfoReceived(nullptr), -1);
  uint16_t rtt = 0;
  EXPECT_EQ(receiver_.RTT(kRemoteSsrc, &rtt, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(receiver_.TMMBRReceived(0, 0, nullptr), -1);
  // Having never received a report is not a timeout; there must be an earlier report to measure
  // from.
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  std::string cname;
  EXPECT_EQ(receiver_.CNAME(kRemoteSsrc, &cname), -1);
}

TEST_F(RtcpReceiverTest, NackBitmaskExpands) {
  // Bit n of the mask stands for the packet n + 1 after the base number. 0x0005 has bits 0 and 2
  // set, so base 100 yields 100, 101 and 103.
  EXPECT_EQ(Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Nack(kRemoteSsrc, kOurSsrc, {{100, 0x0005}}).bytes()),
            kRtcpRr | kRtcpNack);
  ASSERT_EQ(module_.nacks.size(), 1u);
  EXPECT_EQ(module_.nacks[0], (std::vector<uint16_t>{100, 101, 103}));
  // Wraps at 16 bits; a NACK about another stream is ignored.
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Nack(kRemoteSsrc, kOurSsrc, {{65535, 0x8001}}).bytes());
  ASSERT_EQ(module_.nacks.size(), 2u);
  // Bits 0 and 15 of 0x8001 give 65535 + 1 and 65535 + 16, which modulo 65536 are 0 and 15.
  EXPECT_EQ(module_.nacks[1], (std::vector<uint16_t>{65535, 0, 15}));
  EXPECT_EQ(Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Nack(kRemoteSsrc, kOtherSsrc, {{1, 0}}).bytes()), kRtcpRr);
  EXPECT_EQ(module_.nacks.size(), 2u);
}

TEST_F(RtcpReceiverTest, FirBySequenceNumberAndSpacing) {
  auto fir = [&](uint8_t seq) { return RtcpBuilder().Rr(kRemoteSsrc, 0).Fir(kRemoteSsrc, {{kOurSsrc, seq}}).bytes(); };
  EXPECT_TRUE(Feed(fir(1)) & kRtcpFir);
  // A gap of 100 ms is well over the minimum spacing, so the refusal that follows can only come
  // from the repeated sequence number.
  clock_.AdvanceTimeMilliseconds(100);
  EXPECT_FALSE(Feed(fir(1)) & kRtcpFir);  // same sequence number
  EXPECT_TRUE(Feed(fir(2)) & kRtcpFir);
  clock_.AdvanceTimeMilliseconds(17);
  EXPECT_FALSE(Feed(fir(3)) & kRtcpFir);  // 17 ms after the last accepted one
  clock_.AdvanceTimeMilliseconds(1);
  // Sequence number 3 was refused for timing a millisecond ago and is accepted now. A refused
  // request therefore must not be remembered as handled, or the sender's retry would be lost.
  EXPECT_TRUE(Feed(fir(3)) & kRtcpFir);  // 18 ms
  EXPECT_FALSE(Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Fir(kRemoteSsrc, {{kOtherSsrc, 9}}).bytes()) & kRtcpFir);
  int intra = 0;
  // The list also holds the report and feedback entries of each packet, so only the intra requests
  // for our SSRC are counted. The three come from the requests accepted at 0, 100 and 118 ms.
  for (const auto& c : rec_.calls) intra += c == "intra " + std::to_string(kOurSsrc);
  EXPECT_EQ(intra, 3);
}

TEST_F(RtcpReceiverTest, TmmbrEntriesExpireAfter25Seconds) {
  // Without receive information for the sender the TMMBR is skipped.
  EXPECT_EQ(Feed(RtcpBuilder().Tmmbr(kRemoteSsrc, {{kOurSsrc, 2, 75000, 40}}).bytes()), 0u);
  // Only the first of the three items qualifies. An item holds the SSRC, exponent, mantissa and
  // overhead, so its rate is 75000 << 2 = 300000 bit/s, read back below as 300 kbit/s.
  EXPECT_EQ(Feed(RtcpBuilder()
                     .Rr(kRemoteSsrc, 0)
                     .Tmmbr(kRemoteSsrc, {{kOurSsrc, 2, 75000, 40}, {kOtherSsrc, 0, 100000, 40}, {kOurSsrc, 0, 0, 40}})
                     .bytes()),
            kRtcpRr | kRtcpTmmbr);
  EXPECT_EQ(receiver_.TMMBRReceived(0, 0, nullptr), 1);  // other SSRC and bitrate 0 not stored
  // The limit is inclusive: at exactly 25000 ms the entry is still there, and one millisecond
  // later it is gone.
  clock_.AdvanceTimeMilliseconds(25000);
  std::vector<RTCPHelp::TmmbEntry> c;
  ASSERT_EQ(receiver_.TMMBRReceived(10, 0, &c), 1);
  EXPECT_EQ(c[0].bitrate_kbps, 300u);
  EXPECT_EQ(c[0].packet_overhead, 40u);
  EXPECT_EQ(c[0].ssrc, kRemoteSsrc);  // media SSRC 0: the sender's
  clock_.AdvanceTimeMilliseconds(1);
  c.clear();
  EXPECT_EQ(receiver_.TMMBRReceived(10, 0, &c), 0);
  // Zero and not -1: the sender is still known, only its requests have expired.
  EXPECT_EQ(receiver_.TMMBRReceived(0, 0, nullptr), 0);
}

TEST_F(RtcpReceiverTest, TmmbrGivesTheBoundingSetAndTheLowestRequest) {
  // Both peers must be known before their requests count, hence a plain report from each. The
  // calls these cause are cleared so that front() below belongs to the TMMBR packet.
  Feed(Rr());
  Feed(Rr(kOtherSsrc));
  rec_.calls.clear();
  // 200 kbit/s at 40 bytes from one peer, 300 kbit/s at 80 from the other:
  // both bound (intersection 312.5 packets/s below 625).
  EXPECT_TRUE(Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Tmmbr(kRemoteSsrc, {{kOurSsrc, 3, 25000, 40}}).bytes()) &
              kRtcpTmmbr);
  EXPECT_EQ(module_.tmmbn_calls, 1);
  // The limit reaches the bandwidth observer as an estimated bitrate in bit/s, 25000 << 3 =
  // 200000, and ahead of the report entry of the same packet.
  EXPECT_EQ(rec_.calls.front(), "remb 200000");
  rec_.calls.clear();
  // The second limit is 75000 << 2 = 300000 bit/s at 80 bytes. The lines cross at (300000 -
  // 200000) / ((80 - 40) * 8) = 312.5 packets/s, while the first limit reaches zero payload at
  // 200000 / (40 * 8) = 625. Above the crossing the second limit is the tighter one, so both stay
  // in the set.
  Feed(RtcpBuilder().Rr(kOtherSsrc, 0).Tmmbr(kOtherSsrc, {{kOurSsrc, 2, 75000, 80}}).bytes());
  ASSERT_EQ(module_.tmmbn.size(), 2u);
  EXPECT_EQ(module_.tmmbn[0].bitrate_kbps, 200u);
  EXPECT_EQ(module_.tmmbn[0].ssrc, kRemoteSsrc);
  EXPECT_EQ(module_.tmmbn[1].bitrate_kbps, 300u);
  EXPECT_EQ(module_.tmmbn[1].ssrc, kOtherSsrc);
  // The observer gets the lowest rate requested by any peer, so the later request for 300 kbit/s
  // does not raise the 200.
  EXPECT_EQ(rec_.calls.front(), "remb 200000");
}

TEST_F(RtcpReceiverTest, TmmbrFollowedByTooManyBytesIsSkipped) {
  Feed(Rr());
  // 201 items: 1608 bytes from the first item on.
  std::vector<RtcpBuilder::Tmmb> items(201, {kOurSsrc, 2, 75000, 40});
  // Only the TMMBR part is dropped; the receiver report in front of it still counts.
  EXPECT_EQ(Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Tmmbr(kRemoteSsrc, items).bytes()), kRtcpRr);
  // Two hundred items take 200 * 8 = 1600 bytes, which is still accepted.
  items.resize(200);
  EXPECT_EQ(Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Tmmbr(kRemoteSsrc, items).bytes()), kRtcpRr | kRtcpTmmbr);
}

TEST_F(RtcpReceiverTest, TmmbnBoundingSet) {
  bool owner = false;
  std::vector<RTCPHelp::TmmbEntry> set;
  EXPECT_EQ(receiver_.BoundingSet(&owner, &set), -1);
  // The trailing 4 is the feedback format of a TMMBN, which shares the item layout of a TMMBR. The
  // second item carries 100000 << 1 = 200000 bit/s.
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Tmmbr(kRemoteSsrc, {{kOurSsrc, 0, 200000, 30}, {kOtherSsrc, 1, 100000, 20}}, 4)
           .bytes());
  ASSERT_EQ(receiver_.BoundingSet(&owner, &set), 2);
  // We are an owner because one of the entries names our own SSRC.
  EXPECT_TRUE(owner);
  EXPECT_EQ(set[1].bitrate_kbps, 200u);
  EXPECT_EQ(set[1].ssrc, kOtherSsrc);
}

TEST_F(RtcpReceiverTest, ReceiverReportTimeoutOnce) {
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 1).ReportBlock(kOurSsrc, 0, 0, 100, 0, 0, 0).bytes());
  // The timeout is three report intervals: 3 * 1000 ms has to be exceeded, so 3000 is not enough
  // and 3001 is.
  clock_.AdvanceTimeMilliseconds(3000);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_TRUE(receiver_.RtcpRrTimeout(1000));
  // Reading a timeout also consumes it. It stays quiet, even 5 s later, until another report
  // arrives to arm it again.
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  clock_.AdvanceTimeMilliseconds(5000);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  // The sequence number did grow once (0 → 100) and then stood still.
  EXPECT_TRUE(receiver_.RtcpRrSequenceNumberTimeout(1000));
  // This report repeats sequence number 100. It arms the report timeout again but not the sequence
  // number one, which needs growth, so only the first of the two fires afterwards.
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 1).ReportBlock(kOurSsrc, 0, 0, 100, 0, 0, 0).bytes());
  clock_.AdvanceTimeMilliseconds(3001);
  EXPECT_TRUE(receiver_.RtcpRrTimeout(1000));
  EXPECT_FALSE(receiver_.RtcpRrSequenceNumberTimeout(1000));
}

TEST_F(RtcpReceiverTest, SenderReportOnlyFromTheRemoteSsrc) {
  // A sender report from anyone but the chosen remote SSRC is flagged as a receiver report, and
  // its sender info is not stored.
  EXPECT_EQ(Feed(RtcpBuilder().Sr(kOtherSsrc, 5, 6, 7, 8, 9, 0).bytes()), kRtcpRr);
  RTCPSenderInfo info;
  EXPECT_EQ(receiver_.SenderInfoReceived(&info), -1);
  EXPECT_EQ(Feed(RtcpBuilder().Sr(kRemoteSsrc, 5, 6, 7, 8, 9, 0).bytes()), kRtcpSr);
  ASSERT_EQ(receiver_.SenderInfoReceived(&info), 0);
  EXPECT_EQ(info.NTPseconds, 5u);
  EXPECT_EQ(info.NTPfraction, 6u);
  EXPECT_EQ(info.RTPtimeStamp, 7u);
  EXPECT_EQ(info.sendPacketCount, 8u);
  EXPECT_EQ(info.sendOctetCount, 9u);
  uint32_t arrival_secs = 0, frac = 0, ts = 0;
  receiver_.NTP(nullptr, nullptr, &arrival_secs, &frac, &ts);
  uint32_t now_s, now_f;
  clock_.CurrentNtp(now_s, now_f);
  // The arrival time is the local clock's NTP time at reception and not the 5 s carried in the
  // packet. The clock has not moved since, so the two readings agree.
  EXPECT_EQ(arrival_secs, now_s);
  EXPECT_EQ(ts, 7u);
  // The feedback callback follows every packet but a sender report.
  // Bandwidth observer first, then feedback.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"rr 0 0", "fb " + std::to_string(kOtherSsrc), "rr 0 0"}));
  EXPECT_EQ(receiver_.LastReceivedReceiverReport(), clock_.TimeInMilliseconds());
}

TEST_F(RtcpReceiverTest, RoundTripFromTheSendTimeOfOurReport) {
  const uint32_t dlsr = 0x8000;  // 500 ms
  // Round trip = arrival - send time - delay at the peer. The delay is in units of 1/65536 s, so
  // 0x8000 is 500 ms and 600 - 500 gives 100 ms. The send time must be on the NTP scale, as the
  // arrival is.
  module_.send_time_ms = clock_.CurrentNtpInMilliseconds() - 600;
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 2)
           .ReportBlock(kOurSsrc, 0, 0, 1, 0, 0xABCD, dlsr)
           .ReportBlock(kOtherSsrc, 0, 0, 1, 0, 0xEEEE, dlsr)  // not ours: ignored
           .bytes());
  EXPECT_EQ(module_.asked_last_sr, (std::vector<uint32_t>{0xABCD}));
  uint16_t rtt = 0, avg = 0, min = 0, max = 0;
  ASSERT_EQ(receiver_.RTT(kRemoteSsrc, &rtt, &avg, &min, &max), 0);
  EXPECT_EQ(rtt, 100);
  EXPECT_EQ(avg, 100);
  module_.send_time_ms -= 100;  // now 200 ms
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 1).ReportBlock(kOurSsrc, 0, 0, 2, 0, 0xABCD, dlsr).bytes());
  ASSERT_EQ(receiver_.RTT(kRemoteSsrc, &rtt, &avg, &min, &max), 0);
  EXPECT_EQ(rtt, 200);
  EXPECT_EQ(avg, 150);  // 200/2 + 100/2, rounded
  EXPECT_EQ(min, 100);
  EXPECT_EQ(max, 200);
  // A report arriving before our report was sent still counts 1 ms.
  module_.send_time_ms = clock_.CurrentNtpInMilliseconds() + 1000;
  // The raw result would be -1000 - 500 = -1500 ms. The floor of 1 keeps a measured round trip
  // apart from 0, which stands for none.
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 1).ReportBlock(kOurSsrc, 0, 0, 3, 0, 0xABCD, dlsr).bytes());
  ASSERT_EQ(receiver_.RTT(kRemoteSsrc, &rtt, &avg, &min, &max), 0);
  EXPECT_EQ(rtt, 1);
  EXPECT_EQ(min, 1);
  ASSERT_GE(rec_.calls.size(), 2u);
  // Each of these packets ends with a report entry followed by a feedback entry, so the report is
  // the one before last.
  EXPECT_EQ(rec_.calls[rec_.calls.size() - 2], "rr 1 1");
  std::vector<RTCPReportBlock> blocks;
  receiver_.StatisticsReceived(&blocks);
  // Three reports about our stream leave one stored block, the latest, with sequence number 3.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].extendedHighSeqNum, 3u);
  EXPECT_EQ(receiver_.SetRTT(5), -1);  // measured RTTs win
  EXPECT_EQ(receiver_.ResetRTT(kRemoteSsrc), 0);
  receiver_.RTT(kRemoteSsrc, &rtt, &avg, &min, &max);
  // The four values are unsigned, so a zero sum proves that each of them was reset.
  EXPECT_EQ(rtt + avg + min + max, 0);
}

TEST_F(RtcpReceiverTest, CallbacksInOrder) {
  std::vector<uint8_t> metrics(28, 0);
  metrics[0] = 7;  // loss rate
  // Packs one message of nearly every kind behind a leading receiver report, so a single Feed
  // shows the order of the callbacks whatever their order on the wire.
  const std::vector<uint8_t> bytes = RtcpBuilder()
                                         .Rr(kRemoteSsrc, 0)
                                         .Sdes({{kRemoteSsrc, "peer@127.0.0.1"}})
                                         .Pli(kRemoteSsrc, kOurSsrc)
                                         .Sli(kRemoteSsrc, kOurSsrc, 1, 2, 33)
                                         .Rpsi(kRemoteSsrc, kOurSsrc, 96, {0x81, 0x02}, 0)
                                         .Remb(kRemoteSsrc, 1, 150000, {kOurSsrc})
                                         .SrReq(kRemoteSsrc, kOurSsrc)
                                         .XrVoip(kRemoteSsrc, kOurSsrc, metrics)
                                         .App(3, kRemoteSsrc, "abcd", std::vector<uint8_t>(200, 1))
                                         .ExtendedJitter({42})
                                         .bytes();
  // SDES sets no flag; its effect is seen through CNAME() below. The jitter packet sets a flag but
  // produces no observer call.
  EXPECT_EQ(Feed(bytes), kRtcpRr | kRtcpPli | kRtcpSli | kRtcpRpsi | kRtcpRemb | kRtcpSrReq | kRtcpXrVoipMetric |
                             kRtcpApp | kRtcpTransmissionTimeOffset);
  EXPECT_EQ(module_.report_requests, 1);
  const std::string ours = std::to_string(kOurSsrc);
  // The PLI becomes the intra request. The RPSI bytes carry seven bits each, with the top bit
  // marking continuation: 0x81, 0x02 gives 1 << 7 | 2 = 130. The REMB is 150000 << 1 = 300000
  // bit/s, and the APP name is the four letters read as a big-endian number.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"intra " + ours, "sli " + ours + " 33",
                                                  "rpsi " + ours + " " + std::to_string((1 << 7) | 2), "remb 300000",
                                                  "rr 0 0", "fb " + std::to_string(kRemoteSsrc), "voip 7",
                                                  "app 3 " + std::to_string(0x61626364) + " 200"}));
  std::string cname;
  ASSERT_EQ(receiver_.CNAME(kRemoteSsrc, &cname), 0);
  EXPECT_EQ(cname, "peer@127.0.0.1");

  // BYE drops the CNAME at once and the sender once its reports are old.
  Feed(RtcpBuilder().Rr(kRemoteSsrc, 0).Bye({kRemoteSsrc}).bytes());
  EXPECT_EQ(receiver_.CNAME(kRemoteSsrc, &cname), -1);
  EXPECT_FALSE(receiver_.UpdateRTCPReceiveInformationTimers());
  clock_.AdvanceTimeMilliseconds(25001);
  // The cleanup answers true on the pass that finds the expired sender and false on the next, when
  // nothing is left to do.
  EXPECT_TRUE(receiver_.UpdateRTCPReceiveInformationTimers());
  EXPECT_FALSE(receiver_.UpdateRTCPReceiveInformationTimers());
  EXPECT_EQ(receiver_.TMMBRReceived(0, 0, nullptr), -1);  // erased
}

TEST_F(RtcpReceiverTest, LocalSsrcChangeIsReported) {
  receiver_.SetSsrcs(0x5555, {0x5555});
  // Same main SSRC with one more registered: only a change of the main one is reported, so a
  // single entry is expected.
  receiver_.SetSsrcs(0x5555, {0x5555, 0x6666});
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"ssrc " + std::to_string(kOurSsrc) + " " + std::to_string(0x5555)}));
}

}  // namespace
}  // namespace KovraRTC

#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace KovraRTC {
namespace {

// Goes through the public module instead of the bare receiver, covering the wiring of the
// observers and the result codes for unusable input.
TEST(RtpRtcpIncomingRtcpTest, PacketsReachTheObservers) {
  SimulatedClock clock(int64_t{1000000} * 1000);
  Recorder rec;
  RtpRtcp::Configuration config;
  config.id = 1;
  config.clock = &clock;
  config.intra_frame_callback = &rec;
  config.bandwidth_callback = &rec;
  config.rtcp_feedback = &rec;
  // The module is created last and so destroyed first, while the clock and recorder it points to
  // still exist.
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  const uint32_t ours = module->SSRC();
  // The observers are registered before the module's SSRC is given out.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"ssrc 0 " + std::to_string(ours)}));
  rec.calls.clear();
  module->SetRemoteSSRC(kRemoteSsrc);

  const std::vector<uint8_t> rr = RtcpBuilder().Rr(kRemoteSsrc, 0).bytes();
  // Four bytes of header and four of sender SSRC, with no report blocks.
  ASSERT_EQ(rr.size(), 8u);
  EXPECT_EQ(module->IncomingRtcpPacket(rr.data(), static_cast<uint16_t>(rr.size())), 0);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"rr 0 0", "fb " + std::to_string(kRemoteSsrc)}));

  rec.calls.clear();
  std::vector<uint8_t> bad_version = RtcpBuilder().Rr(kRemoteSsrc, 0).Pli(kRemoteSsrc, ours).bytes();
  // The top two bits hold the version: 0x41 says 1 where RTCP needs 2. The call still answers 0,
  // but reading stops there, so the PLI behind it reaches nobody.
  bad_version[0] = 0x41;
  EXPECT_EQ(module->IncomingRtcpPacket(bad_version.data(), static_cast<uint16_t>(bad_version.size())), 0);
  // The version and type are valid, but the length field claims (0x3FFF + 1) * 4 = 65536 bytes in
  // a packet of four. Unlike the wrong version, this is answered with -1.
  const uint8_t garbage[] = {0x80, 201, 0x3F, 0xFF};
  EXPECT_EQ(module->IncomingRtcpPacket(garbage, sizeof(garbage)), -1);
  EXPECT_EQ(module->IncomingRtcpPacket(nullptr, 0), -1);
  EXPECT_TRUE(rec.calls.empty());

  // Reduced size: a PLI alone is read.
  const std::vector<uint8_t> pli = RtcpBuilder().Pli(kRemoteSsrc, ours).bytes();
  EXPECT_EQ(module->IncomingRtcpPacket(pli.data(), static_cast<uint16_t>(pli.size())), 0);
  ASSERT_FALSE(rec.calls.empty());
  EXPECT_EQ(rec.calls.front(), "intra " + std::to_string(ours));
}

}  // namespace
}  // namespace KovraRTC
