/*
 * Gathers the media packets of one or more frames into a group, has the encoder compute parity
 * over it, and wraps media and parity in RED. Each packet goes through AddRtpPacketAndGenerateFec;
 * a marker bit ends a frame, and the group is encoded once the frame limit is reached or its
 * overhead and size are acceptable. GetFecPacket then hands out parity one packet at a time and
 * clears the group with the last one, so the caller drains it before adding more media.
 */
#include "media/video_transport/fec/producer_fec.h"

#include <algorithm>
#include <cstring>

#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

// Above this rate a group waits for at least kHighRateMinimumPackets media
// packets: a one-packet group would spend as much on FEC as on media.
constexpr int kHighProtectionThreshold = 80;
constexpr int kHighRateMinimumPackets = 4;
// Q8 headroom of the actual FEC overhead over the target rate.
constexpr int kMaxExcessOverhead = 50;

}  // namespace

RedPacket::RedPacket(int length) : data_(new uint8_t[length]()), length_(length) {}

RedPacket::~RedPacket() = default;

// Must run before AssignPayload, which writes at the header_length_ set here. The extra byte is
// the RED block header carrying the inner payload type.
void RedPacket::CreateHeader(const uint8_t* rtp_header, int header_length, int red_pl_type, int pl_type) {
  std::memcpy(data_.get(), rtp_header, header_length);
  data_[1] = static_cast<uint8_t>((data_[1] & 0x80) | (red_pl_type & 0x7f));
  data_[header_length] = static_cast<uint8_t>(pl_type & 0x7f);  // F clear: the last (only) block
  header_length_ = header_length + 1;
}

void RedPacket::SetSeqNum(int seq_num) {
  RtpUtility::AssignUWord16ToBuffer(data_.get() + 2, static_cast<uint16_t>(seq_num));
}

void RedPacket::AssignPayload(const uint8_t* payload, int length) {
  std::memcpy(data_.get() + header_length_, payload, length);
}

void RedPacket::ClearMarkerBit() { data_[1] &= 0x7f; }

ProducerFec::ProducerFec(ForwardErrorCorrection* fec) : fec_(fec) {}

// Only media packets are released: the entries of fec_packets_ point into buffers owned by the
// encoder.
ProducerFec::~ProducerFec() { DeletePackets(); }

void ProducerFec::SetFecParameters(const FecProtectionParams* params, int max_fec_frames_first_partition) {
  new_params_ = *params;
  num_first_partition_ = std::min(std::max(max_fec_frames_first_partition, 0), kMaxMediaPackets);
  minimum_media_packets_fec_ = params->fec_rate > kHighProtectionThreshold ? kHighRateMinimumPackets : 1;
}

RedPacket* ProducerFec::BuildRedPacket(const uint8_t* data_buffer, int payload_length, int rtp_header_length,
                                       int red_pl_type) {
  RedPacket* red = new RedPacket(payload_length + rtp_header_length + 1);
  const int media_pl_type = data_buffer[1] & 0x7f;
  red->CreateHeader(data_buffer, rtp_header_length, red_pl_type, media_pl_type);
  red->AssignPayload(data_buffer + rtp_header_length, payload_length);
  return red;
}

int ProducerFec::AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, int payload_length,
                                            int rtp_header_length) {
  // Parameters change only while the group is empty, so the overhead test and the encoder see the
  // same rate for the whole group.
  if (media_packets_fec_.empty()) params_ = new_params_;
  incomplete_frame_ = true;
  const bool marker_bit = (data_buffer[1] & 0x80) != 0;
  const int length = payload_length + rtp_header_length;
  // A packet that does not fit is left out of the group, but its marker bit below still counts the
  // frame.
  if (media_packets_fec_.size() < static_cast<size_t>(kMaxMediaPackets) && length <= kFecMaxPacketSize) {
    ForwardErrorCorrection::Packet* packet = new ForwardErrorCorrection::Packet;
    packet->length = static_cast<uint16_t>(length);
    std::memcpy(packet->data, data_buffer, length);
    media_packets_fec_.push_back(packet);
  }
  if (!marker_bit) return 0;
  ++num_frames_;
  incomplete_frame_ = false;
  if (num_frames_ != params_.max_fec_frames && !(ExcessOverheadBelowMax() && MinimumMediaPacketsReached())) {
    return 0;
  }
  const int ret = fec_->GenerateFEC(media_packets_fec_, static_cast<uint8_t>(std::min(std::max(params_.fec_rate, 0), 255)),
                                    num_first_partition_, params_.use_uep_protection, params_.fec_mask_type,
                                    &fec_packets_);
  // With no parity to drain, GetFecPacket would never clear the group, so it is cleared here.
  if (fec_packets_.empty()) {
    num_frames_ = 0;
    DeletePackets();
  }
  return ret;
}

bool ProducerFec::ExcessOverheadBelowMax() const { return Overhead() - params_.fec_rate < kMaxExcessOverhead; }

// Groups averaging two or more packets per frame need one packet more. With a minimum of 4, four
// one-packet frames pass, while one frame of four packets averages 4 and needs 5.
bool ProducerFec::MinimumMediaPacketsReached() const {
  const int count = static_cast<int>(media_packets_fec_.size());
  const float avg_packets_per_frame = num_frames_ > 0 ? static_cast<float>(count) / num_frames_ : 0.0f;
  if (avg_packets_per_frame < 2.0f) return count >= minimum_media_packets_fec_;
  return count >= minimum_media_packets_fec_ + 1;
}

bool ProducerFec::FecAvailable() const { return !fec_packets_.empty(); }

RedPacket* ProducerFec::GetFecPacket(int red_pl_type, int fec_pl_type, uint16_t seq_num, int rtp_header_length) {
  if (fec_packets_.empty() || media_packets_fec_.empty()) return nullptr;
  const ForwardErrorCorrection::Packet* fec = fec_packets_.front();
  const ForwardErrorCorrection::Packet* last_media = media_packets_fec_.back();
  RedPacket* red = new RedPacket(rtp_header_length + fec->length + 1);
  // The last media packet lends its RTP header, timestamp and SSRC included, so the media group
  // has to outlive every parity packet taken from it.
  red->CreateHeader(last_media->data, rtp_header_length, red_pl_type, fec_pl_type);
  red->SetSeqNum(seq_num);
  red->ClearMarkerBit();
  red->AssignPayload(fec->data, fec->length);
  fec_packets_.pop_front();
  if (fec_packets_.empty()) {
    DeletePackets();
    num_frames_ = 0;
  }
  return red;
}

// One parity packet for four media packets gives (1 << 8) / 4 = 64. An empty group gives 0 and
// avoids the division.
int ProducerFec::Overhead() const {
  const int num_media = static_cast<int>(media_packets_fec_.size());
  if (num_media == 0) return 0;
  const int num_fec = ForwardErrorCorrection::GetNumberOfFecPackets(num_media, params_.fec_rate);
  return (num_fec << 8) / num_media;
}

void ProducerFec::DeletePackets() {
  for (ForwardErrorCorrection::Packet* p : media_packets_fec_) p->Release();
  media_packets_fec_.clear();
}

}  // namespace KovraRTC
