#include "media/video_transport/rtp_rtcp/rtp_sender.h"

#include <algorithm>
#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/event_tracer.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/rtp_rtcp/rtp_sender_audio.h"
#include "media/video_transport/rtp_rtcp/rtp_sender_video.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "media/video_transport/rtp_rtcp/ssrc_database.h"

namespace KovraRTC {
namespace {

constexpr int kMaxPaddingLength = 224;
constexpr int kMinPaddingLength = 32;
constexpr uint32_t kNackIntervalMs = 1000;
// An instant trace event with two unsigned arguments, when a tracer has the
// category on.
void TraceRtpEvent(const char* name, const char* arg1, uint64_t value1, const char* arg2, uint64_t value2) {
  const unsigned char* enabled = EventTracer::GetCategoryEnabled("kovra_rtp");
  if (enabled == nullptr || *enabled == 0) return;
  const char* names[2] = {arg1, arg2};
  const unsigned char types[2] = {2, 2};  // unsigned integers
  const unsigned long long values[2] = {value1, value2};
  EventTracer::AddTraceEvent('I', enabled, name, 0, 2, names, types, values, 0);
}

// An RTX packet is its source plus the 2-byte original sequence number.
constexpr int kRtxBufferSize = IP_PACKET_SIZE + 2;

}  // namespace

RTPSender::RTPSender(int32_t id, bool audio, Clock* clock, Transport* transport,
                     RtpAudioFeedback* audio_feedback, PacedSender* paced_sender)
    : clock_(clock),
      bitrate_sent_(clock),
      id_(id),
      audio_configured_(audio),
      paced_sender_(paced_sender),
      send_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      transport_(transport),
      nack_bitrate_(clock),
      packet_history_(clock),
      statistics_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      ssrc_db_(SSRCDatabase::GetSSRCDatabase()),
      random_(static_cast<uint32_t>(clock->TimeInMilliseconds())) {
  ssrc_ = ssrc_db_->CreateSSRC();
  ssrc_rtx_ = ssrc_db_->CreateSSRC();
  sequence_number_rtx_ = DrawSequenceNumber();
  sequence_number_ = DrawSequenceNumber();
  sequence_number_low_ = sequence_number_;
  if (audio) {
    audio_.reset(new RTPSenderAudio(id, clock, this));
    audio_->RegisterAudioCallback(audio_feedback);
  } else {
    video_.reset(new RTPSenderVideo(id, clock, this));
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTPSender");
}

RTPSender::~RTPSender() {
  ssrc_db_->ReturnSSRC(ssrc_);
  ssrc_db_->ReturnSSRC(ssrc_rtx_);
  SSRCDatabase::ReturnSSRCDatabase();
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTPSender");
}

// 1..32767: a zero first sequence number is legal RTP but some receivers
// take it for "none"; the range is what the stream promises.
uint16_t RTPSender::DrawSequenceNumber() {
  return static_cast<uint16_t>(std::uniform_int_distribution<int>(1, 0x7FFF)(random_));
}

void RTPSender::SetTargetSendBitrate(uint32_t bits) {
  CriticalSectionScoped cs(send_critsect_.get());
  target_send_bitrate_ = static_cast<uint16_t>(bits / 1000);
}

uint16_t RTPSender::ActualSendBitrateKbit() const { return static_cast<uint16_t>(bitrate_sent_.BitrateNow() / 1000); }

uint32_t RTPSender::VideoBitrateSent() const { return video_ ? video_->VideoBitrateSent() : 0; }

uint32_t RTPSender::FecOverheadRate() const { return video_ ? video_->FecOverheadRate() : 0; }

uint32_t RTPSender::NackOverheadRate() const { return nack_bitrate_.BitrateLast(); }

int32_t RTPSender::SetTransmissionTimeOffset(int32_t transmission_time_offset) {
  if (transmission_time_offset > (0x800000 - 1) || transmission_time_offset < -(0x800000 - 1)) return -1;
  CriticalSectionScoped cs(send_critsect_.get());
  transmission_time_offset_ = transmission_time_offset;
  return 0;
}

int32_t RTPSender::SetAbsoluteSendTime(uint32_t absolute_send_time) {
  if (absolute_send_time > 0xFFFFFF) return -1;
  CriticalSectionScoped cs(send_critsect_.get());
  absolute_send_time_ = absolute_send_time;
  return 0;
}

int32_t RTPSender::SetCVO(int cvo) {
  CriticalSectionScoped cs(send_critsect_.get());
  cvo_ = cvo;
  return 0;
}

int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  CriticalSectionScoped cs(send_critsect_.get());
  return rtp_header_extension_map_.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  CriticalSectionScoped cs(send_critsect_.get());
  return rtp_header_extension_map_.Deregister(type);
}

uint16_t RTPSender::RtpHeaderExtensionTotalLength() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return rtp_header_extension_map_.GetTotalLengthInBytes();
}

