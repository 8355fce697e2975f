// Decoder base of the jitter buffer, its decoder kinds and the factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace KovraRTC {

// The codec functions take 16-bit lengths; anything longer cannot be one of
// their frames.
constexpr size_t kMaxCodecInput = std::numeric_limits<int16_t>::max();

// Decoder kinds; the numbers are those of the codec table's decoder column.
enum NetEqDecoder {
  kDecoderPCMu = 0,
  kDecoderPCMa = 1,
  kDecoderPCMu_2ch = 2,
  kDecoderPCMa_2ch = 3,
  kDecoderPCM16B = 8,
  kDecoderPCM16Bwb = 9,
  kDecoderPCM16Bswb32kHz = 10,
  kDecoderPCM16Bswb48kHz = 11,
  kDecoderPCM16B_2ch = 12,
  kDecoderPCM16Bwb_2ch = 13,
  kDecoderPCM16Bswb32kHz_2ch = 14,
  kDecoderPCM16Bswb48kHz_2ch = 15,
  kDecoderPCM16B_5ch = 16,
  kDecoderG722 = 17,
  kDecoderG722_2ch = 18,
  kDecoderRED = 19,
  kDecoderAVT = 20,
  kDecoderCNGnb = 25,
  kDecoderCNGwb = 26,
  kDecoderCNGswb32kHz = 27,
  kDecoderCNGswb48kHz = 28,
  kDecoderArbitrary = 29,
  kDecoderOpus = 30,
  kDecoderOpus_2ch = 31,
  kDecoderOpusSwb = 32,
  kDecoderOpusFb = 33,
  kDecoderSilk = 36,
  kDecoderSilkWb = 37,
  kDecoderRuva = 38,
  kDecoderQerd = 39,
  kDecoderHvxc2k = 40,
  kDecoderHvxc4k = 41,
  kDecoderHeAac = 42,
  kDecoderHeAac_2ch = 43,
  kDecoderHwAac = 44,
  kDecoderAacLc = 45,
  kDecoderAacLc_2ch = 46,
};

class AudioDecoder {
 public:
  enum SpeechType { kSpeech = 1, kComfortNoise = 2 };

  explicit AudioDecoder(NetEqDecoder type) : codec_type_(type), channels_(1), state_(nullptr) {}
  virtual ~AudioDecoder() {}
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Returns the decoded samples (all channels) or a negative error.
  virtual int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                     SpeechType* speech_type) = 0;
  virtual int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                              SpeechType* speech_type);
  virtual bool HasDecodePlc() const { return false; }
  virtual int DecodePlc(int num_frames, int16_t* decoded);
  virtual int Init() = 0;
  virtual int IncomingPacket(const uint8_t* payload, size_t payload_len, uint16_t rtp_sequence_number,
                             uint32_t rtp_timestamp, uint32_t arrival_timestamp);
  virtual int ErrorCode() { return 0; }
  // Samples per channel in the packet; -2 when unknown.
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len);
  virtual int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const;
  virtual bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const;
  virtual NetEqDecoder codec_type() const { return codec_type_; }
  virtual int ExtraCacheDataAvailable() { return 0; }
  virtual int GetExtraCacheDataPointer(int16_t* out) {
    (void)out;
    return 0;
  }

  static bool CodecSupported(NetEqDecoder codec_type);
  static int CodecSampleRateHz(NetEqDecoder codec_type);
  // Caller owns the result; null for kinds without a built-in decoder.
  static AudioDecoder* CreateAudioDecoder(NetEqDecoder codec_type);
  static SpeechType ConvertSpeechType(int16_t type);

  size_t channels() const { return channels_; }
  void* state() { return state_; }

 protected:
  NetEqDecoder codec_type_;
  size_t channels_;
  void* state_;
};

}  // namespace KovraRTC
