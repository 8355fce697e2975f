#include "media/audio_coding/jitter_buffer/playout/recap.h"

#include <algorithm>
#include <cstring>

#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/buffers/payload_splitter.h"
#include "media/audio_coding/jitter_buffer/playout/recap_acceleration.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

Recap::Recap(int fs_hz, int max_packets, int duration_s, const DecoderDatabase& decoder_database)
    : fs_hz_(fs_hz > 0 ? fs_hz : 16000),
      channels_(1),
      max_packets_(max_packets > 0 ? max_packets : 1),
      duration_s_(duration_s > 0 ? duration_s : 1),
      decoder_database_(new DecoderDatabase),
      packet_buffer_(new PacketBuffer(static_cast<size_t>(max_packets > 0 ? max_packets : 1))),
      compressor_(new RecapAcceleration),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      active_(0),
      newest_valid_(false),
      newest_timestamp_(0),
      window_start_(0),
      frame_length_(fs_hz_ / 1000 * 20),
      playout_timestamp_(0),
      decode_buffer_(kDecodeBufferSize, 0),
      compressed_(RecapAcceleration::kMaxEmit, 0),
      queue_(kQueueSize, 0),
      queue_fill_(0),
      frame_map_(static_cast<size_t>(duration_s_ * 100 + 16), 0),
      frame_map_valid_(static_cast<size_t>(duration_s_ * 100 + 16), 0),
      map_size_(duration_s_ * 50),
      beep_position_q16_(0) {
  SetCompressorRate();
  for (int pt = 0; pt <= DecoderDatabase::kMaxRtpPayloadType; ++pt) {
    const DecoderDatabase::DecoderInfo* info =
        decoder_database.GetDecoderInfo(static_cast<uint8_t>(pt));
    if (info != nullptr && !info->external)
      decoder_database_->RegisterPayload(static_cast<uint8_t>(pt), info->codec_type);
  }
}

Recap::~Recap() {}

void Recap::SetCompressorRate() {
  compressor_->RECAP_ParasCalculation(fs_hz_ / 8000 * 120, 0.8f);
}

void Recap::SetSampleRateAndChannels(int fs_hz, int channels) {
  if (fs_hz <= 0 || channels <= 0) return;
  fs_hz_ = fs_hz;
  channels_ = channels;
  SetCompressorRate();
}

void Recap::SetDecoderFrameLength(int samples) {
  if (samples < 80) return;
  frame_length_ = samples;
  map_size_ = std::min(duration_s_ * 100,
                       static_cast<int>(static_cast<int64_t>(duration_s_) * fs_hz_ / samples));
}

int Recap::NumPacketsStored() const { return packet_buffer_->NumPacketsInBuffer(); }

void Recap::StopLocked() {
  queue_fill_ = 0;
  active_ = 0;
  newest_valid_ = false;
  newest_timestamp_ = 0;
  beep_position_q16_ = 0;
}

int Recap::StartRecap() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (packet_buffer_->Empty()) return 0;
  queue_fill_ = 0;
  active_ = 1;
  newest_valid_ = false;
  newest_timestamp_ = 0;
  beep_position_q16_ = 0;
  SetCompressorRate();
  packet_buffer_->ResetStartTimestamp();
  return 0;
}

int Recap::StopRecap(bool flush) {
  CriticalSectionScoped lock(crit_sect_.get());
  StopLocked();
  if (flush) packet_buffer_->Flush();
  return 0;
}

int Recap::FullRecapArray(uint8_t* array, size_t capacity) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (array == nullptr || map_size_ <= 0 || capacity < static_cast<size_t>(map_size_)) return 0;
  for (int i = 0; i < map_size_; ++i) {
    array[i] = frame_map_valid_[i] != 0 && AtOrAfter(frame_map_[i], window_start_) &&
                       (!newest_valid_ || AtOrAfter(newest_timestamp_, frame_map_[i]))
                   ? 1
                   : 0;
  }
  return map_size_;
}