int32_t RTPSender::RegisterPayload(const char payload_name[kPayloadNameSize], int8_t payload_number,
                                   uint32_t frequency, uint8_t channels, uint32_t rate) {
  if (payload_name == nullptr) return -1;
  CriticalSectionScoped cs(send_critsect_.get());
  auto it = payload_type_map_.find(payload_number);
  if (it != payload_type_map_.end()) {
    RtpUtility::Payload* payload = it->second.get();
    if (!RtpUtility::StringCompare(payload->name, payload_name, kPayloadNameSize - 1)) return -1;
    if (audio_configured_ && payload->audio) {
      if (payload->typeSpecific.Audio.frequency == frequency &&
          (payload->typeSpecific.Audio.rate == rate || payload->typeSpecific.Audio.rate == 0 || rate == 0)) {
        payload->typeSpecific.Audio.rate = rate;
        return 0;
      }
      return -1;
    }
    if (!audio_configured_ && !payload->audio) return 0;
    return -1;
  }
  RtpUtility::Payload* payload = nullptr;
  int32_t ret_val;
  if (audio_configured_) {
    ret_val = audio_->RegisterAudioPayload(payload_name, payload_number, frequency, channels, rate, &payload);
  } else {
    ret_val = video_->RegisterVideoPayload(payload_name, payload_number, rate, &payload);
  }
  if (payload) payload_type_map_[payload_number].reset(payload);
  return ret_val;
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payload_type) {
  CriticalSectionScoped cs(send_critsect_.get());
  return payload_type_map_.erase(payload_type) ? 0 : -1;
}

int8_t RTPSender::SendPayloadType() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return payload_type_;
}

int RTPSender::SendPayloadFrequency() const { return audio_ ? audio_->AudioFrequency() : 90000; }

int32_t RTPSender::SetMaxPayloadLength(uint16_t max_payload_length, uint16_t packet_over_head) {
  if (max_payload_length < 100 || max_payload_length > IP_PACKET_SIZE) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SetMaxPayloadLength");
    return -1;
  }
  CriticalSectionScoped cs(send_critsect_.get());
  max_payload_length_ = max_payload_length;
  packet_over_head_ = packet_over_head;
  return 0;
}

uint16_t RTPSender::MaxDataPayloadLength() const {
  int rtx_overhead = 0;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    if (rtx_ != kRtxOff) rtx_overhead = 2;
  }
  if (audio_configured_) return max_payload_length_ - RTPHeaderLength();
  return static_cast<uint16_t>(max_payload_length_ - RTPHeaderLength() - video_->FECPacketOverhead() -
                               rtx_overhead);
}

uint16_t RTPSender::MaxPayloadLength() const { return max_payload_length_; }

uint16_t RTPSender::PacketOverHead() const { return packet_over_head_; }

void RTPSender::SetRTXStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) {
  CriticalSectionScoped cs(send_critsect_.get());
  rtx_ = mode;
  if (rtx_ != kRtxOff) {
    if (set_ssrc) {
      ssrc_rtx_ = ssrc;
    } else {
      ssrc_db_->ReturnSSRC(ssrc_rtx_);
      ssrc_rtx_ = ssrc_db_->CreateSSRC();
    }
  }
}

void RTPSender::RTXStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const {
  CriticalSectionScoped cs(send_critsect_.get());
  *mode = rtx_;
  *ssrc = ssrc_rtx_;
  *payload_type = payload_type_rtx_;
}

void RTPSender::SetRtxPayloadType(int payload_type) {
  CriticalSectionScoped cs(send_critsect_.get());
  payload_type_rtx_ = payload_type;
}

int32_t RTPSender::CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* video_type) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (payload_type < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tinvalid payload_type (%d)", payload_type);
    return -1;
  }
  if (audio_configured_) {
    int8_t red_pl_type = -1;
    if (audio_->RED(&red_pl_type) == 0 && red_pl_type == payload_type) return 0;
  }
  if (payload_type_ == payload_type) {
    if (!audio_configured_) *video_type = video_->VideoCodecType();
    return 0;
  }
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tpayloadType:%d not registered", payload_type);
    return -1;
  }
  payload_type_ = payload_type;
  RtpUtility::Payload* payload = it->second.get();
  if (!payload->audio && !audio_configured_) {
    video_->SetVideoCodecType(payload->typeSpecific.Video.videoCodecType);
    *video_type = payload->typeSpecific.Video.videoCodecType;
    video_->SetMaxConfiguredBitrateVideo(payload->typeSpecific.Video.maxRate);
  }
  return 0;
}

int32_t RTPSender::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                    int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                    const RTPFragmentationHeader* fragmentation,
                                    VideoCodecInformation* codec_info, const RTPVideoHeader* rtp_type_hdr,
                                    uint32_t frame_number, int stream) {
  {
    CriticalSectionScoped cs(send_critsect_.get());
    if (!sending_media_) return 0;
  }
  RtpVideoCodecTypes video_type = kRtpVideoGeneric;
  if (CheckPayloadType(payload_type, &video_type) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument failed to find payload_type:%d",
               "SendOutgoingData", payload_type);
    return -1;
  }
  if (audio_configured_) {
    return audio_->SendAudio(frame_type, payload_type, capture_timestamp, payload_data, payload_size,
                             fragmentation);
  }
  if (frame_type == kFrameEmpty) {
    if (paced_sender_ && paced_sender_->Enabled()) return 0;
    return SendPaddingAccordingToBitrate(payload_type, capture_timestamp, capture_time_ms) ? 0 : -1;
  }
  return video_->SendVideo(video_type, frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                           payload_size, fragmentation, codec_info, rtp_type_hdr, frame_number, stream);
}

