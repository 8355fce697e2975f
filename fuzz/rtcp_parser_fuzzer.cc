// Received compound RTCP packets. The first byte's low bit allows reduced
// size RTCP; the rest is one packet, walked item by item by RTCPParserV2
// and header by header by RTCPPacketIterator. The packet is an exact-size
// heap copy so that any read past it is caught; every item record must be
// within its bounds.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "media/video_transport/rtp_rtcp/rtcp_utility.h"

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
        Check(std::memchr(p.CName.CName, 0, kRtcpCnameSize) != nullptr);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  const bool reduced = (in.u8() & 1) != 0;
  const std::string bytes = in.rest();
  std::unique_ptr<uint8_t[]> packet(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::memcpy(packet.get(), bytes.data(), bytes.size());
  Walk(packet.get(), bytes.size(), reduced);
  RTCPPacketIterator it(packet.get(), bytes.size());
  size_t headers = 0;
  for (const RTCPCommonHeader* h = it.Begin(); h != nullptr; h = it.Iterate()) {
    Check(h->LengthInOctets >= 4 && ++headers <= bytes.size() / 4);
  }
  return 0;
}
