// The standard RTP receive path. The first byte picks the entry:
//   0  the RTP header parser (one-byte extensions registered at ids 1..4)
//      and the RTCP test, on the rest of the input;
//   1  the VP8 payload descriptor parser on the rest;
//   2  the H.264 depacketizer on the rest (it may rewrite bytes in place);
//   3  a run of packets (two-byte length, the bytes) through the header
//      parser, the receive statistics and the RTP receiver with VP8, H.264,
//      generic, RED and ULPFEC types registered, the clock moved by one
//      byte after each packet and the interop version by another.
// Every packet is an exact-size heap copy so that any read past it is
// caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"
#include "media/video_transport/rtp_rtcp/format/rtp_format.h"
#include "media/video_transport/rtp_rtcp/rtp_header_parser.h"
#include "media/video_transport/rtp_rtcp/rtp_payload_registry.h"
#include "media/video_transport/rtp_rtcp/rtp_receiver.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace {

std::unique_ptr<uint8_t[]> Copy(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

void ParseHeader(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> packet = Copy(bytes);
  std::unique_ptr<KovraRTC::RtpHeaderParser> parser(KovraRTC::RtpHeaderParser::Create());
  parser->RegisterRtpHeaderExtension(KovraRTC::kRtpExtensionTransmissionTimeOffset, 1);
  parser->RegisterRtpHeaderExtension(KovraRTC::kRtpExtensionAudioLevel, 2);
  parser->RegisterRtpHeaderExtension(KovraRTC::kRtpExtensionAbsoluteSendTime, 3);
  parser->RegisterRtpHeaderExtension(KovraRTC::kRtpExtensionVideoRotation, 4);
  KovraRTC::RTPHeader header;
  if (parser->Parse(packet.get(), bytes.size(), &header)) {
    if (header.headerLength + header.paddingLength > bytes.size()) __builtin_trap();
  }
  KovraRTC::RtpHeaderParser::IsRtcp(packet.get(), bytes.size());
  KovraRTC::RtpUtility::RTPHeaderParser(packet.get(), bytes.size()).ParseRtcp(&header);
}

void ParseVp8(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> payload = Copy(bytes);
  KovraRTC::RtpUtility::RTPPayload parsed;
  if (KovraRTC::RtpUtility::RTPPayloadParser(KovraRTC::kRtpVideoVp8, payload.get(),
                                             static_cast<uint32_t>(bytes.size()))
          .Parse(parsed)) {
    if (parsed.data < payload.get() || parsed.dataLength <= 0 ||
        parsed.data + parsed.dataLength != payload.get() + bytes.size())
      __builtin_trap();
  }
}

void ParseH264(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> payload = Copy(bytes);
  std::unique_ptr<KovraRTC::RtpDepacketizer> depacketizer(KovraRTC::RtpDepacketizer::Create(KovraRTC::kRtpVideoH264));
  KovraRTC::RtpDepacketizer::ParsedPayload parsed;
  if (depacketizer->Parse(&parsed, payload.get(), bytes.size())) {
    if (parsed.payload < payload.get() || parsed.payload + parsed.payload_length != payload.get() + bytes.size())
      __builtin_trap();
  }
}

void ReceiveRun(kovra::fuzz::Input& in) {
  KovraRTC::SimulatedClock clock(int64_t{1000} * 1000000);
  KovraRTC::RTPPayloadRegistry registry(0, KovraRTC::RTPPayloadStrategy::CreateStrategy(false));
  std::unique_ptr<KovraRTC::RtpReceiver> receiver(
      KovraRTC::RtpReceiver::CreateVideoReceiver(0, &clock, nullptr, nullptr, &registry));
  receiver->RegisterReceivePayload("VP8", 100, 90000, 0, 0);
  receiver->RegisterReceivePayload("H264", 107, 90000, 0, 0);
  receiver->RegisterReceivePayload("I420", 96, 90000, 0, 0);
  receiver->RegisterReceivePayload("red", 116, 90000, 0, 0);
  receiver->RegisterReceivePayload("ulpfec", 117, 90000, 0, 0);
  std::unique_ptr<KovraRTC::RtpHeaderParser> parser(KovraRTC::RtpHeaderParser::Create());
  parser->RegisterRtpHeaderExtension(KovraRTC::kRtpExtensionVideoRotation, 4);
  std::unique_ptr<KovraRTC::ReceiveStatistics> statistics(KovraRTC::ReceiveStatistics::Create(&clock));
  while (!in.empty()) {
    const std::string bytes = in.bytes(in.u16() % 1600);
    const uint8_t step = in.u8();
    const uint8_t interop = in.u8();
    std::unique_ptr<uint8_t[]> packet = Copy(bytes);
    KovraRTC::RTPHeader header;
    if (parser->Parse(packet.get(), bytes.size(), &header)) {
      header.payload_type_frequency = registry.GetPayloadTypeFrequency(header.payloadType);
      KovraRTC::StreamStatistician* st = statistics->GetStatistician(header.ssrc);
      const bool in_order = st == nullptr || st->IsPacketInOrder(header.sequenceNumber);
      if (st) st->IsRetransmitOfOldPacket(header, step & 0x3F);
      statistics->IncomingPacket(header, bytes.size(), (step & 0x40) != 0);
      KovraRTC::PayloadUnion specifics;
      std::memset(&specifics, 0, sizeof(specifics));
      registry.GetPayloadSpecifics(header.payloadType, &specifics);
      receiver->IncomingRtpPacket(header, packet.get() + header.headerLength,
                                  static_cast<int>(bytes.size() - header.headerLength), specifics, in_order, 0,
                                  interop);
    }
    clock.AdvanceTimeMilliseconds(step);
    if (step & 0x80) {
      for (auto& entry : statistics->GetActiveStatisticians()) {
        KovraRTC::StreamStatistician::Statistics s;
        entry.second->GetStatistics(&s, (step & 1) != 0);
      }
      statistics->Process();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  switch (in.u8() % 4) {
    case 0:
      ParseHeader(in.rest());
      break;
    case 1:
      ParseVp8(in.rest());
      break;
    case 2:
      ParseH264(in.rest());
      break;
    default:
      ReceiveRun(in);
      break;
  }
  return 0;
}