bool RTPSender::SendPaddingAccordingToBitrate(int8_t payload_type, uint32_t capture_timestamp,
                                              int64_t capture_time_ms) {
  const uint32_t current_bitrate = bitrate_sent_.BitrateNow();
  int bitrate_diff;
  uint16_t target;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    target = target_send_bitrate_;
  }
  bitrate_diff = target * 1000 - static_cast<int>(current_bitrate);
  if (bitrate_diff <= 0) return true;
  int bytes;
  if (current_bitrate == 0) {
    // Nothing sent yet: one 33 ms batch.
    bytes = bitrate_diff / (8 * 30);
  } else {
    bytes = std::min(bitrate_diff / 8, target * 25);  // at most 200 ms of target
  }
  uint32_t timestamp;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    timestamp = start_time_stamp_ + capture_timestamp;
    timestamp_ = timestamp;
    capture_time_ms_ = capture_time_ms;
  }
  const int bytes_sent =
      SendPadData(payload_type, timestamp, capture_time_ms, bytes, kDontRetransmit, false, false);
  return bytes - bytes_sent < kMinPaddingLength - 1;
}

int RTPSender::BuildPaddingPacket(uint8_t* packet, int header_length, int32_t bytes) {
  const int padding_bytes_in_packet = std::min<int>(bytes, kMaxPaddingLength);
  packet[0] |= 0x20;
  for (int i = 0; i < padding_bytes_in_packet / 4; ++i) {
    const uint32_t value = static_cast<uint32_t>(random_());
    std::memcpy(packet + header_length + 4 * i, &value, 4);
  }
  packet[header_length + padding_bytes_in_packet - 1] = static_cast<uint8_t>(padding_bytes_in_packet);
  return padding_bytes_in_packet;
}

int RTPSender::SendPadData(int payload_type, uint32_t timestamp, int64_t capture_time_ms, int32_t bytes,
                           StorageType store, bool force_full_size_packets, bool only_pad_after_markerbit) {
  {
    CriticalSectionScoped cs(send_critsect_.get());
    if (!sending_media_) return bytes;
  }
  int padding_bytes_in_packet = 0;
  int bytes_sent = 0;
  for (; bytes > 0; bytes -= padding_bytes_in_packet) {
    if (bytes < kMaxPaddingLength) {
      if (force_full_size_packets) {
        bytes = kMaxPaddingLength;
      } else {
        bytes = (bytes + 16) & 0xFFE0;  // nearest multiple of 32
      }
    }
    if (bytes < kMinPaddingLength) break;
    uint32_t ssrc;
    uint16_t sequence_number;
    {
      CriticalSectionScoped cs(send_critsect_.get());
      if (only_pad_after_markerbit && !last_packet_marker_bit_) return bytes_sent;
      if (rtx_ == kRtxOff) {
        ssrc = ssrc_;
        sequence_number = sequence_number_++;
      } else {
        ssrc = ssrc_rtx_;
        sequence_number = sequence_number_rtx_++;
      }
    }
    uint8_t padding_packet[IP_PACKET_SIZE];
    const int header_length =
        CreateRTPHeader(padding_packet, static_cast<int8_t>(payload_type), ssrc, false, timestamp, sequence_number,
                        nullptr, 0);
    if (header_length < 0) return bytes_sent;
    padding_bytes_in_packet = BuildPaddingPacket(padding_packet, header_length, bytes);
    if (SendToNetwork(padding_packet, padding_bytes_in_packet, header_length, capture_time_ms, store,
                      PacedSender::kLowPriority, kVideoFrameKey, 0xFFFFFFFF, 0, 0, 0) < 0) {
      break;
    }
    bytes_sent += padding_bytes_in_packet;
  }
  return bytes_sent;
}

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  packet_history_.SetStorePacketsStatus(enable, number_to_store);
}

bool RTPSender::StorePackets() const { return packet_history_.StorePackets(); }

