#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"

namespace KovraRTC {

DecoderDatabase::DecoderInfo::~DecoderInfo() {
  if (!external) delete decoder;
}

DecoderDatabase::DecoderDatabase() : active_decoder_(-1), active_cng_decoder_(-1) {}

DecoderDatabase::~DecoderDatabase() { Reset(); }

void DecoderDatabase::Reset() {
  for (auto& entry : decoders_) delete entry.second;
  decoders_.clear();
  active_decoder_ = -1;
  active_cng_decoder_ = -1;
}

int DecoderDatabase::RegisterPayload(uint8_t rtp_payload_type, NetEqDecoder codec_type) {
  if (rtp_payload_type > kMaxRtpPayloadType) return kInvalidRtpPayloadType;
  if (!AudioDecoder::CodecSupported(codec_type)) return kCodecNotSupported;
  if (decoders_.count(rtp_payload_type) != 0) return kDecoderExists;
  decoders_[rtp_payload_type] =
      new DecoderInfo(codec_type, AudioDecoder::CodecSampleRateHz(codec_type), nullptr, false);
  return kOK;
}

int DecoderDatabase::InsertExternal(uint8_t rtp_payload_type, NetEqDecoder codec_type, int fs_hz,
                                    AudioDecoder* decoder) {
  if (rtp_payload_type > kMaxRtpPayloadType) return kInvalidRtpPayloadType;
  if (!AudioDecoder::CodecSupported(codec_type)) return kCodecNotSupported;
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000)
    return kInvalidSampleRate;
  if (decoder == nullptr) return kInvalidPointer;
  if (decoders_.count(rtp_payload_type) != 0) return kDecoderExists;
  decoder->Init();
  decoders_[rtp_payload_type] = new DecoderInfo(codec_type, fs_hz, decoder, true);
  return kOK;
}

int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
  auto it = decoders_.find(rtp_payload_type);
  if (it == decoders_.end()) return kDecoderNotFound;
  delete it->second;
  decoders_.erase(it);
  if (active_decoder_ == rtp_payload_type) active_decoder_ = -1;
  if (active_cng_decoder_ == rtp_payload_type) active_cng_decoder_ = -1;
  return kOK;
}

const DecoderDatabase::DecoderInfo* DecoderDatabase::GetDecoderInfo(
    uint8_t rtp_payload_type) const {
  auto it = decoders_.find(rtp_payload_type);
  return it == decoders_.end() ? nullptr : it->second;
}

uint8_t DecoderDatabase::GetRtpPayloadType(NetEqDecoder codec_type) const {
  for (const auto& entry : decoders_)
    if (entry.second->codec_type == codec_type) return entry.first;
  return kRtpPayloadTypeError;
}

AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) {
  if (IsDtmf(rtp_payload_type) || IsRed(rtp_payload_type)) return nullptr;
  auto it = decoders_.find(rtp_payload_type);
  if (it == decoders_.end()) return nullptr;
  DecoderInfo* info = it->second;
  if (info->decoder == nullptr) {
    AudioDecoder* decoder = AudioDecoder::CreateAudioDecoder(info->codec_type);
    if (decoder == nullptr) return nullptr;
    decoder->Init();
    info->decoder = decoder;
  }
  return info->decoder;
}

bool DecoderDatabase::IsType(uint8_t rtp_payload_type, NetEqDecoder codec_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info != nullptr && info->codec_type == codec_type;
}

bool DecoderDatabase::IsComfortNoise(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderCNGnb) || IsType(rtp_payload_type, kDecoderCNGwb) ||
         IsType(rtp_payload_type, kDecoderCNGswb32kHz) ||
         IsType(rtp_payload_type, kDecoderCNGswb48kHz);
}

bool DecoderDatabase::IsRUVA(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderRuva) || IsType(rtp_payload_type, kDecoderQerd);
}

bool DecoderDatabase::IsDtmf(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderAVT);
}

bool DecoderDatabase::IsRed(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderRED);
}

int DecoderDatabase::SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder) {
  if (decoders_.count(rtp_payload_type) == 0) return kDecoderNotFound;
  bool is_new = false;
  if (active_decoder_ < 0) {
    is_new = true;
  } else if (active_decoder_ != rtp_payload_type) {
    auto it = decoders_.find(static_cast<uint8_t>(active_decoder_));
    if (it == decoders_.end()) return kDecoderNotFound;
    if (!it->second->external) {
      delete it->second->decoder;
      it->second->decoder = nullptr;
    }
    is_new = true;
  }
  if (new_decoder != nullptr) *new_decoder = is_new;
  active_decoder_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveDecoder() {
  if (active_decoder_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_decoder_));
}

int DecoderDatabase::SetActiveCngDecoder(uint8_t rtp_payload_type) {
  if (decoders_.count(rtp_payload_type) == 0) return kDecoderNotFound;
  if (active_cng_decoder_ >= 0 && active_cng_decoder_ != rtp_payload_type) {
    auto it = decoders_.find(static_cast<uint8_t>(active_cng_decoder_));
    if (it == decoders_.end()) return kDecoderNotFound;
    if (!it->second->external) {
      delete it->second->decoder;
      it->second->decoder = nullptr;
    }
  }
  active_cng_decoder_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveCngDecoder() {
  if (active_cng_decoder_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_cng_decoder_));
}

int DecoderDatabase::CheckPayloadTypes(const PacketList& packet_list) const {
  for (const Packet* packet : packet_list)
    if (decoders_.count(packet->header.payloadType) == 0) return kDecoderNotFound;
  return kOK;
}

}  // namespace KovraRTC
