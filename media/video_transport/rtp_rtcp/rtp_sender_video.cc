#include "media/video_transport/rtp_rtcp/rtp_sender_video.h"

#include <cstring>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/rtp_rtcp/format/rtp_format.h"
#include "media/video_transport/rtp_rtcp/format/rtp_format_vp8.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

const FecProtectionParams kDefaultFecParams = {0, false, 1, kFecMaskRandom};

// Target rate handed to the pacer when the back channel has none yet.
constexpr int kDefaultTargetSendKbps = 200;
// Byte 1 of a private packet names the codec: VP8 (100) and H.264 (107).
constexpr int8_t kVp8PayloadType = 100;
constexpr int8_t kH264PayloadType = 107;
// Delta frames of the main stream whose number is a multiple of this are
// logged with it, as key frames always are.
constexpr uint32_t kFrameNumberTraceEvery = 10;
constexpr uint8_t kPrivateVp8Value = 36;
constexpr uint8_t kPrivateH264Value = 40;

}  // namespace

RTPSenderVideo::RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender)
    : id_(id),
      rtp_sender_(rtp_sender),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      fec_(id),
      producer_fec_(&fec_),
      delta_fec_params_(kDefaultFecParams),
      key_fec_params_(kDefaultFecParams),
      video_bitrate_(clock),
      fec_overhead_bitrate_(clock) {
  BcManager::SetSender(this);
}

RTPSenderVideo::~RTPSenderVideo() {
  // A registration left behind would point at a freed sender.
  if (BcManager::GetSender() == this) BcManager::SetSender(nullptr);
}

int RTPSenderVideo::Send(uint32_t user_id, const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  if (!rtp_sender_->SendMessageToNetwork(user_id, data, static_cast<uint32_t>(length))) return -1;
  return length;
}

RtpVideoCodecTypes RTPSenderVideo::VideoCodecType() const {
  CriticalSectionScoped cs(crit_.get());
  return video_type_;
}

void RTPSenderVideo::SetVideoCodecType(RtpVideoCodecTypes type) {
  CriticalSectionScoped cs(crit_.get());
  video_type_ = type;
}

int32_t RTPSenderVideo::RegisterVideoPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                             uint32_t max_bitrate, RtpUtility::Payload** payload) {
  (void)payload_type;
  CriticalSectionScoped cs(crit_.get());
  RtpVideoCodecTypes video_type = kRtpVideoGeneric;
  if (RtpUtility::StringCompare(payload_name, "VP8", 3)) {
    video_type = kRtpVideoVp8;
  } else if (RtpUtility::StringCompare(payload_name, "H264", 4)) {
    video_type = kRtpVideoH264;
  }
  RtpUtility::Payload* record = new RtpUtility::Payload;
  std::memset(record, 0, sizeof(*record));
  std::strncpy(record->name, payload_name, kPayloadNameSize - 1);
  record->audio = false;
  record->typeSpecific.Video.videoCodecType = video_type;
  record->typeSpecific.Video.maxRate = max_bitrate;
  *payload = record;
  return 0;
}