int Recap::RegisterPayloadType(NetEqDecoder codec, uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  return decoder_database_->RegisterPayload(rtp_payload_type, codec);
}

int Recap::RemovePayloadType(uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  return decoder_database_->Remove(rtp_payload_type);
}

int Recap::InsertPacket(const KovraRtcRTPHeader& header, const uint8_t* payload, int length,
                        uint32_t /*receive_timestamp*/) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (payload == nullptr || length <= 0) return -1;
  const uint8_t payload_type = header.payload_type & 0x7F;
  if (decoder_database_->IsDtmf(payload_type) || decoder_database_->IsComfortNoise(payload_type))
    return 0;

  Packet* packet = new Packet;
  packet->header.payloadType = payload_type;
  packet->header.sequenceNumber = header.sequence_number;
  packet->header.timestamp = header.timestamp;
  packet->header.ssrc = header.ssrc;
  packet->payload = new uint8_t[static_cast<size_t>(length)];
  memcpy(packet->payload, payload, static_cast<size_t>(length));
  packet->payload_length = length;

  if (decoder_database_->IsRed(payload_type)) {
    // Keep the primary block with its own payload type.
    PacketList list;
    list.push_back(packet);
    PayloadSplitter splitter;
    const int split = splitter.SplitRed(&list);
    Packet* primary = nullptr;
    for (Packet* p : list) {
      if (p->primary) primary = p;
    }
    if (split != PayloadSplitter::kOK || primary == nullptr || primary->payload_length <= 0 ||
        decoder_database_->IsRed(primary->header.payloadType)) {
      PacketBuffer::DeleteAllPackets(&list);
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
                 "Recap dropped a malformed RED payload: ts=%u, len=%d", header.timestamp,
                 length);
      return -1;
    }
    list.remove(primary);
    PacketBuffer::DeleteAllPackets(&list);
    packet = primary;
    if (decoder_database_->IsDtmf(packet->header.payloadType) ||
        decoder_database_->IsComfortNoise(packet->header.payloadType)) {
      delete packet;
      return 0;
    }
  }

  const uint32_t timestamp = packet->header.timestamp;
  const uint32_t window = static_cast<uint32_t>(duration_s_) * static_cast<uint32_t>(fs_hz_);
  if (!newest_valid_ || IsNewerTimestamp(timestamp, newest_timestamp_)) {
    newest_valid_ = true;
    newest_timestamp_ = timestamp;
    window_start_ = timestamp - window;
    packet_buffer_->DiscardOldPackets(window_start_);
  }
  if (IsNewerTimestamp(window_start_, timestamp)) {
    delete packet;
    return 0;
  }
  packet_buffer_->InsertPacket(packet);
  if (map_size_ > 0 && frame_length_ > 0) {
    const size_t slot = (timestamp / static_cast<uint32_t>(frame_length_)) %
                        static_cast<uint32_t>(map_size_);
    frame_map_[slot] = timestamp;
    frame_map_valid_[slot] = 1;
  }
  return 0;
}

bool Recap::StoreCompressed(const int16_t* samples, int count) {
  if (count <= 0) return true;
  if (queue_fill_ + static_cast<size_t>(count) > queue_.size()) return false;
  memcpy(&queue_[queue_fill_], samples, sizeof(int16_t) * static_cast<size_t>(count));
  queue_fill_ += static_cast<size_t>(count);
  return true;
}

