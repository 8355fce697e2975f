#include "media/audio_coding/jitter_buffer/buffers/lbr_stream.h"

namespace KovraRTC {

LbrStream::LbrStream(size_t max_number_of_packets)
    : max_number_of_packets_(max_number_of_packets) {}

LbrStream::~LbrStream() { Flush(); }

void LbrStream::Flush() {
  while (DeleteFirstPacket(&buffer_)) {
  }
}

int LbrStream::InsertPacket(Packet* packet) {
  if (packet == nullptr) return kInvalidPacket;
  if (packet->payload == nullptr || packet->payload_length <= 0) {
    delete packet;
    return kInvalidPacket;
  }
  int return_val = kOK;
  if (buffer_.size() >= max_number_of_packets_) {
    // Never grown: a full stream starts over.
    Flush();
    return_val = kFlushed;
  }
  for (const Packet* held : buffer_) {
    if (held->header.timestamp == packet->header.timestamp) {
      delete packet;
      return return_val;
    }
  }
  auto rit = buffer_.rbegin();
  while (rit != buffer_.rend() && *packet < **rit) ++rit;
  buffer_.insert(rit.base(), packet);
  return return_val;
}

int LbrStream::InsertPacketList(PacketList* packet_list) {
  bool flushed = false;
  while (!packet_list->empty()) {
    Packet* packet = packet_list->front();
    packet_list->pop_front();
    const int return_val = InsertPacket(packet);
    if (return_val == kFlushed) {
      flushed = true;
    } else if (return_val != kOK) {
      while (DeleteFirstPacket(packet_list)) {
      }
      return return_val;
    }
  }
  return flushed ? kFlushed : kOK;
}

const RTPHeader* LbrStream::NextRtpHeader() const {
  return buffer_.empty() ? nullptr : &buffer_.front()->header;
}

Packet* LbrStream::GetNextPacket(int* discard_count) {
  if (discard_count != nullptr) *discard_count = 0;
  if (buffer_.empty()) return nullptr;
  Packet* packet = buffer_.front();
  buffer_.pop_front();
  while (!buffer_.empty() && buffer_.front()->header.timestamp == packet->header.timestamp) {
    DeleteFirstPacket(&buffer_);
    if (discard_count != nullptr) ++(*discard_count);
  }
  return packet;
}

int LbrStream::DiscardNextPacket() {
  return DeleteFirstPacket(&buffer_) ? kOK : kBufferEmpty;
}

int LbrStream::DiscardOldPackets(uint32_t timestamp_limit) {
  while (!buffer_.empty() && IsNewerTimestamp(timestamp_limit, buffer_.front()->header.timestamp))
    DeleteFirstPacket(&buffer_);
  return kOK;
}

void LbrStream::IncrementWaitingTimes(int inc) {
  for (Packet* packet : buffer_) packet->waiting_time += inc;
}

bool LbrStream::DeleteFirstPacket(PacketList* packet_list) {
  if (packet_list->empty()) return false;
  delete packet_list->front();
  packet_list->pop_front();
  return true;
}

}  // namespace KovraRTC
