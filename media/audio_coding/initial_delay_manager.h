// Initial playout delay (AV sync): the receiver plays silence while packets
// accumulate, and gaps and stalls of the packet stream are described as
// runs of sync packets for the jitter buffer.
#pragma once

#include <cstdint>

#include "media/audio_common/audio_coding_module_typedefs.h"

namespace KovraRTC {
namespace acm2 {

class InitialDelayManager {
 public:
  enum PacketType {
    kUndefinedPacket = 0,
    kCngPacket = 1,
    kAvtPacket = 2,
    kAudioPacket = 3,
    kSyncPacket = 4,
  };

  struct SyncStream {
    int num_sync_packets = 0;
    KovraRtcRTPHeader rtp_info = {};
    uint32_t receive_timestamp = 0;
    uint32_t timestamp_step = 0;
  };

  InitialDelayManager(int initial_delay_ms, int late_packet_threshold);

  void UpdateLastReceivedPacket(const KovraRtcRTPHeader& rtp_info, uint32_t receive_timestamp,
                                PacketType type, bool new_codec, int sample_rate_hz,
                                SyncStream* sync_stream);
  void LatePackets(uint32_t timestamp_now, SyncStream* sync_stream);
  bool GetPlayoutTimestamp(uint32_t* playout_timestamp);
  void DisableBuffering() { buffering_ = false; }
  bool buffering() const { return buffering_; }
  bool PacketRecorded() const { return last_packet_type_ != kUndefinedPacket; }
  uint32_t timestamp_step() const { return timestamp_step_; }
  int buffered_audio_ms() const { return buffered_audio_ms_; }

 private:
  static bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
    return a != b && static_cast<uint16_t>(a - b) < 0x8000;
  }
  void RecordLastPacket(const KovraRtcRTPHeader& rtp_info, uint32_t receive_timestamp,
                        PacketType type);
  void UpdatePlayoutTimestamp(const KovraRtcRTPHeader& rtp_info, int sample_rate_hz);

  PacketType last_packet_type_;
  KovraRtcRTPHeader last_packet_rtp_info_;
  uint32_t last_receive_timestamp_;
  uint32_t timestamp_step_;
  uint8_t audio_payload_type_;
  const int initial_delay_ms_;
  int buffered_audio_ms_;
  bool buffering_;
  uint32_t playout_timestamp_;
  const int late_packet_threshold_;
};

}  // namespace acm2
}  // namespace KovraRTC