int32_t RTPSenderVideo::SendVideoPacket(uint8_t* data_buffer, uint16_t payload_length, uint16_t rtp_header_length,
                                        uint32_t capture_timestamp, int64_t capture_time_ms, StorageType storage,
                                        bool protect, FrameType frame_type, uint32_t frame_number,
                                        int packet_count, int packet_index, int stream) {
  (void)capture_timestamp;
  bool fec_enabled;
  uint8_t red_pl_type;
  uint8_t fec_pl_type;
  GenericFECStatus(&fec_enabled, &red_pl_type, &fec_pl_type);
  if (!fec_enabled) {
    const int32_t ret = rtp_sender_->SendToNetwork(data_buffer, payload_length, rtp_header_length, capture_time_ms,
                                                   storage, PacedSender::kNormalPriority, frame_type, frame_number,
                                                   packet_count, packet_index, stream);
    if (ret == 0) video_bitrate_.Update(payload_length + rtp_header_length);
    return ret;
  }

  // RED (RFC 2198) around the media packet, then its ULPFEC packets (RFC
  // 5109) once the producer closes a group.
  std::unique_ptr<RedPacket> red_packet(
      producer_fec_.BuildRedPacket(data_buffer, payload_length, rtp_header_length, red_pl_type));
  int32_t ret = rtp_sender_->SendToNetwork(red_packet->data(), red_packet->length() - rtp_header_length,
                                           rtp_header_length, capture_time_ms, storage,
                                           PacedSender::kNormalPriority, frame_type, frame_number, packet_count,
                                           packet_index, stream);
  if (ret == 0) video_bitrate_.Update(red_packet->length());
  if (protect) {
    const int fec_ret = producer_fec_.AddRtpPacketAndGenerateFec(data_buffer, payload_length, rtp_header_length);
    if (fec_ret != 0) return fec_ret;
  }
  const StorageType fec_storage =
      (SelectiveRetransmissions() & kRetransmitFECPackets) ? kAllowRetransmission : kDontRetransmit;
  while (producer_fec_.FecAvailable()) {
    std::unique_ptr<RedPacket> fec_packet(producer_fec_.GetFecPacket(
        red_pl_type, fec_pl_type, rtp_sender_->IncrementSequenceNumber(), rtp_header_length));
    if (!fec_packet) break;
    const int32_t fec_sent = rtp_sender_->SendToNetwork(
        fec_packet->data(), fec_packet->length() - rtp_header_length, rtp_header_length, capture_time_ms,
        fec_storage, PacedSender::kNormalPriority, frame_type, frame_number, packet_count, packet_index, stream);
    if (fec_sent == 0) fec_overhead_bitrate_.Update(fec_packet->length());
    ret |= fec_sent;
  }
  return ret;
}

int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type, int8_t payload_type,
                                  uint32_t capture_timestamp, int64_t capture_time_ms,
                                  const uint8_t* payload_data, uint32_t payload_size,
                                  const RTPFragmentationHeader* fragmentation, VideoCodecInformation* codec_info,
                                  const RTPVideoHeader* rtp_type_hdr, uint32_t frame_number, int stream) {
  (void)codec_info;
  if (g_tv_fec.load()) {
    return TrackViewSendVideo(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                              payload_size, frame_number, stream);
  }
  if (payload_data == nullptr || payload_size == 0) return -1;
  {
    CriticalSectionScoped cs(crit_.get());
    producer_fec_.SetFecParameters(frame_type == kVideoFrameKey ? &key_fec_params_ : &delta_fec_params_,
                                   num_first_partition_);
    num_first_partition_ = 0;
  }
  int32_t ret = -1;
  switch (video_type) {
    case kRtpVideoVp8:
      ret = SendVP8(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                    fragmentation, rtp_type_hdr, frame_number, stream);
      break;
    case kRtpVideoH264:
      if (H264PacketizerEnabled()) {
        ret = SendH264(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                       fragmentation, rtp_type_hdr, frame_number, stream);
      } else {
        ret = SendGeneric(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                          payload_size, frame_number, stream);
      }
      break;
    case kRtpVideoGeneric:
      ret = SendGeneric(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                        frame_number, stream);
      break;
    default:
      return -1;
  }
  if (ret >= 0 && stream == 0) {
    // The standard path's frames carry no frame number of their own; a
    // count of those sent gives, as the private path's lines do, how many
    // went out between two times.
    uint32_t sent;
    {
      CriticalSectionScoped cs(crit_.get());
      sent = ++standard_frames_sent_;
    }
    if (frame_type == kVideoFrameKey || sent % kFrameNumberTraceEvery == 0) {
      Trace::Add(kTraceInfo, kTraceRtpRtcp, id_, "RTPSenderVideo::Standard frame is sent, frames sent = %u, payloadSize = %u",
                 sent, payload_size);
    }
  }
  return ret < 0 ? ret : 0;
}