int32_t RTPSender::ReSendPacket(uint16_t packet_id, uint32_t min_resend_time) {
  uint16_t length = IP_PACKET_SIZE;
  uint8_t data_buffer[IP_PACKET_SIZE];
  RtpHistoryPacketInfo info;
  if (!packet_history_.GetRTPPacket(packet_id, min_resend_time, data_buffer, &length, &info)) return 0;
  if (length == 0 || info.storage == kDontRetransmit) return 0;

  uint8_t data_buffer_rtx[kRtxBufferSize];
  RtxMode rtx;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    rtx = rtx_;
  }
  RTPHeader rtp_header;
  RtpUtility::RTPHeaderParser rtp_parser(data_buffer, length);
  if (!rtp_parser.Parse(rtp_header)) return 0;
  TraceRtpEvent("RTPSender::ReSendPacket", "seqnum", rtp_header.sequenceNumber, "timestamp", rtp_header.timestamp);

  if (paced_sender_ && paced_sender_->Enabled() && rtx == kRtxOff) {
    // The pacer fetches the packet again by its sequence number when it is
    // due: put it back first, or the resend would be lost.
    packet_history_.PutRTPPacket(data_buffer, length, max_payload_length_, info.stored_time_ms,
                                 kAllowRetransmission, info.frame_type, info.frame_number, info.packet_count,
                                 info.packet_index, info.stream);
    if (!paced_sender_->SendPacket(PacedSender::kHighPriority, rtp_header.ssrc, rtp_header.sequenceNumber,
                                   info.stored_time_ms, length - rtp_header.headerLength)) {
      CriticalSectionScoped cs(statistics_crit_.get());
      bitrate_sent_.Update(length);
      ++packets_sent_;
      return length;
    }
    // Pacing switched off meanwhile: take it back and send it now.
    uint16_t again = IP_PACKET_SIZE;
    packet_history_.GetRTPPacket(packet_id, 0, data_buffer, &again, &info);
  }
  const uint8_t* buffer_to_send = data_buffer;
  if (rtx != kRtxOff) {
    if (!BuildRtxPacket(data_buffer, &length, data_buffer_rtx)) return -1;
    buffer_to_send = data_buffer_rtx;
  }
  {
    CriticalSectionScoped cs(statistics_crit_.get());
    bitrate_sent_.Update(length);
    ++packets_sent_;
  }
  if (!SendPacketToNetwork(buffer_to_send, length, info.frame_type, info.frame_number, info.packet_count,
                           info.packet_index, info.stream)) {
    return -1;
  }
  return length;
}

bool RTPSender::SendPacketToNetwork(const uint8_t* packet, uint32_t size, FrameType frame_type,
                                    uint32_t frame_number, int packet_count, int packet_index, int stream) {
  if (transport_ == nullptr) return false;
  // A refusing transport is a failed send, reported up the path.
  const int result = transport_->SendPacket(id_, packet, static_cast<int>(size), frame_type, frame_number,
                                            packet_count, packet_index, stream);
  TraceRtpEvent("RTPSender::SendPacketToNetwork", "size", size, "sent", result >= 0 ? 1 : 0);
  return result >= 0;
}

bool RTPSender::SendMessageToNetwork(uint32_t channel, const uint8_t* data, uint32_t length) {
  if (transport_ == nullptr) return false;
  if (transport_->SendRTCPPacket(static_cast<int>(channel), data, static_cast<int>(length)) > 0) return true;
  Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Transport failed to send message");
  return false;
}

int32_t RTPSender::PacedSenderUpdateBitrate(int target_kbps, int max_kbps, int min_kbps) {
  if (paced_sender_ == nullptr) return -1;
  paced_sender_->UpdateBitrate(target_kbps, max_kbps, min_kbps);
  return 0;
}

void RTPSender::OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers, uint16_t avg_rtt) {
  const int64_t now = clock_->TimeInMilliseconds();
  uint32_t bytes_re_sent = 0;
  if (!ProcessNACKBitRate(static_cast<uint32_t>(now))) return;
  uint16_t target;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    target = target_send_bitrate_;
  }
  for (uint16_t seq : nack_sequence_numbers) {
    const int32_t bytes_sent = ReSendPacket(seq, 5 + avg_rtt);
    if (bytes_sent > 0) {
      bytes_re_sent += bytes_sent;
    } else if (bytes_sent == 0) {
      continue;
    } else {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed resending RTP packet %d, Discard rest of packets",
                 seq);
      break;
    }
    // Delay bandwidth estimate (RTT * BW).
    if (target != 0 && avg_rtt) {
      const uint32_t target_bytes = (static_cast<uint32_t>(target) * avg_rtt) >> 3;
      if (bytes_re_sent > target_bytes) break;
    }
  }
  if (bytes_re_sent > 0) {
    UpdateNACKBitRate(bytes_re_sent, static_cast<uint32_t>(now));
    nack_bitrate_.Update(bytes_re_sent);
  }
}

bool RTPSender::ProcessNACKBitRate(uint32_t now) {
  uint32_t num = 0;
  int32_t byte_count = 0;
  CriticalSectionScoped cs(send_critsect_.get());
  if (target_send_bitrate_ == 0) return true;
  for (num = 0; num < NACK_BYTECOUNT_SIZE; ++num) {
    if (now - nack_byte_count_times_[num] > kNackIntervalMs) break;
    byte_count += nack_byte_count_[num];
  }
  uint32_t time_interval = kNackIntervalMs;
  if (num == NACK_BYTECOUNT_SIZE) {
    // More than 60 answers within the second: measure over their span.
    if (nack_byte_count_times_[num - 1] <= now) time_interval = now - nack_byte_count_times_[num - 1];
  }
  return int64_t{byte_count} * 8 < int64_t{target_send_bitrate_} * time_interval;
}