int Recap::GetAudio(size_t max_length, int16_t* output, int* samples_per_channel,
                    int* num_channels) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!active_) return 0;
  const size_t per_channel = static_cast<size_t>(fs_hz_ / 100);
  const size_t need = per_channel * static_cast<size_t>(channels_);
  if (output == nullptr || need > max_length) return -1;

  uint32_t first_timestamp = 0;
  if (packet_buffer_->NextTimestamp(&first_timestamp) != PacketBuffer::kOK ||
      AtOrAfter(first_timestamp, playout_timestamp_)) {
    // Caught up with the live playout (or nothing left).
    StopLocked();
    return 0;
  }

  while (queue_fill_ < need) {
    std::unique_ptr<Packet> packet(packet_buffer_->GetNextPacketWoDelete(frame_length_));
    if (!packet) {
      StopLocked();
      return 0;
    }
    const int decoded = Decode(packet.get(), decode_buffer_.data());
    if (decoded < 0) {
      StopLocked();
      return -1;
    }
    // Long frames go to the compressor in pieces it has room for.
    int fed = 0;
    bool more = true;
    while (fed < decoded || more) {
      const int piece = std::min(decoded - fed, compressor_->FreeSpace());
      int produced = 0;
      more = compressor_->RECAP_Process(piece > 0 ? &decode_buffer_[fed] : nullptr, piece,
                                        compressed_.data(), &produced);
      if (produced < 0) {
        StopLocked();
        return -1;
      }
      fed += piece;
      if (!StoreCompressed(compressed_.data(), produced)) {
        Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "Recap queue full: %d samples dropped",
                   produced);
      }
      if (piece == 0 && !more) break;
    }
  }

  memcpy(output, queue_.data(), sizeof(int16_t) * need);
  memmove(queue_.data(), queue_.data() + need, sizeof(int16_t) * (queue_fill_ - need));
  queue_fill_ -= need;
  if (samples_per_channel != nullptr) *samples_per_channel = static_cast<int>(per_channel);
  if (num_channels != nullptr) *num_channels = channels_;

  // The beep, read at 32 kHz / rate per output frame (every channel alike).
  const uint32_t step_q16 = static_cast<uint32_t>((static_cast<uint64_t>(32000) << 16) /
                                                  static_cast<uint64_t>(fs_hz_));
  for (size_t i = 0; i < per_channel; ++i) {
    const uint32_t index = beep_position_q16_ >> 16;
    if (index >= static_cast<uint32_t>(kBeepLength)) break;
    for (int c = 0; c < channels_; ++c) {
      int16_t& sample = output[i * static_cast<size_t>(channels_) + static_cast<size_t>(c)];
      sample = static_cast<int16_t>(
          std::min(32767, std::max(-32768, sample + recap_beep_array_[index])));
    }
    beep_position_q16_ += step_q16;
  }
  return 0;
}

int Recap::Decode(const Packet* packet, int16_t* output) {
  if (packet == nullptr || packet->payload == nullptr || packet->payload_length <= 0) return -1;
  const uint8_t payload_type = packet->header.payloadType;
  AudioDecoder* decoder = decoder_database_->GetDecoder(payload_type);
  if (decoder == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecoder failed: payload_type=%d",
               payload_type);
    return -1;
  }
  bool new_decoder = false;
  decoder_database_->SetActiveDecoder(payload_type, &new_decoder);
  if (new_decoder) {
    const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(payload_type);
    if (info == nullptr) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecoderInfo failed: payload_type=%d",
                 payload_type);
      return -1;
    }
    if (info->fs_hz != fs_hz_ || static_cast<int>(decoder->channels()) != channels_)
      SetSampleRateAndChannels(info->fs_hz, static_cast<int>(decoder->channels()));
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioCoding, -1,
             "Recap Decoding packet: ts=%u, sn=%u, pt=%d, ssrc=%u, len=%d",
             packet->header.timestamp, packet->header.sequenceNumber, payload_type,
             packet->header.ssrc, packet->payload_length);
  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  const int decode_length = decoder->Decode(packet->payload,
                                            static_cast<size_t>(packet->payload_length), output,
                                            &speech_type);
  if (decode_length < 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
               "Decode failed: decode_length=%d, packet->payload_length=%d", decode_length,
               packet->payload_length);
  }
  return std::min<int>(decode_length, static_cast<int>(kDecodeBufferSize));
}

}  // namespace KovraRTC