int32_t RTPSenderVideo::TrackViewSendVideo(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                           int64_t capture_time_ms, const uint8_t* payload_data,
                                           uint32_t payload_size, uint32_t frame_number, int stream) {
  if (payload_data == nullptr || payload_size == 0) return -1;
  if (frame_type == kVideoFrameKey) {
    Trace::Add(kTraceInfo, kTraceRtpRtcp, id_, "RTPSenderVideo::Key frame is sent, frame number = %u, payloadSize = %u",
               frame_number, payload_size);
  } else if (stream == 0 && frame_number % kFrameNumberTraceEvery == 0) {
    // Frame numbers count the frames sent one by one, so these lines give
    // how many went out between two times, also where key frames are rare.
    Trace::Add(kTraceInfo, kTraceRtpRtcp, id_, "RTPSenderVideo::Frame is sent, frame number = %u, payloadSize = %u",
               frame_number, payload_size);
  }
  BcManager* manager = BcManager::Instance();
  // The low stream's H.264 frames go without parity.
  const int fec_level = (payload_type == kH264PayloadType && stream != 0) ? 0 : manager->fec_ratio_level();
  FecEncoder& encoder = stream == 0 ? fec_encoder_high_ : fec_encoder_low_;
  int data_packets = 0;
  const int total = encoder.Encode(payload_data, payload_size, capture_timestamp, &data_packets, frame_number,
                                   fec_level);
  if (total <= 0) {
    // Too many packets for one frame: the send side must know it was lost.
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "RTPSenderVideo: frame %u of %u bytes refused by the packet encoder",
               frame_number, payload_size);
    return -1;
  }
  const int target = manager->GetTargetSendRate();
  rtp_sender_->PacedSenderUpdateBitrate(target > 0 ? target : kDefaultTargetSendKbps, 0, 0);

  uint8_t codec_value = static_cast<uint8_t>(payload_type);
  if (payload_type == kVp8PayloadType) codec_value = kPrivateVp8Value;
  if (payload_type == kH264PayloadType) codec_value = kPrivateH264Value;
  bool paced;
  {
    CriticalSectionScoped cs(crit_.get());
    paced = paced_sender_enabled_;
  }
  uint8_t buffer[IP_PACKET_SIZE] = {};
  static_assert(kPrivatePacketBufferSize <= IP_PACKET_SIZE, "a private packet fits the send buffer");
  for (int i = 0; i < total; ++i) {
    const int length = encoder.GetPacket(buffer, i);
    if (length <= 0) return -1;
    if (stream != 0 || !paced) {
      buffer[1] = static_cast<uint8_t>((buffer[1] & 0x80) | (codec_value & 0x7f));
      rtp_sender_->SendPacketToNetwork(buffer, static_cast<uint32_t>(length), frame_type, frame_number, total, i,
                                       stream);
      continue;
    }
    const int32_t header_length = rtp_sender_->BuildRTPheader(buffer, static_cast<int8_t>(codec_value), i == 0,
                                                              capture_timestamp, capture_time_ms, true, true, 0);
    if (header_length < 0 || header_length > length) return -1;
    rtp_sender_->SendToNetwork(buffer, length - header_length, header_length, capture_time_ms, kDontRetransmit,
                               PacedSender::kNormalPriority, frame_type, frame_number, total, i, 0);
  }
  return 0;
}

int32_t RTPSenderVideo::SendGeneric(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                    int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                                    uint32_t frame_number, int stream) {
  const uint16_t rtp_header_length = rtp_sender_->RTPHeaderLength();
  const int room = static_cast<int>(rtp_sender_->MaxPayloadLength()) - rtp_header_length - 1 - FECPacketOverhead();
  if (room <= 0) return -1;
  const uint32_t num_packets = (size + room - 1) / room;
  const uint32_t per_packet = (size + num_packets - 1) / num_packets;
  // H.264 frames that go out in this format carry payload type 127.
  const int8_t rtp_payload_type = payload_type == 107 ? 127 : payload_type;
  uint8_t data_buffer[IP_PACKET_SIZE];
  uint32_t offset = 0;
  for (uint32_t index = 0; index < num_packets; ++index) {
    const uint32_t bytes = std::min(per_packet, size - offset);
    const bool last = index + 1 == num_packets;
    const int32_t header_length = rtp_sender_->BuildRTPheader(data_buffer, rtp_payload_type, last,
                                                              capture_timestamp, capture_time_ms, true, true, stream);
    if (header_length != rtp_header_length) return -1;
    uint8_t generic_header = 0;
    if (frame_type == kVideoFrameKey) generic_header |= 0x01;
    if (index == 0) generic_header |= 0x02;
    data_buffer[header_length] = generic_header;
    std::memcpy(data_buffer + header_length + 1, payload + offset, bytes);
    offset += bytes;
    if (SendVideoPacket(data_buffer, static_cast<uint16_t>(bytes + 1), rtp_header_length, capture_timestamp,
                        capture_time_ms, kAllowRetransmission, true, frame_type, frame_number,
                        static_cast<int>(num_packets), static_cast<int>(index), stream) != 0) {
      return -1;
    }
  }
  return 0;
}