void RTPSender::UpdateNACKBitRate(uint32_t bytes, uint32_t now) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (bytes == 0) return;
  if (now) {
    if (nack_byte_count_times_[0] != 0) {
      for (int i = NACK_BYTECOUNT_SIZE - 2; i >= 0; --i) {
        nack_byte_count_[i + 1] = nack_byte_count_[i];
        nack_byte_count_times_[i + 1] = nack_byte_count_times_[i];
      }
    }
    nack_byte_count_[0] = static_cast<int32_t>(bytes);
    nack_byte_count_times_[0] = now;
  } else {
    nack_byte_count_[0] += static_cast<int32_t>(bytes);
  }
}

bool RTPSender::TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms) {
  if (!packet_history_.StorePackets()) return true;
  uint16_t length = IP_PACKET_SIZE;
  uint8_t data_buffer[IP_PACKET_SIZE];
  RtpHistoryPacketInfo info;
  if (!packet_history_.GetRTPPacket(sequence_number, 0, data_buffer, &length, &info) || length == 0) {
    // Gone (fetched already or dropped): nothing to send, nothing to keep.
    return true;
  }
  RTPHeader rtp_header;
  RtpUtility::RTPHeaderParser rtp_parser(data_buffer, length);
  if (!rtp_parser.Parse(rtp_header)) return true;
  TraceRtpEvent("RTPSender::TimeToSendPacket", "seqnum", sequence_number, "capture_time_ms",
                static_cast<uint64_t>(capture_time_ms));
  const int64_t now_ms = clock_->TimeInMilliseconds();
  UpdateTransmissionTimeOffset(data_buffer, length, rtp_header, now_ms - capture_time_ms);
  UpdateAbsoluteSendTime(data_buffer, length, rtp_header, now_ms);
  return SendPacketToNetwork(data_buffer, length, info.frame_type, info.frame_number, info.packet_count,
                             info.packet_index, info.stream);
}

int RTPSender::TimeToSendPadding(int bytes) {
  int payload_type;
  int64_t capture_time_ms;
  uint32_t timestamp;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    if (!sending_media_) return 0;
    payload_type = (rtx_ == kRtxOff) ? payload_type_ : payload_type_rtx_;
    timestamp = timestamp_;
    capture_time_ms = capture_time_ms_;
  }
  return SendPadData(payload_type, timestamp, capture_time_ms, bytes, kDontStore, true, true);
}

int32_t RTPSender::SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length,
                                 int64_t capture_time_ms, StorageType storage, PacedSender::Priority priority,
                                 FrameType frame_type, uint32_t frame_number, int packet_count, int packet_index,
                                 int stream) {
  if (payload_length < 0 || rtp_header_length < 0 || payload_length + rtp_header_length > IP_PACKET_SIZE) return -1;
  const uint16_t length = static_cast<uint16_t>(payload_length + rtp_header_length);
  RTPHeader rtp_header;
  RtpUtility::RTPHeaderParser rtp_parser(buffer, length);
  rtp_parser.Parse(rtp_header);
  RtxMode rtx;
  bool has_toffset, has_abs_send_time;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    rtx = rtx_;
    uint8_t id;
    has_toffset = rtp_header_extension_map_.GetId(kRtpExtensionTransmissionTimeOffset, &id) == 0;
    has_abs_send_time = rtp_header_extension_map_.GetId(kRtpExtensionAbsoluteSendTime, &id) == 0;
  }
  if (has_toffset || has_abs_send_time) {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    if (has_toffset && capture_time_ms > 0)
      UpdateTransmissionTimeOffset(buffer, length, rtp_header, now_ms - capture_time_ms);
    if (has_abs_send_time) UpdateAbsoluteSendTime(buffer, length, rtp_header, now_ms);
  }

  if (packet_history_.PutRTPPacket(buffer, length, max_payload_length_, capture_time_ms, storage, frame_type,
                                   frame_number, packet_count, packet_index, stream) != 0) {
    return -1;
  }
  bool rtx_sent = false;
  if (storage == kAllowRetransmission) {
    if (rtx == kRtxAll) {
      uint8_t data_buffer_rtx[kRtxBufferSize];
      uint16_t rtx_length = length;
      if (!BuildRtxPacket(buffer, &rtx_length, data_buffer_rtx)) return -1;
      if (!SendPacketToNetwork(data_buffer_rtx, rtx_length, kVideoFrameKey, 0xFFFFFFFF, 0, 0, 0)) return -1;
      rtx_sent = true;
    }
  }
  {
    CriticalSectionScoped cs(statistics_crit_.get());
    bitrate_sent_.Update(length);
    ++packets_sent_;
    payload_bytes_sent_ += payload_length;
    if (rtx_sent) {
      ++packets_sent_;
      payload_bytes_sent_ += payload_length;
    }
  }
  // The pacer calls back by sequence number and the packet is then fetched
  // from the history: without a stored copy it would be lost, so it goes
  // out now.
  if (storage != kDontStore && paced_sender_ && packet_history_.StorePackets() &&
      !paced_sender_->SendPacket(priority, rtp_header.ssrc, rtp_header.sequenceNumber, capture_time_ms,
                                 payload_length)) {
    return 0;
  }
  return SendPacketToNetwork(buffer, length, frame_type, frame_number, packet_count, packet_index, stream) ? 0
                                                                                                           : -1;
}

