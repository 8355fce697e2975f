// Sent packets kept for the pacer and for retransmission. A packet leaves
// when it is fetched (one paced send or one resend) or, beyond the
// capacity, when it is the oldest.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;

// Packets of this length or more are never stored.
enum { kMaxHistoryPacketLength = 1373 };

// What the sender handed down with a packet, returned when it is fetched.
struct RtpHistoryPacketInfo {
  int64_t stored_time_ms = 0;
  StorageType storage = kDontStore;
  FrameType frame_type = kFrameEmpty;
  uint32_t frame_number = 0;
  int packet_count = 0;
  int packet_index = 0;
  int stream = 0;
};

class RTPPacketHistory {
 public:
  explicit RTPPacketHistory(Clock* clock);
  ~RTPPacketHistory();

  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  // 0 when stored or not to be stored, -1 for a packet of 1,373 bytes or more.
  int32_t PutRTPPacket(const uint8_t* packet, uint16_t packet_length, uint16_t max_packet_length,
                       int64_t capture_time_ms, StorageType type, FrameType frame_type, uint32_t frame_number,
                       int packet_count, int packet_index, int stream);

  // Copies the packet out and removes it. With min_elapsed_time_ms and a
  // resend younger than that, *packet_length becomes 0 and the packet stays.
  bool GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms, uint8_t* packet,
                    uint16_t* packet_length, RtpHistoryPacketInfo* info);

  int32_t ReplaceRTPHeader(const uint8_t* packet, uint16_t sequence_number, uint16_t rtp_header_length);
  bool HasRTPPacket(uint16_t sequence_number) const;
  void UpdateResendTime(uint16_t sequence_number);
  // Packets held now.
  size_t Size() const;

 private:
  struct RtpHistoryPkg {
    std::vector<uint8_t> packet;
    int64_t resend_time_ms = 0;
    uint16_t sequence_number = 0;
    RtpHistoryPacketInfo info;
  };

  std::list<RtpHistoryPkg>::iterator FindSeqNum(uint16_t sequence_number);
  std::list<RtpHistoryPkg>::const_iterator FindSeqNum(uint16_t sequence_number) const;

  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> critsect_;
  // Read without the lock on the send path, where storing is usually off.
  std::atomic<bool> store_{false};
  uint16_t capacity_ = 150;
  std::list<RtpHistoryPkg> history_;
};

}  // namespace KovraRTC
