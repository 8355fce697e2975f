// Received compound RTCP packets. The first byte's low bit allows reduced
// size RTCP, its next bits pick our SSRC (so that feedback about us is
// handled); the rest is one packet, walked item by item by RTCPParserV2,
// header by header by RTCPPacketIterator, and then fed twice, 10 s apart,
// to an RTCPReceiver whose TMMBR and timer bookkeeping runs after each. The packet is an exact-size
// heap copy so that any read past it is caught; every item record must be
// within its bounds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_receiver.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_utility.h"

namespace {

using namespace KovraRTC::RTCPUtility;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Walk(const uint8_t* data, size_t size, bool reduced) {
  RTCPParserV2 parser(data, size, reduced);
  size_t items = 0;
  for (RTCPPacketTypes c = parser.Begin(); c != kRtcpNotValidCode; c = parser.Iterate()) {
    Check(++items <= size);  // every item consumes input
    Check(parser.LengthLeft() >= 0 && static_cast<size_t>(parser.LengthLeft()) <= size);
    Check(c <= kRtcpAppItemCode);
    const RTCPPacket& p = parser.Packet();
    switch (c) {
      case kRtcpSdesChunkCode:
        Check(std::memchr(p.CName.CName, 0, KovraRTC::kRtcpCnameSize) != nullptr);
        for (const char* s = p.CName.CName; *s; ++s) Check(*s >= 0x20 && *s <= 0x7B && *s != '%' && *s != '\\');
        break;
      case kRtcpPsfbRpsiCode:
        Check(p.RPSI.NumberOfValidBits <= kRtcpRpsiDataSize * 8);
        break;
      case kRtcpAppItemCode:
        Check(p.APP.Size > 3 && p.APP.Size <= sizeof(p.APP.Data));
        break;
      case kRtcpRtpfbTmmbrItemCode:
      case kRtcpRtpfbTmmbnItemCode:
        Check(p.TMMBRItem.MeasuredOverhead < 512);
        break;
      default:
        break;
    }
  }
  Check(parser.Iterate() == kRtcpNotValidCode || items < size);
}

void Receive(const uint8_t* data, size_t size, bool reduced, uint8_t selector) {
  KovraRTC::SimulatedClock clock(int64_t{1000000} * 1000);
  KovraRTC::RTCPReceiver receiver(0, &clock, nullptr);
  // Our SSRC: 0, 1, or one of the common seed values.
  static const uint32_t kSsrcs[4] = {0, 1, 2, 0x22222222};
  const uint32_t ours = kSsrcs[(selector >> 1) & 3];
  receiver.SetSsrcs(ours, {ours});
  receiver.SetRemoteSSRC(1);
  for (int round = 0; round < 2; ++round) {
    RTCPParserV2 parser(data, size, reduced);
    KovraRTC::RTCPHelp::RTCPPacketInformation info;
    receiver.IncomingRTCPPacket(info, &parser);
    Check(info.nackSequenceNumbers.size() <= KovraRTC::RTCPHelp::kMaxNackListSize);
    Check(info.applicationData.size() <= 0xFFFF);
    receiver.TriggerCallbacksFromRTCPPacket(info);
    receiver.UpdateRTCPReceiveInformationTimers();
    std::vector<KovraRTC::RTCPHelp::TmmbEntry> entries;
    const int32_t held = receiver.TMMBRReceived(0, 0, nullptr);
    if (held > 0) Check(receiver.TMMBRReceived(static_cast<uint32_t>(held), 0, &entries) <= held);
    std::string cname;
    if (receiver.CNAME(1, &cname) == 0) Check(cname.size() <= 255);
    clock.AdvanceTimeMilliseconds(10000);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  const uint8_t selector = in.u8();
  const bool reduced = (selector & 1) != 0;
  const std::string bytes = in.rest();
  std::unique_ptr<uint8_t[]> packet(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::memcpy(packet.get(), bytes.data(), bytes.size());
  Walk(packet.get(), bytes.size(), reduced);
  RTCPPacketIterator it(packet.get(), bytes.size());
  size_t headers = 0;
  for (const RTCPCommonHeader* h = it.Begin(); h != nullptr; h = it.Iterate()) {
    Check(h->LengthInOctets >= 4 && ++headers <= bytes.size() / 4);
  }
  Receive(packet.get(), bytes.size(), reduced, selector);
  return 0;
}