int32_t RTPSenderVideo::SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_type_hdr,
                                uint32_t frame_number, int stream) {
  (void)fragmentation;  // equal-size packets: partitions are not kept apart
  const uint16_t rtp_header_length = rtp_sender_->RTPHeaderLength();
  const uint16_t max_payload_length = rtp_sender_->MaxDataPayloadLength();
  RTPVideoHeaderVP8 vp8_header;
  if (rtp_type_hdr != nullptr) {
    vp8_header = rtp_type_hdr->codecHeader.VP8;
  } else {
    vp8_header.InitRTPVideoHeaderVP8();
  }
  RtpFormatVp8 packetizer(payload_data, payload_size, vp8_header, max_payload_length);

  const int settings = SelectiveRetransmissions();
  StorageType storage = kAllowRetransmission;
  const bool has_layer = vp8_header.temporalIdx != kNoTemporalIdx;
  if (has_layer && vp8_header.temporalIdx == 0 && !(settings & kRetransmitBaseLayer)) {
    storage = kDontRetransmit;
  } else if (has_layer && vp8_header.temporalIdx > 0 && !(settings & kRetransmitHigherLayers)) {
    storage = kDontRetransmit;
  }
  const bool protect = !has_layer || vp8_header.temporalIdx == 0;

  bool last = false;
  int index = 0;
  while (!last) {
    uint8_t data_buffer[IP_PACKET_SIZE];  // header and packetizer fill it
    int payload_bytes_in_packet = 0;
    int packets_left = 0;
    if (packetizer.NextPacket(&data_buffer[rtp_header_length], &payload_bytes_in_packet, &last, &packets_left) <
        0) {
      return -1;
    }
    rtp_sender_->BuildRTPheader(data_buffer, payload_type, last, capture_timestamp, capture_time_ms, true, true,
                                stream);
    if (SendVideoPacket(data_buffer, static_cast<uint16_t>(payload_bytes_in_packet), rtp_header_length,
                        capture_timestamp, capture_time_ms, storage, protect, frame_type, frame_number, index + 1,
                        index, stream) != 0) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "RTPSenderVideo::SendVP8 failed to send packet number %d",
                 rtp_sender_->SequenceNumber());
    }
    ++index;
  }
  return 0;
}

int32_t RTPSenderVideo::SendH264(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                 int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                 const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_type_hdr,
                                 uint32_t frame_number, int stream) {
  if (payload_size == 0) return -1;
  const uint16_t rtp_header_length = rtp_sender_->RTPHeaderLength();
  std::unique_ptr<RtpPacketizer> packetizer(RtpPacketizer::Create(
      kRtpVideoH264, rtp_sender_->MaxDataPayloadLength(), rtp_type_hdr ? &rtp_type_hdr->codecHeader : nullptr,
      frame_type));
  const StorageType storage = packetizer->GetStorageType(static_cast<uint32_t>(SelectiveRetransmissions()));
  packetizer->SetPayloadData(payload_data, payload_size, fragmentation);
  const int packet_count = packetizer->PacketNumToSend();
  const bool protect = frame_type == kVideoFrameKey;
  bool last = false;
  int index = 0;
  while (!last) {
    uint8_t data_buffer[IP_PACKET_SIZE];
    size_t payload_bytes_in_packet = 0;
    if (!packetizer->NextPacket(&data_buffer[rtp_header_length], &payload_bytes_in_packet, &last)) return -1;
    rtp_sender_->BuildRTPheader(data_buffer, payload_type, last, capture_timestamp, capture_time_ms, true, true,
                                stream);
    if (SendVideoPacket(data_buffer, static_cast<uint16_t>(payload_bytes_in_packet), rtp_header_length,
                        capture_timestamp, capture_time_ms, storage, protect, frame_type, frame_number, packet_count,
                        index, stream) != 0) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "RTPSenderVideo::SendH264 failed to send packet number %d",
                 rtp_sender_->SequenceNumber());
    }
    ++index;
  }
  return 0;
}

