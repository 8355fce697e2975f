// The RTP/RTCP module facade: configuration defaults, MTU and overhead
// arithmetic, key-frame request methods, SSRC collisions, pacer callbacks,
// the engine's set-up calls and the fan-out to child modules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_impl.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "tests/fakes/recording_rtp_transport.h"

namespace KovraRTC {
namespace {

// Exercises one module, created through the factory, against a simulated clock and a transport
// that records packets instead of sending them. Calls go in through the public interface, and
// results are read from return codes, getters, the recorded packets and, for NACKs, the module's
// RTCP sender. Time moves only when a test advances the clock, so waits can be checked to the
// millisecond. The module keeps using the clock and transport it was configured with, so both must
// outlive it. A second module made with the first as its parent shows how frames and settings pass
// between the two.
class RtpRtcpImplTest : public ::testing::Test {
 protected:
  RtpRtcpImplTest() : clock_(int64_t{5000} * 1000000) {
    // Cleared before the module is created, so that construction already runs with false.
    g_tv_fec = false;
    module_.reset(Make(&transport_, nullptr));
  }
  // Writes true rather than a saved value, because the global outlives the fixture and would carry
  // over into later tests in the same process. This body runs before the members are destroyed, so
  // the module is still alive here.
  ~RtpRtcpImplTest() override { g_tv_fec = true; }

  // Returns a raw pointer that the caller must own. A null parent gives a standalone module; any
  // other parent makes the new module its child. All modules made here share one clock.
  RtpRtcp* Make(Transport* transport, RtpRtcp* parent) {
    RtpRtcp::Configuration config;
    config.id = 0;
    config.clock = &clock_;
    config.outgoing_transport = transport;
    config.default_module = parent;
    return RtpRtcp::CreateRtpRtcp(config);
  }

  // The payload type has to stay 100, because SendFrame passes that number and the set-up test
  // expects it in the packet.
  static VideoCodec Vp8Codec() {
    VideoCodec codec;
    // VideoCodec is a plain struct, so without this the fields not set below would hold
    // indeterminate values.
    std::memset(&codec, 0, sizeof(codec));
    std::strcpy(codec.payloadName, "VP8");
    codec.payloadType = 100;
    codec.maxBitrate = 2000;
    return codec;
  }

  // Sends a key frame of filler bytes with payload type 100, so a codec with that type should be
  // registered on the sending module first. The return value is the module's own.
  int32_t SendFrame(RtpRtcp* module, size_t size, uint32_t frame_number = 5) {
    std::vector<uint8_t> frame(size, 0x42);
    RTPVideoHeader header = {};
    header.codec = kRtpVideoVp8;
    header.codecHeader.VP8.InitRTPVideoHeaderVP8();
    return module->SendOutgoingData(kVideoFrameKey, 100, 9000, 10, frame.data(), static_cast<uint32_t>(size),
                                    nullptr, &header, frame_number, 0);
  }

