// The low-bit-rate stream: a second, simpler packet list that keeps the
// sender's low-bit-rate copies so that they can fill gaps in the main
// stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

class LbrStream {
 public:
  // Result codes of the packet buffer.
  enum ReturnCodes { kOK = 0, kFlushed = 1, kBufferEmpty = 3, kInvalidPacket = 4 };
  static constexpr size_t kDefaultCapacity = 150;

  explicit LbrStream(size_t max_number_of_packets);
  virtual ~LbrStream();
  LbrStream(const LbrStream&) = delete;
  LbrStream& operator=(const LbrStream&) = delete;

  virtual void Flush();
  virtual bool Empty() const { return buffer_.empty(); }
  // Takes ownership. 4 for a null packet or one without payload (deleted);
  // a full list is flushed first (1); a packet whose timestamp is already
  // held is dropped (0).
  virtual int InsertPacket(Packet* packet);
  // Moves every packet in; 1 when any insertion flushed. On another error
  // the rest of the list is deleted and that error returned.
  virtual int InsertPacketList(PacketList* packet_list);
  virtual const RTPHeader* NextRtpHeader() const;
  // The oldest packet (the caller owns it); later packets with its
  // timestamp are deleted and counted.
  virtual Packet* GetNextPacket(int* discard_count);
  virtual int DiscardNextPacket();
  // Deletes packets strictly older than timestamp_limit (wrap-aware).
  virtual int DiscardOldPackets(uint32_t timestamp_limit);
  virtual void IncrementWaitingTimes(int inc = 1);

  int NumPacketsInBuffer() const { return static_cast<int>(buffer_.size()); }
  static bool DeleteFirstPacket(PacketList* packet_list);

 private:
  PacketList buffer_;
  size_t max_number_of_packets_;
};

}  // namespace KovraRTC