void RTPSender::ProcessBitrate() {
  CriticalSectionScoped cs(send_critsect_.get());
  bitrate_sent_.Process();
  nack_bitrate_.Process();
  if (audio_configured_) return;
  video_->ProcessBitrate();
}

uint16_t RTPSender::RTPHeaderLength() const {
  CriticalSectionScoped cs(send_critsect_.get());
  uint16_t rtp_header_length = kRtpHeaderSize;
  if (include_csrcs_) rtp_header_length += sizeof(uint32_t) * num_csrcs_;
  rtp_header_length += rtp_header_extension_map_.GetTotalLengthInBytes();
  return rtp_header_length;
}

uint16_t RTPSender::IncrementSequenceNumber() {
  CriticalSectionScoped cs(send_critsect_.get());
  return sequence_number_++;
}

void RTPSender::ResetDataCounters() {
  CriticalSectionScoped cs(statistics_crit_.get());
  packets_sent_ = 0;
  payload_bytes_sent_ = 0;
}

uint32_t RTPSender::Packets() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return packets_sent_;
}

uint32_t RTPSender::Bytes() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return payload_bytes_sent_;
}

int32_t RTPSender::CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc, bool marker_bit,
                                   uint32_t timestamp, uint16_t sequence_number, const uint32_t* csrcs,
                                   uint8_t num_csrcs) const {
  header[0] = 0x80;  // version 2
  header[1] = static_cast<uint8_t>(payload_type);
  if (marker_bit) header[1] |= 0x80;
  RtpUtility::AssignUWord16ToBuffer(header + 2, sequence_number);
  RtpUtility::AssignUWord32ToBuffer(header + 4, timestamp);
  RtpUtility::AssignUWord32ToBuffer(header + 8, ssrc);
  int32_t rtp_header_length = kRtpHeaderSize;
  if (num_csrcs > 0) {
    if (num_csrcs > kRtpCsrcSize) return -1;
    uint8_t* ptr = &header[rtp_header_length];
    for (int i = 0; i < num_csrcs; ++i) {
      RtpUtility::AssignUWord32ToBuffer(ptr, csrcs[i]);
      ptr += 4;
    }
    header[0] = static_cast<uint8_t>((header[0] & 0xF0) | num_csrcs);
    rtp_header_length += sizeof(uint32_t) * num_csrcs;
  }
  const uint16_t len = BuildRTPHeaderExtension(header + rtp_header_length);
  if (len > 0) {
    header[0] |= 0x10;
    rtp_header_length += len;
  }
  return rtp_header_length;
}

int32_t RTPSender::BuildRTPheader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit,
                                  uint32_t capture_timestamp, int64_t capture_time_ms, bool timestamp_provided,
                                  bool inc_sequence_number, int stream) {
  (void)inc_sequence_number;  // every header takes a number
  CriticalSectionScoped cs(send_critsect_.get());
  if (timestamp_provided) {
    timestamp_ = start_time_stamp_ + capture_timestamp;
  } else {
    timestamp_++;
  }
  uint16_t sequence_number = stream != 0 ? sequence_number_low_++ : sequence_number_++;
  capture_time_ms_ = capture_time_ms;
  last_packet_marker_bit_ = marker_bit;
  const uint8_t num_csrcs = include_csrcs_ ? num_csrcs_ : 0;
  return CreateRTPHeader(data_buffer, payload_type, ssrc_, marker_bit, timestamp_, sequence_number, csrcs_,
                         num_csrcs);
}

uint16_t RTPSender::BuildRTPHeaderExtension(uint8_t* data_buffer) const {
  if (rtp_header_extension_map_.Size() <= 0) return 0;
  // One-byte form (RFC 5285): 0xBEDE, length in words, then the elements.
  const int kHeaderLength = kRtpOneByteHeaderLength;
  RtpUtility::AssignUWord16ToBuffer(data_buffer, 0xBEDE);
  uint16_t total_block_length = 0;
  RTPExtensionType type = rtp_header_extension_map_.First();
  while (type != kRtpExtensionNone) {
    uint8_t id;
    rtp_header_extension_map_.GetId(type, &id);
    uint8_t* element = data_buffer + kHeaderLength + total_block_length;
    uint8_t block_length = 0;
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset:
        element[0] = static_cast<uint8_t>((id << 4) | 2);
        RtpUtility::AssignUWord24ToBuffer(element + 1, static_cast<uint32_t>(transmission_time_offset_));
        block_length = kTransmissionTimeOffsetLength;
        break;
      case kRtpExtensionAbsoluteSendTime:
        element[0] = static_cast<uint8_t>((id << 4) | 2);
        RtpUtility::AssignUWord24ToBuffer(element + 1, absolute_send_time_);
        block_length = kAbsoluteSendTimeLength;
        break;
      case kRtpExtensionVideoRotation:
        element[0] = static_cast<uint8_t>(id << 4);
        element[1] = static_cast<uint8_t>(cvo_);
        element[2] = 0;
        element[3] = 0;
        block_length = kVideoRotationLength;
        break;
      default:
        break;
    }
    total_block_length += block_length;
    type = rtp_header_extension_map_.Next(type);
  }
  if (total_block_length == 0) return 0;
  RtpUtility::AssignUWord16ToBuffer(data_buffer + 2, total_block_length / 4);
  return total_block_length + kHeaderLength;
}

