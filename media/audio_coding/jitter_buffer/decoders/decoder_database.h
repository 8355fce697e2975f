// Maps RTP payload types to decoder kinds and (lazily made) decoders.
#pragma once

#include <cstdint>
#include <map>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

class DecoderDatabase {
 public:
  enum DatabaseReturnCodes {
    kOK = 0,
    kInvalidRtpPayloadType = -1,
    kCodecNotSupported = -2,
    kInvalidSampleRate = -3,
    kDecoderExists = -4,
    kDecoderNotFound = -5,
    kInvalidPointer = -6,
  };

  struct DecoderInfo {
    DecoderInfo(NetEqDecoder ct, int fs, AudioDecoder* dec, bool ext)
        : codec_type(ct), fs_hz(fs), decoder(dec), external(ext) {}
    ~DecoderInfo();
    DecoderInfo(const DecoderInfo&) = delete;
    DecoderInfo& operator=(const DecoderInfo&) = delete;
    NetEqDecoder codec_type;
    int fs_hz;
    AudioDecoder* decoder;
    bool external;
  };

  static constexpr uint8_t kMaxRtpPayloadType = 127;
  // 255 in a current payload-type variable means none is set yet.
  static constexpr uint8_t kRtpPayloadTypeError = 0xFF;

  DecoderDatabase();
  virtual ~DecoderDatabase();
  DecoderDatabase(const DecoderDatabase&) = delete;
  DecoderDatabase& operator=(const DecoderDatabase&) = delete;

  virtual bool Empty() const { return decoders_.empty(); }
  virtual int Size() const { return static_cast<int>(decoders_.size()); }
  virtual void Reset();
  virtual int RegisterPayload(uint8_t rtp_payload_type, NetEqDecoder codec_type);
  virtual int InsertExternal(uint8_t rtp_payload_type, NetEqDecoder codec_type, int fs_hz,
                             AudioDecoder* decoder);
  virtual int Remove(uint8_t rtp_payload_type);
  virtual const DecoderInfo* GetDecoderInfo(uint8_t rtp_payload_type) const;
  virtual uint8_t GetRtpPayloadType(NetEqDecoder codec_type) const;
  virtual AudioDecoder* GetDecoder(uint8_t rtp_payload_type);
  virtual bool IsType(uint8_t rtp_payload_type, NetEqDecoder codec_type) const;
  virtual bool IsComfortNoise(uint8_t rtp_payload_type) const;
  virtual bool IsRUVA(uint8_t rtp_payload_type) const;
  virtual bool IsDtmf(uint8_t rtp_payload_type) const;
  virtual bool IsRed(uint8_t rtp_payload_type) const;
  virtual int SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder);
  virtual AudioDecoder* GetActiveDecoder();
  virtual int SetActiveCngDecoder(uint8_t rtp_payload_type);
  virtual AudioDecoder* GetActiveCngDecoder();
  virtual int CheckPayloadTypes(const PacketList& packet_list) const;

 private:
  typedef std::map<uint8_t, DecoderInfo*> DecoderMap;
  DecoderMap decoders_;
  int active_decoder_;
  int active_cng_decoder_;
};

}  // namespace KovraRTC