int32_t RTPSenderVideo::SendRTPIntraRequest() {
  // RFC 2032 FIR: version 2, payload type 192, length 1, our SSRC.
  uint8_t data[8];
  data[0] = 0x80;
  data[1] = 192;
  data[2] = 0;
  data[3] = 1;
  RtpUtility::AssignUWord32ToBuffer(data + 4, rtp_sender_->SSRC());
  return rtp_sender_->SendToNetwork(data, 0, 8, -1, kDontStore, PacedSender::kNormalPriority, kVideoFrameKey,
                                    0xFFFFFFFF, 0, 0, 0);
}

void RTPSenderVideo::SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) {
  CriticalSectionScoped cs(crit_.get());
  max_bitrate_ = max_bitrate;
}

uint32_t RTPSenderVideo::MaxConfiguredBitrateVideo() const {
  CriticalSectionScoped cs(crit_.get());
  return max_bitrate_;
}

int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
  CriticalSectionScoped cs(crit_.get());
  fec_enabled_ = enable;
  payload_type_red_ = payload_type_red;
  payload_type_fec_ = payload_type_fec;
  delta_fec_params_ = kDefaultFecParams;
  key_fec_params_ = kDefaultFecParams;
  return 0;
}

int32_t RTPSenderVideo::GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const {
  CriticalSectionScoped cs(crit_.get());
  *enable = fec_enabled_;
  *payload_type_red = payload_type_red_;
  *payload_type_fec = payload_type_fec_;
  return 0;
}

uint16_t RTPSenderVideo::FECPacketOverhead() const {
  CriticalSectionScoped cs(crit_.get());
  // The ULPFEC headers plus the RED header byte.
  return fec_enabled_ ? ForwardErrorCorrection::PacketOverhead() + 1 : 0;
}

int32_t RTPSenderVideo::SetFecParameters(const FecProtectionParams* delta_params,
                                         const FecProtectionParams* key_params) {
  if (delta_params == nullptr || key_params == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  delta_fec_params_ = *delta_params;
  key_fec_params_ = *key_params;
  return 0;
}

int32_t RTPSenderVideo::SetPacedSenderStatus(bool enable) {
  CriticalSectionScoped cs(crit_.get());
  paced_sender_enabled_ = enable;
  return 0;
}

int32_t RTPSenderVideo::NewH264PacketizerEnable(bool enable) {
  CriticalSectionScoped cs(crit_.get());
  new_h264_packetizer_enabled_ = enable;
  return 0;
}

bool RTPSenderVideo::H264PacketizerEnabled() const {
  CriticalSectionScoped cs(crit_.get());
  return new_h264_packetizer_enabled_;
}

void RTPSenderVideo::ProcessBitrate() {
  video_bitrate_.Process();
  fec_overhead_bitrate_.Process();
}

uint32_t RTPSenderVideo::VideoBitrateSent() const { return video_bitrate_.BitrateLast(); }

uint32_t RTPSenderVideo::FecOverheadRate() const { return fec_overhead_bitrate_.BitrateLast(); }

int RTPSenderVideo::SelectiveRetransmissions() const {
  CriticalSectionScoped cs(crit_.get());
  return retransmission_settings_;
}

int RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings) {
  CriticalSectionScoped cs(crit_.get());
  retransmission_settings_ = settings;
  return 0;
}

}  // namespace KovraRTC