int RTPSender::ExtensionElementOffset(RTPExtensionType type, const uint8_t* rtp_packet,
                                      uint16_t rtp_packet_length, const RTPHeader& rtp_header) const {
  CriticalSectionScoped cs(send_critsect_.get());
  const int extension_block_pos = rtp_header_extension_map_.GetLengthUntilBlockStartInBytes(type);
  if (extension_block_pos < 0) return -1;
  const int block_pos = kRtpHeaderSize + rtp_header.numCSRCs * 4;
  const int element_end = block_pos + extension_block_pos + 4;
  if (rtp_packet_length < element_end || rtp_header.headerLength < element_end) return -1;
  if (!(rtp_packet[block_pos] == 0xBE && rtp_packet[block_pos + 1] == 0xDE)) return -1;
  uint8_t id;
  if (rtp_header_extension_map_.GetId(type, &id) != 0) return -1;
  const int element_pos = block_pos + extension_block_pos;
  if (rtp_packet[element_pos] != ((id << 4) | 2)) return -1;
  return element_pos;
}

void RTPSender::UpdateTransmissionTimeOffset(uint8_t* rtp_packet, uint16_t rtp_packet_length,
                                             const RTPHeader& rtp_header, int64_t time_diff_ms) const {
  const int pos =
      ExtensionElementOffset(kRtpExtensionTransmissionTimeOffset, rtp_packet, rtp_packet_length, rtp_header);
  if (pos < 0) return;
  RtpUtility::AssignUWord24ToBuffer(rtp_packet + pos + 1, static_cast<uint32_t>(time_diff_ms * 90));
}

void RTPSender::UpdateAbsoluteSendTime(uint8_t* rtp_packet, uint16_t rtp_packet_length,
                                       const RTPHeader& rtp_header, int64_t now_ms) const {
  const int pos = ExtensionElementOffset(kRtpExtensionAbsoluteSendTime, rtp_packet, rtp_packet_length, rtp_header);
  if (pos < 0) return;
  // 6.18 fixed point seconds.
  RtpUtility::AssignUWord24ToBuffer(rtp_packet + pos + 1, static_cast<uint32_t>(((now_ms << 18) / 1000) & 0xFFFFFF));
}

void RTPSender::SetSendingStatus(bool enabled) {
  if (enabled) {
    uint32_t frequency_hz = SendPayloadFrequency();
    const uint32_t rtp_time = RtpUtility::GetCurrentRTP(clock_, frequency_hz);
    SetStartTimestamp(rtp_time, false);
  } else {
    CriticalSectionScoped cs(send_critsect_.get());
    if (!ssrc_forced_) {
      // A new run gets a new stream identity.
      ssrc_db_->ReturnSSRC(ssrc_);
      ssrc_ = ssrc_db_->CreateSSRC();
    }
    if (!sequence_number_forced_ && !ssrc_forced_) {
      sequence_number_ = DrawSequenceNumber();
      sequence_number_low_ = sequence_number_;
    }
  }
}

void RTPSender::SetSendingMediaStatus(bool enabled) {
  CriticalSectionScoped cs(send_critsect_.get());
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return sending_media_;
}

uint32_t RTPSender::Timestamp() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return timestamp_;
}

void RTPSender::SetStartTimestamp(uint32_t timestamp, bool force) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (force) {
    start_time_stamp_forced_ = true;
    start_time_stamp_ = timestamp;
  } else if (!start_time_stamp_forced_) {
    start_time_stamp_ = timestamp;
  }
}

uint32_t RTPSender::StartTimestamp() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return start_time_stamp_;
}

uint32_t RTPSender::GenerateNewSSRC() {
  CriticalSectionScoped cs(send_critsect_.get());
  if (ssrc_forced_) return 0;
  ssrc_ = ssrc_db_->CreateSSRC();
  return ssrc_;
}

void RTPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (ssrc_ == ssrc && ssrc_forced_) return;
  ssrc_forced_ = true;
  ssrc_db_->ReturnSSRC(ssrc_);
  ssrc_db_->RegisterSSRC(ssrc);
  ssrc_ = ssrc;
  if (!sequence_number_forced_) {
    sequence_number_ = DrawSequenceNumber();
    sequence_number_low_ = sequence_number_;
  }
}

uint32_t RTPSender::SSRC() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return ssrc_;
}

void RTPSender::SetCSRCStatus(bool include) {
  CriticalSectionScoped cs(send_critsect_.get());
  include_csrcs_ = include;
}

int32_t RTPSender::SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) {
  if (arr_length > kRtpCsrcSize) return -1;
  CriticalSectionScoped cs(send_critsect_.get());
  for (int i = 0; i < arr_length; ++i) csrcs_[i] = arr_of_csrc[i];
  num_csrcs_ = arr_length;
  return 0;
}