  // Members are destroyed in reverse order, so module_ goes before the clock and transport it
  // points to. Keep it declared last.
  SimulatedClock clock_;
  kovra_test::RecordingRtpTransport transport_;
  std::unique_ptr<RtpRtcp> module_;
};

TEST(RtpRtcpConfigurationTest, Defaults) {
  RtpRtcp::Configuration config;
  EXPECT_EQ(-1, config.id);
  EXPECT_FALSE(config.audio);
  EXPECT_EQ(nullptr, config.clock);
  EXPECT_EQ(nullptr, config.default_module);
  EXPECT_EQ(NullObjectReceiveStatistics(), config.receive_statistics);
  EXPECT_EQ(NullObjectRtpAudioFeedback(), config.audio_feedback);
  EXPECT_EQ(nullptr, config.outgoing_transport);
  EXPECT_EQ(nullptr, config.paced_sender);
  // A null clock is replaced by the real-time clock.
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  // An upper bound, not an equality: the real clock may have moved on since the module was
  // created.
  EXPECT_LE(module->TimeUntilNextProcess(), 5);
}

TEST_F(RtpRtcpImplTest, MtuAndOverhead) {
  EXPECT_EQ(1372 - 12, module_->MaxDataPayloadLength());  // less the RTP header
  // 1400 is the largest MTU accepted; one byte more is refused.
  EXPECT_EQ(-1, module_->SetMaxTransferUnit(1401));
  EXPECT_EQ(0, module_->SetMaxTransferUnit(1400));
  // 1400 less the default 28 bytes of UDP and IPv4 headers.
  EXPECT_EQ(1372, module_->MaxPayloadLength());
  EXPECT_EQ(0, module_->SetTransportOverhead(false, false, 0));  // 8 + 20: unchanged
  EXPECT_EQ(1372, module_->MaxPayloadLength());
  // 20 bytes for TCP, 40 for IPv6 and 10 extra give 70, which is 42 more than the default 28.
  EXPECT_EQ(0, module_->SetTransportOverhead(true, true, 10));  // 70
  EXPECT_EQ(1372 - 42, module_->MaxPayloadLength());
  EXPECT_EQ(0, module_->SetMaxTransferUnit(1000));
  // The overhead set earlier survives a change of MTU: 1000 - 70 = 930.
  EXPECT_EQ(930, module_->MaxPayloadLength());
  EXPECT_LE(module_->MaxDataPayloadLength(), 1372);
}

TEST_F(RtpRtcpImplTest, EngineSetUpCalls) {
  EXPECT_EQ(0, module_->SetREMBStatus(false));
  EXPECT_FALSE(module_->REMB());
  EXPECT_EQ(0, module_->SetStartTimestamp(0));
  EXPECT_EQ(0u, module_->StartTimestamp());
  EXPECT_EQ(0, module_->RegisterSendRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  EXPECT_EQ(0, module_->DeregisterSendRtpHeaderExtension(kRtpExtensionVideoRotation));
  EXPECT_EQ(0, module_->RegisterSendPayload(Vp8Codec()));
  EXPECT_EQ(0, module_->SetRTCPStatus(kRtcpCompound));
  EXPECT_EQ(kRtcpCompound, module_->RTCP());
  EXPECT_EQ(0, module_->SetSendingStatus(true));
  EXPECT_TRUE(module_->Sending());
  // Type 99 was never registered, so removal fails, and type 100 stays usable for the frame below.
  EXPECT_EQ(-1, module_->DeRegisterSendPayload(99));
  // At most 1360 bytes of data fit in a packet, so two packets could carry 2720 at best and 3000
  // bytes need three.
  EXPECT_EQ(0, SendFrame(module_.get(), 3000));
  ASSERT_EQ(3u, transport_.packets.size());
  RTPHeader h;
  // The last packet is the one to parse, since the marker bit ends a video frame.
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(transport_.packets[2].bytes.data(), transport_.packets[2].bytes.size())
                  .Parse(h));
  EXPECT_EQ(100, h.payloadType);
  EXPECT_TRUE(h.markerBit);
  EXPECT_EQ(module_->SSRC(), h.ssrc);
  EXPECT_EQ(5u, transport_.packets[2].frame_number);
  EXPECT_EQ(kRtpVideoVp8, module_->SendVideoCodec());
  EXPECT_EQ(100, module_->SendPayloadType());
  EXPECT_EQ(90000, module_->CurrentSendFrequencyHz());
}

// Nothing drives Process in this system; called, it keeps its 5 ms rhythm
// and, without received reports, neither times out nor reports a round trip.
TEST_F(RtpRtcpImplTest, ProcessRhythm) {
  EXPECT_EQ(5, module_->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(7);
  // An overdue module reports a negative time: 5 - 7 = -2.
  EXPECT_EQ(-2, module_->TimeUntilNextProcess());
  ASSERT_EQ(0, module_->SetRTCPStatus(kRtcpCompound));
  ASSERT_EQ(0, module_->SetSendingStatus(true));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, module_->Process());
    // The next deadline counts from the latest call, not from the missed one: after a gap of 1500
    // ms it is again 5 ms away.
    EXPECT_EQ(5, module_->TimeUntilNextProcess());
    clock_.AdvanceTimeMilliseconds(1500);
  }
  EXPECT_TRUE(transport_.packets.empty());
  EXPECT_TRUE(transport_.rtcp.empty());
}

TEST_F(RtpRtcpImplTest, KeyFrameRequestMethods) {
  EXPECT_EQ(0, module_->RequestKeyFrame());  // an RTP intra request (FIR)
  ASSERT_EQ(1u, transport_.packets.size());
  EXPECT_EQ(8u, transport_.packets[0].bytes.size());
  EXPECT_EQ(192, transport_.packets[0].bytes[1]);
  const struct {
    int method;
    // The setter accepts every value here, even 0 and 4; an unusable method shows up only as -1
    // from the request itself.
    int32_t result;
  } cases[] = {{2, 0}, {3, 0}, {1, 0}, {0, -1}, {4, -1}};
  for (const auto& c : cases) {
    ASSERT_EQ(0, module_->SetKeyFrameRequestMethod(static_cast<KeyFrameRequestMethod>(c.method)));
    EXPECT_EQ(c.result, module_->RequestKeyFrame()) << c.method;
  }
  // One packet came from the request before the table and one from a row of the table.
  EXPECT_EQ(2u, transport_.packets.size());  // PLI and FIR over RTCP send nothing
}

TEST_F(RtpRtcpImplTest, OneNewSsrcPerCollision) {
  ASSERT_EQ(0, module_->SetSendingStatus(true));
  const uint32_t first = module_->SSRC();
  // A remote SSRC equal to our own is a collision, which makes the module choose a new one.
  EXPECT_EQ(0, module_->SetRemoteSSRC(first));
  const uint32_t second = module_->SSRC();
  EXPECT_NE(first, second);
  EXPECT_EQ(0, module_->SetRemoteSSRC(second));
  EXPECT_EQ(second, module_->SSRC());  // ignored until sending restarts
  ASSERT_EQ(0, module_->SetSendingStatus(false));
  ASSERT_EQ(0, module_->SetSendingStatus(true));
  // Read again after the restart, so the check does not depend on whether restarting kept the
  // SSRC.
  const uint32_t third = module_->SSRC();
  EXPECT_EQ(0, module_->SetRemoteSSRC(third));
  EXPECT_NE(third, module_->SSRC());
}

TEST_F(RtpRtcpImplTest, PacerCallbacksAndEmptyLists) {
  // A packet for an SSRC other than the module's own is answered with true, not reported as a
  // failure.
  EXPECT_TRUE(module_->TimeToSendPacket(module_->SSRC() + 1, 10, 0));
  EXPECT_EQ(0, module_->SetSendingMediaStatus(false));
  // The result is the number of padding bytes sent, and with media sending off it is none of the
  // 500.
  EXPECT_EQ(0, module_->TimeToSendPadding(500));
  // Empty lists ask for nothing and change nothing.
  EXPECT_EQ(0, module_->SendNACK(nullptr, 0));
  module_->SetTargetSendBitrate({});
  const uint16_t list[3] = {1, 2, 3};
  EXPECT_EQ(0, module_->SendNACK(list, 3));
  EXPECT_EQ(0, module_->SendNACK(list, 3));  // within the wait: no request
  // Starting at 1 shows that the call really writes the zero.
  uint32_t bytes = 1, packets = 1;
  EXPECT_EQ(0, module_->DataCountersRTP(&bytes, &packets));
  EXPECT_EQ(0u, bytes);
  EXPECT_EQ(0, module_->DataCountersRTP(nullptr, nullptr));
}

// Without round trips the whole list may be asked for again after 100 ms;
// within that a list continues after the last number asked for, 253 at most.
TEST_F(RtpRtcpImplTest, NackRequestsAreThrottled) {
  // The cast relies on the factory returning a ModuleRtpRtcpImpl. It gives access to the last
  // request and the request count.
  const RTCPSender& rtcp = static_cast<ModuleRtpRtcpImpl*>(module_.get())->rtcp_sender();
  std::vector<uint16_t> list(300);
  // The list crosses the 16-bit wrap: index 136 becomes 0 and the last entry is 163.
  for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint16_t>(65400 + i);
  EXPECT_EQ(0, module_->SendNACK(list.data(), 300));
  ASSERT_EQ(253u, rtcp.LastNackRequest().size());
  EXPECT_EQ(65400, rtcp.LastNackRequest().front());
  clock_.AdvanceTimeMilliseconds(50);
  EXPECT_EQ(0, module_->SendNACK(list.data(), 300));
  ASSERT_EQ(47u, rtcp.LastNackRequest().size());
  // 65400 + 253 = 65653, which wraps to 117, so continuing the list must work across the wrap.
  EXPECT_EQ(static_cast<uint16_t>(65400 + 253), rtcp.LastNackRequest().front());
  EXPECT_EQ(2, rtcp.NackRequestCount());
  // Nothing new within the wait: no request.
  EXPECT_EQ(0, module_->SendNACK(list.data(), 300));
  EXPECT_EQ(2, rtcp.NackRequestCount());
  const struct {
    int64_t advance_ms;
    int requests;
  } waits[] = {{50, 2}, {1, 3}};  // 100 ms since the full list, then 101
  // The partial request at 50 ms does not restart the wait. At 100 ms the count is still 2; at 101
  // ms the whole list goes out again, from its first number.
  for (const auto& w : waits) {
    clock_.AdvanceTimeMilliseconds(w.advance_ms);
    EXPECT_EQ(0, module_->SendNACK(list.data(), 300));
    EXPECT_EQ(w.requests, rtcp.NackRequestCount()) << w.advance_ms;
  }
  EXPECT_EQ(65400, rtcp.LastNackRequest().front());
}

TEST_F(RtpRtcpImplTest, ChildrenTakeTheFrames) {
  kovra_test::RecordingRtpTransport child_transport;
  // Declared after child_transport so that on an early return the child is destroyed before the
  // transport it uses.
  std::unique_ptr<RtpRtcp> child(Make(&child_transport, module_.get()));
  ASSERT_EQ(0, child->RegisterSendPayload(Vp8Codec()));
  ASSERT_EQ(0, child->SetMaxTransferUnit(1000));
  // The parent needs the type as well, because it sends the last frame itself once the child is
  // gone.
  ASSERT_EQ(0, module_->RegisterSendPayload(Vp8Codec()));
  EXPECT_EQ(child->MaxDataPayloadLength(), module_->MaxDataPayloadLength());  // the smallest child's
  // 1000 - 28 of transport overhead - 12 of RTP header = 960. The parent alone would report 1360.
  EXPECT_EQ(960, child->MaxDataPayloadLength());
  EXPECT_TRUE(module_->SendingMedia());
  EXPECT_EQ(0, SendFrame(module_.get(), 500, 7));
  EXPECT_TRUE(transport_.packets.empty());
  ASSERT_EQ(1u, child_transport.packets.size());
  // The frame number 7 given to the parent does not reach the child's packet, which carries all
  // ones instead.
  EXPECT_EQ(0xFFFFFFFFu, child_transport.packets[0].frame_number);
  bool fec = false;
  uint8_t red = 0, ulp = 0;
  // FEC is set on the child only, yet the parent's getter reports it.
  ASSERT_EQ(0, child->SetGenericFECStatus(true, 116, 117));
  module_->GenericFECStatus(fec, red, ulp);
  EXPECT_TRUE(fec);
  // A child gone is gone from the list.
  child.reset();
  EXPECT_EQ(0, SendFrame(module_.get(), 500, 8));
  // With no child left, the parent's own transport gets its first packet.
  EXPECT_EQ(1u, transport_.packets.size());
}

}  // namespace
}  // namespace KovraRTC
