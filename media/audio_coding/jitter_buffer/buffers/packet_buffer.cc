#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"

#include <cstring>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"

namespace KovraRTC {

PacketBuffer::PacketBuffer(size_t max_number_of_packets)
    : max_number_of_packets_(max_number_of_packets), start_timestamp_(0) {}

PacketBuffer::~PacketBuffer() { Flush(); }

void PacketBuffer::Flush() { DeleteAllPackets(&buffer_); }

int PacketBuffer::InsertPacket(Packet* packet) {
  if (packet == nullptr) return kInvalidPacket;
  if (packet->payload == nullptr) {
    delete packet;
    return kInvalidPacket;
  }
  int return_val = kOK;
  if (buffer_.size() >= max_number_of_packets_) {
    Flush();
    return_val = kFlushed;
  }
  // Walk from the back past every packet the new one plays before.
  auto rit = buffer_.rbegin();
  while (rit != buffer_.rend() && *packet < **rit) ++rit;
  buffer_.insert(rit.base(), packet);
  return return_val;
}

int PacketBuffer::InsertPacketList(PacketList* packet_list, DecoderDatabase& decoder_database,
                                   uint8_t* current_rtp_payload_type,
                                   uint8_t* current_cng_rtp_payload_type) {
  bool flushed = false;
  while (!packet_list->empty()) {
    Packet* packet = packet_list->front();
    const uint8_t pt = packet->header.payloadType;
    if (decoder_database.IsComfortNoise(pt)) {
      if (*current_cng_rtp_payload_type != DecoderDatabase::kRtpPayloadTypeError &&
          *current_cng_rtp_payload_type != pt) {
        *current_rtp_payload_type = DecoderDatabase::kRtpPayloadTypeError;
        Flush();
        flushed = true;
      }
      *current_cng_rtp_payload_type = pt;
    } else if (!decoder_database.IsDtmf(pt)) {
      if (*current_rtp_payload_type != DecoderDatabase::kRtpPayloadTypeError &&
          *current_rtp_payload_type != pt) {
        *current_cng_rtp_payload_type = DecoderDatabase::kRtpPayloadTypeError;
        Flush();
        flushed = true;
      }
      *current_rtp_payload_type = pt;
    }
    packet_list->pop_front();
    const int return_val = InsertPacket(packet);
    if (return_val == kFlushed) {
      flushed = true;
    } else if (return_val != kOK) {
      DeleteAllPackets(packet_list);
      return return_val;
    }
  }
  return flushed ? kFlushed : kOK;
}

int PacketBuffer::NextTimestamp(uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (next_timestamp == nullptr) return kInvalidPointer;
  *next_timestamp = buffer_.front()->header.timestamp;
  return kOK;
}

int PacketBuffer::HighestTimestamp(uint32_t* highest_timestamp,
                                   uint32_t* lowest_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (highest_timestamp == nullptr || lowest_timestamp == nullptr) return kInvalidPointer;
  *highest_timestamp = buffer_.back()->header.timestamp;
  *lowest_timestamp = buffer_.front()->header.timestamp;
  return kOK;
}

int PacketBuffer::NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (next_timestamp == nullptr) return kInvalidPointer;
  for (const Packet* packet : buffer_) {
    if (AtOrAfter(packet->header.timestamp, timestamp)) {
      *next_timestamp = packet->header.timestamp;
      return kOK;
    }
  }
  return kNotFound;
}

const RTPHeader* PacketBuffer::NextRtpHeader() const {
  return Empty() ? nullptr : &buffer_.front()->header;
}

const RTPHeader* PacketBuffer::LastRtpHeader() const {
  return Empty() ? nullptr : &buffer_.back()->header;
}

Packet* PacketBuffer::GetNextPacket(int* discard_count) {
  if (discard_count != nullptr) *discard_count = 0;
  if (Empty()) return nullptr;
  Packet* packet = buffer_.front();
  buffer_.pop_front();
  // Later copies of the same timestamp (duplicates, redundant copies) go.
  while (!Empty() && buffer_.front()->header.timestamp == packet->header.timestamp) {
    DiscardNextPacket();
    if (discard_count != nullptr) ++(*discard_count);
  }
  return packet;
}

Packet* PacketBuffer::GetNextPacketWoDelete(int step) {
  for (const Packet* source : buffer_) {
    if (!AtOrAfter(source->header.timestamp, start_timestamp_)) continue;
    Packet* copy = new Packet;
    copy->header.payloadType = source->header.payloadType;
    copy->header.timestamp = source->header.timestamp;
    copy->payload = new uint8_t[source->payload_length > 0 ? source->payload_length : 1];
    if (source->payload_length > 0)
      memcpy(copy->payload, source->payload, static_cast<size_t>(source->payload_length));
    copy->payload_length = source->payload_length;
    start_timestamp_ = source->header.timestamp + static_cast<uint32_t>(step);
    return copy;
  }
  return nullptr;
}

void PacketBuffer::ResetStartTimestamp() {
  start_timestamp_ = Empty() ? 0 : buffer_.front()->header.timestamp;
}

int PacketBuffer::DiscardNextPacket() {
  if (Empty()) return kBufferEmpty;
  DeleteFirstPacket(&buffer_);
  return kOK;
}

int PacketBuffer::DiscardOldPackets(uint32_t timestamp_limit) {
  while (!Empty() && timestamp_limit != buffer_.front()->header.timestamp &&
         static_cast<uint32_t>(timestamp_limit - buffer_.front()->header.timestamp) <=
             0x7FFFFFFEu) {
    DiscardNextPacket();
  }
  return kOK;
}

int PacketBuffer::NumSamplesInBuffer(DecoderDatabase* decoder_database,
                                     int last_decoded_length) const {
  int last_duration = last_decoded_length;
  int num_samples = 0;
  for (const Packet* packet : buffer_) {
    AudioDecoder* decoder =
        decoder_database ? decoder_database->GetDecoder(packet->header.payloadType) : nullptr;
    if (decoder == nullptr || packet->sync_packet) {
      num_samples += last_duration;
      continue;
    }
    if (!packet->primary) continue;
    const int duration =
        decoder->PacketDuration(packet->payload, static_cast<size_t>(packet->payload_length));
    if (duration >= 0) last_duration = duration;
    num_samples += last_duration;
  }
  return num_samples;
}

void PacketBuffer::IncrementWaitingTimes(int inc) {
  for (Packet* packet : buffer_) packet->waiting_time += inc;
}

void PacketBuffer::BufferStat(int* num_packets, int* max_num_packets) const {
  if (num_packets != nullptr) *num_packets = static_cast<int>(buffer_.size());
  if (max_num_packets != nullptr) *max_num_packets = static_cast<int>(max_number_of_packets_);
}

bool PacketBuffer::DeleteFirstPacket(PacketList* packet_list) {
  if (packet_list->empty()) return false;
  delete packet_list->front();
  packet_list->pop_front();
  return true;
}

void PacketBuffer::DeleteAllPackets(PacketList* packet_list) {
  while (DeleteFirstPacket(packet_list)) {
  }
}

}  // namespace KovraRTC