int32_t RTPSender::CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const {
  CriticalSectionScoped cs(send_critsect_.get());
  if (arr_of_csrc == nullptr) return -1;
  for (int i = 0; i < num_csrcs_ && i < kRtpCsrcSize; ++i) arr_of_csrc[i] = csrcs_[i];
  return num_csrcs_;
}

void RTPSender::SetSequenceNumber(uint16_t seq) {
  CriticalSectionScoped cs(send_critsect_.get());
  sequence_number_forced_ = true;
  sequence_number_ = seq;
  sequence_number_low_ = seq;
}

uint16_t RTPSender::SequenceNumber() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return sequence_number_;
}

uint16_t RTPSender::SecondStreamSequenceNumber() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return sequence_number_low_;
}

int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  if (!audio_configured_) return -1;
  return audio_->SendTelephoneEvent(key, time_ms, level);
}

bool RTPSender::SendTelephoneEventActive(int8_t* telephone_event) const {
  if (!audio_configured_) return false;
  return audio_->SendTelephoneEventActive(telephone_event);
}

int32_t RTPSender::SetAudioPacketSize(uint16_t packet_size_samples) {
  if (!audio_configured_) return -1;
  return audio_->SetAudioPacketSize(packet_size_samples);
}

int32_t RTPSender::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  if (!audio_configured_) return -1;
  return audio_->SetAudioLevelIndicationStatus(enable, id);
}

int32_t RTPSender::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  if (!audio_configured_) return -1;
  return audio_->AudioLevelIndicationStatus(enable, id);
}

int32_t RTPSender::SetAudioLevel(uint8_t level_d_bov) {
  if (!audio_configured_) return -1;
  return audio_->SetAudioLevel(level_d_bov);
}

int32_t RTPSender::SetRED(int8_t payload_type) {
  if (!audio_configured_) return -1;
  return audio_->SetRED(payload_type);
}

int32_t RTPSender::RED(int8_t* payload_type) const {
  if (!audio_configured_) return -1;
  return audio_->RED(payload_type);
}

VideoCodecInformation* RTPSender::CodecInformationVideo() {
  if (audio_configured_) return nullptr;
  return video_->CodecInformationVideo();
}

RtpVideoCodecTypes RTPSender::VideoCodecType() const {
  if (audio_configured_) return kRtpVideoNone;
  return video_->VideoCodecType();
}

uint32_t RTPSender::MaxConfiguredBitrateVideo() const {
  if (audio_configured_) return 0;
  return video_->MaxConfiguredBitrateVideo();
}

int32_t RTPSender::SendRTPIntraRequest() {
  if (audio_configured_) return -1;
  return video_->SendRTPIntraRequest();
}

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
  if (audio_configured_) return -1;
  return video_->SetGenericFECStatus(enable, payload_type_red, payload_type_fec);
}

int32_t RTPSender::GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const {
  if (audio_configured_) return -1;
  return video_->GenericFECStatus(enable, payload_type_red, payload_type_fec);
}

int32_t RTPSender::NewH264PacketizerEnable(bool enable) {
  if (audio_configured_) return -1;
  return video_->NewH264PacketizerEnable(enable);
}

int32_t RTPSender::SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params) {
  if (audio_configured_) return -1;
  return video_->SetFecParameters(delta_params, key_params);
}

int RTPSender::SelectiveRetransmissions() const {
  if (!video_) return -1;
  return video_->SelectiveRetransmissions();
}

int RTPSender::SetSelectiveRetransmissions(uint8_t settings) {
  if (!video_) return -1;
  return video_->SetSelectiveRetransmissions(settings);
}

int32_t RTPSender::SetPacedSenderStatus(bool enable) {
  if (audio_configured_ || paced_sender_ == nullptr) return -1;
  paced_sender_->SetStatus(enable);
  return video_->SetPacedSenderStatus(enable);
}

bool RTPSender::BuildRtxPacket(uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx) {
  CriticalSectionScoped cs(send_critsect_.get());
  uint8_t* data_buffer_rtx = buffer_rtx;
  RtpUtility::RTPHeaderParser rtp_parser(buffer, *length);
  RTPHeader rtp_header;
  if (!rtp_parser.Parse(rtp_header) || *length + 2 > kRtxBufferSize) return false;
  // RFC 4588: the original header, then the original sequence number.
  std::memcpy(data_buffer_rtx, buffer, rtp_header.headerLength);
  if (payload_type_rtx_ != -1) {
    data_buffer_rtx[1] = static_cast<uint8_t>(payload_type_rtx_);
    if (rtp_header.markerBit) data_buffer_rtx[1] |= 0x80;
  }
  RtpUtility::AssignUWord16ToBuffer(data_buffer_rtx + 2, sequence_number_rtx_);
  ++sequence_number_rtx_;
  RtpUtility::AssignUWord32ToBuffer(data_buffer_rtx + 8, ssrc_rtx_);
  RtpUtility::AssignUWord16ToBuffer(data_buffer_rtx + rtp_header.headerLength, rtp_header.sequenceNumber);
  std::memcpy(data_buffer_rtx + rtp_header.headerLength + 2, buffer + rtp_header.headerLength,
              *length - rtp_header.headerLength);
  *length += 2;
  return true;
}

}  // namespace KovraRTC
