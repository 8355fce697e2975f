#include "media/video_transport/fec/fec_receiver_impl.h"

#include <cstring>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

constexpr int kRedHeaderLength = 1;
constexpr int kRedTwoBlockHeaderLength = 4 + 1;

ForwardErrorCorrection::ReceivedPacket* NewReceived(uint16_t seq_num, uint32_t ssrc, bool is_fec) {
  auto* packet = new ForwardErrorCorrection::ReceivedPacket;
  packet->pkt = new ForwardErrorCorrection::Packet;
  packet->seq_num = seq_num;
  packet->ssrc = ssrc;
  packet->is_fec = is_fec;
  return packet;
}

// A media packet: the RTP header with the block's payload type (marker
// kept), then the block.
void FillMedia(ForwardErrorCorrection::ReceivedPacket* packet, const uint8_t* rtp, int header_length,
               uint8_t block_pl_type, const uint8_t* block, int block_length) {
  std::memcpy(packet->pkt->data, rtp, header_length);
  packet->pkt->data[1] = static_cast<uint8_t>((packet->pkt->data[1] & 0x80) | block_pl_type);
  std::memcpy(packet->pkt->data + header_length, block, block_length);
  packet->pkt->length = static_cast<uint16_t>(header_length + block_length);
}

}  // namespace

FecReceiver* FecReceiver::Create(int32_t id, RtpData* callback) { return new FecReceiverImpl(id, callback); }

FecReceiverImpl::FecReceiverImpl(int32_t id, RtpData* callback)
    : id_(id),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      recovered_packet_callback_(callback),
      fec_(new ForwardErrorCorrection(id)) {}

FecReceiverImpl::~FecReceiverImpl() {
  for (auto* p : received_packet_list_) delete p;
  received_packet_list_.clear();
  if (fec_) fec_->ResetState(&recovered_packet_list_);
}

int32_t FecReceiverImpl::AddReceivedRedPacket(const RTPHeader& header, const uint8_t* incoming_rtp_packet,
                                              int packet_length, uint8_t ulpfec_payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  const int header_length = header.headerLength;
  // Every length below comes from the network: nothing is read or copied
  // past the packet, and nothing larger than a packet buffer is kept.
  if (incoming_rtp_packet == nullptr || header_length < kRtpHeaderSize ||
      packet_length < header_length + kRedHeaderLength) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "RED packet of %d bytes is shorter than its headers",
               packet_length);
    return -1;
  }
  const int payload_length = packet_length - header_length;
  const uint8_t* red = incoming_rtp_packet + header_length;
  const uint8_t block_pl_type = red[0] & 0x7f;
  const bool is_fec = block_pl_type == ulpfec_payload_type;
  int red_header_length = kRedHeaderLength;

  ForwardErrorCorrection::ReceivedPacket* first = nullptr;
  ForwardErrorCorrection::ReceivedPacket* second = nullptr;

  if (red[0] & 0x80) {
    // Two blocks: a 4-byte header for the first, a 1-byte one for the last.
    if (payload_length < kRedTwoBlockHeaderLength) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "RED packet of %d bytes is shorter than its headers",
                 packet_length);
      return -1;
    }
    const uint16_t timestamp_offset = static_cast<uint16_t>((red[1] << 8) | red[2]) >> 2;
    if (timestamp_offset != 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Corrupt payload found in %s", "AddReceivedRedPacket");
      return -1;
    }
    if (red[4] & 0x80) return -1;  // a third block is not ours
    const int block_length = ((red[2] & 0x03) << 8) | red[3];
    if (block_length > payload_length - kRedTwoBlockHeaderLength) return -1;
    if (block_length > 0) {
      const int fec_length = payload_length - kRedTwoBlockHeaderLength - block_length;
      if (header_length + block_length > kFecMaxPacketSize || fec_length > kFecMaxPacketSize) return -1;
      first = NewReceived(header.sequenceNumber, header.ssrc, false);
      FillMedia(first, incoming_rtp_packet, header_length, block_pl_type, red + kRedTwoBlockHeaderLength,
                block_length);
      second = NewReceived(header.sequenceNumber, header.ssrc, true);
      std::memcpy(second->pkt->data, red + kRedTwoBlockHeaderLength + block_length, fec_length);
      second->pkt->length = static_cast<uint16_t>(fec_length);
    } else {
      red_header_length = 4;
    }
  }
  if (first == nullptr) {
    const int block_length = payload_length - red_header_length;
    const int total = is_fec ? block_length : header_length + block_length;
    if (total > kFecMaxPacketSize) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "RED packet of %d bytes exceeds a packet buffer",
                 packet_length);
      return -1;
    }
    first = NewReceived(header.sequenceNumber, header.ssrc, is_fec);
    if (is_fec) {
      std::memcpy(first->pkt->data, red + red_header_length, block_length);
      first->pkt->length = static_cast<uint16_t>(block_length);
      first->ssrc = RtpUtility::BufferToUWord32(incoming_rtp_packet + 8);
    } else {
      FillMedia(first, incoming_rtp_packet, header_length, block_pl_type, red + red_header_length, block_length);
    }
  }
  for (auto* p : {first, second}) {
    if (p == nullptr) continue;
    if (p->pkt->length == 0) {
      delete p;
    } else {
      received_packet_list_.push_back(p);
    }
  }
  return 0;
}

int32_t FecReceiverImpl::ProcessReceivedFec() {
  crit_sect_->Enter();
  if (!received_packet_list_.empty()) {
    if (!received_packet_list_.front()->is_fec) {
      // Hand over a copy: the list may change while the sink runs.
      ForwardErrorCorrection::Packet* packet = received_packet_list_.front()->pkt;
      packet->AddRef();
      crit_sect_->Leave();
      const bool ok = recovered_packet_callback_->OnRecoveredPacket(packet->data, packet->length);
      packet->Release();
      if (!ok) return -1;
      crit_sect_->Enter();
    }
    if (fec_->DecodeFEC(&received_packet_list_, &recovered_packet_list_) != 0) {
      crit_sect_->Leave();
      return -1;
    }
  }
  for (auto* recovered : recovered_packet_list_) {
    if (recovered->returned) continue;
    ForwardErrorCorrection::Packet* packet = recovered->pkt;
    packet->AddRef();
    crit_sect_->Leave();
    const bool ok = recovered_packet_callback_->OnRecoveredPacket(packet->data, packet->length);
    packet->Release();
    if (!ok) return -1;
    crit_sect_->Enter();
    recovered->returned = true;
  }
  crit_sect_->Leave();
  return 0;
}

}  // namespace KovraRTC
