// The RED/ULPFEC receive path. The first byte picks the entry:
//   0  a run of RED packets (two-byte length, the bytes) through the RTP
//      header parser and FecReceiver::AddReceivedRedPacket, each followed
//      by ProcessReceivedFec; the sink checks every packet it is handed;
//   1  a run of records (a flag byte: bit 0 FEC, bit 1 decode after it;
//      a two-byte sequence number; a two-byte length; the bytes) straight
//      into ForwardErrorCorrection::DecodeFEC.
// Every packet is an exact-size heap copy so that any read past it is
// caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "media/video_transport/fec/fec_receiver.h"
#include "media/video_transport/fec/forward_error_correction.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace {

class CheckingSink : public KovraRTC::RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const KovraRTC::rtp::KovraRtcRTPHeader*) override {
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t* packet, int length) override {
    if (length < 0 || length > KovraRTC::kFecMaxPacketSize) __builtin_trap();
    // Touch every byte handed over.
    uint8_t x = 0;
    for (int i = 0; i < length; ++i) x ^= packet[i];
    sum_ += x;
    return (sum_ & 7) != 0;  // refuse some, as a busy receive path may
  }

 private:
  unsigned sum_ = 0;
};

void RedRun(kovra::fuzz::Input* in) {
  CheckingSink sink;
  std::unique_ptr<KovraRTC::FecReceiver> receiver(KovraRTC::FecReceiver::Create(1, &sink));
  while (!in->empty()) {
    const std::string bytes = in->bytes(in->u16() % 1600);
    std::unique_ptr<uint8_t[]> packet(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::memcpy(packet.get(), bytes.data(), bytes.size());
    KovraRTC::RTPHeader header;
    if (!KovraRTC::RtpUtility::RTPHeaderParser(packet.get(), bytes.size()).Parse(header)) continue;
    const int r = receiver->AddReceivedRedPacket(header, packet.get(), static_cast<int>(bytes.size()), 117);
    if (r != 0 && r != -1) __builtin_trap();
    receiver->ProcessReceivedFec();
  }
}

void DecodeRun(kovra::fuzz::Input* in) {
  using Fec = KovraRTC::ForwardErrorCorrection;
  Fec fec(1);
  Fec::ReceivedPacketList received;
  Fec::RecoveredPacketList recovered;
  while (!in->empty()) {
    const uint8_t flags = in->u8();
    const uint16_t seq = in->u16();
    const std::string bytes = in->bytes(in->u16() % (KovraRTC::kFecMaxPacketSize + 1));
    auto* r = new Fec::ReceivedPacket;
    r->pkt = new Fec::Packet;
    std::memcpy(r->pkt->data, bytes.data(), bytes.size());
    r->pkt->length = static_cast<uint16_t>(bytes.size());
    r->is_fec = (flags & 1) != 0;
    r->seq_num = seq;
    r->ssrc = 0x1234;
    received.push_back(r);
    if (flags & 2) {
      if (fec.DecodeFEC(&received, &recovered) != 0) __builtin_trap();
      if (!received.empty() || recovered.size() > static_cast<size_t>(KovraRTC::kMaxMediaPackets) + 1)
        __builtin_trap();
      for (const auto* p : recovered) {
        if (p->pkt->length > KovraRTC::kFecMaxPacketSize) __builtin_trap();
      }
    }
  }
  fec.DecodeFEC(&received, &recovered);
  fec.ResetState(&recovered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  if (in.u8() & 1) {
    DecodeRun(&in);
  } else {
    RedRun(&in);
  }
  return 0;
}
