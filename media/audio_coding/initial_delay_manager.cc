#include "media/audio_coding/initial_delay_manager.h"

#include <algorithm>

namespace KovraRTC {
namespace acm2 {

InitialDelayManager::InitialDelayManager(int initial_delay_ms, int late_packet_threshold)
    : last_packet_type_(kUndefinedPacket),
      last_packet_rtp_info_(),
      last_receive_timestamp_(0),
      timestamp_step_(0),
      audio_payload_type_(255),
      initial_delay_ms_(initial_delay_ms),
      buffered_audio_ms_(0),
      buffering_(true),
      playout_timestamp_(0),
      late_packet_threshold_(late_packet_threshold) {
  last_packet_rtp_info_.payload_type = 255;
}

void InitialDelayManager::RecordLastPacket(const KovraRtcRTPHeader& rtp_info,
                                           uint32_t receive_timestamp, PacketType type) {
  last_packet_type_ = type;
  last_receive_timestamp_ = receive_timestamp;
  last_packet_rtp_info_ = rtp_info;
}

void InitialDelayManager::UpdatePlayoutTimestamp(const KovraRtcRTPHeader& rtp_info,
                                                 int sample_rate_hz) {
  playout_timestamp_ = rtp_info.timestamp -
                       static_cast<uint32_t>(static_cast<int64_t>(initial_delay_ms_) * sample_rate_hz / 1000);
}

void InitialDelayManager::UpdateLastReceivedPacket(const KovraRtcRTPHeader& rtp_info,
                                                   uint32_t receive_timestamp, PacketType type,
                                                   bool new_codec, int sample_rate_hz,
                                                   SyncStream* sync_stream) {
  sync_stream->num_sync_packets = 0;
  if (type == kAvtPacket ||
      (last_packet_type_ != kUndefinedPacket &&
       !IsNewerSequenceNumber(rtp_info.sequence_number, last_packet_rtp_info_.sequence_number))) {
    return;
  }
  if (new_codec || last_packet_rtp_info_.payload_type == 255) {
    timestamp_step_ = 0;
    audio_payload_type_ = type == kAudioPacket ? rtp_info.payload_type : 255;
    RecordLastPacket(rtp_info, receive_timestamp, type);
    buffered_audio_ms_ = 0;
    buffering_ = true;
    UpdatePlayoutTimestamp(rtp_info, sample_rate_hz);
    return;
  }
  const uint32_t timestamp_increase = last_packet_type_ == kUndefinedPacket
                                          ? 0
                                          : rtp_info.timestamp - last_packet_rtp_info_.timestamp;
  if (buffering_ && sample_rate_hz > 0) {
    buffered_audio_ms_ += static_cast<int>(
        static_cast<uint32_t>(timestamp_increase * 1000u) / static_cast<uint32_t>(sample_rate_hz));
    UpdatePlayoutTimestamp(rtp_info, sample_rate_hz);
    if (buffered_audio_ms_ >= initial_delay_ms_) buffering_ = false;
  }
  if (rtp_info.sequence_number == static_cast<uint16_t>(last_packet_rtp_info_.sequence_number + 1)) {
    if (last_packet_type_ == kAudioPacket) timestamp_step_ = timestamp_increase;
    RecordLastPacket(rtp_info, receive_timestamp, type);
    return;
  }
  const uint16_t gap =
      static_cast<uint16_t>(rtp_info.sequence_number - last_packet_rtp_info_.sequence_number - 1);
  const int num = last_packet_type_ == kSyncPacket ? gap - 1 : gap - 2;
  if (num > 0 && audio_payload_type_ != 255) {
    if (timestamp_step_ == 0) timestamp_step_ = timestamp_increase / (gap + 1u);
    sync_stream->num_sync_packets = num;
    sync_stream->timestamp_step = timestamp_step_;
    sync_stream->rtp_info = rtp_info;
    sync_stream->rtp_info.payload_type = audio_payload_type_;
    sync_stream->rtp_info.sequence_number =
        static_cast<uint16_t>(rtp_info.sequence_number - (num + 1));
    sync_stream->rtp_info.timestamp = rtp_info.timestamp - timestamp_step_ * static_cast<uint32_t>(num + 1);
    sync_stream->receive_timestamp = receive_timestamp - timestamp_step_ * static_cast<uint32_t>(num + 1);
  }
  RecordLastPacket(rtp_info, receive_timestamp, type);
}

void InitialDelayManager::LatePackets(uint32_t timestamp_now, SyncStream* sync_stream) {
  sync_stream->num_sync_packets = 0;
  if (timestamp_step_ == 0 || last_packet_type_ == kCngPacket ||
      last_packet_type_ == kUndefinedPacket || audio_payload_type_ == 255) {
    return;
  }
  const uint32_t late = (timestamp_now - last_receive_timestamp_) / timestamp_step_;
  if (late < static_cast<uint32_t>(late_packet_threshold_)) return;
  const uint32_t offset = last_packet_type_ == kSyncPacket ? 1 : 2;
  const uint32_t count = late - 1;
  if (count == 0) return;
  sync_stream->num_sync_packets = static_cast<int>(std::min<uint32_t>(count, 1u << 30));
  sync_stream->rtp_info = last_packet_rtp_info_;
  sync_stream->rtp_info.sequence_number =
      static_cast<uint16_t>(last_packet_rtp_info_.sequence_number + offset);
  sync_stream->rtp_info.timestamp = last_packet_rtp_info_.timestamp + offset * timestamp_step_;
  sync_stream->rtp_info.payload_type = audio_payload_type_;
  sync_stream->receive_timestamp = last_receive_timestamp_ + offset * timestamp_step_;
  sync_stream->timestamp_step = timestamp_step_;
  last_packet_rtp_info_.sequence_number =
      static_cast<uint16_t>(last_packet_rtp_info_.sequence_number + late);
  last_packet_rtp_info_.timestamp += late * timestamp_step_;
  last_packet_rtp_info_.payload_type = audio_payload_type_;
  last_receive_timestamp_ += late * timestamp_step_;
  last_packet_type_ = kSyncPacket;
}

bool InitialDelayManager::GetPlayoutTimestamp(uint32_t* playout_timestamp) {
  if (!buffering_) return false;
  *playout_timestamp = playout_timestamp_;
  return true;
}

}  // namespace acm2
}  // namespace KovraRTC
