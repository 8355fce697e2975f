// The jitter buffer's decoders beyond L16: G.711, G.722 (mono and the
// nibble-interleaved stereo form), comfort noise, Opus and AAC (software,
// and the platform converter with its fall-back to software).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"

struct G722DecInst;
struct KovraRtcOpusDecInst;
struct FDKAACDecInst;

namespace KovraRTC {

class AudioFilePCMBuffer;
namespace acm2 {
class ACMHwAACDecoder;
}  // namespace acm2

class AudioDecoderPcmU : public AudioDecoder {
 public:
  explicit AudioDecoderPcmU(NetEqDecoder type = kDecoderPCMu, size_t channels = 1);
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
};

class AudioDecoderPcmA : public AudioDecoder {
 public:
  explicit AudioDecoderPcmA(NetEqDecoder type = kDecoderPCMa, size_t channels = 1);
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
};

class AudioDecoderG722 : public AudioDecoder {
 public:
  AudioDecoderG722();
  ~AudioDecoderG722() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;

 private:
  G722DecInst* decoder_;
};

// Two G.722 streams whose code words share each byte: the high nibbles
// belong to the left channel, the low nibbles to the right.
class AudioDecoderG722Stereo : public AudioDecoder {
 public:
  AudioDecoderG722Stereo();
  ~AudioDecoderG722Stereo() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;

 private:
  G722DecInst* left_;
  G722DecInst* right_;
  std::vector<uint8_t> split_;
  std::vector<int16_t> right_samples_;
};

// Holds the comfort-noise decoder for the comfort-noise component; it
// decodes nothing itself.
class AudioDecoderCng : public AudioDecoder {
 public:
  explicit AudioDecoderCng(NetEqDecoder type);
  ~AudioDecoderCng() override;
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return -1; }
  int Init() override;
  int IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) override { return -1; }
};

// Opus: types 30 and 32 decode at 16 kHz (32 carries the 640-sample frames
// of the "OPUSSWB" sender), 31 at 16 kHz stereo, 33 at 48 kHz. Output and
// durations count in the decoder's clock: the library's 48 kHz duration
// estimate is scaled by decoder rate / 48000.
class AudioDecoderOpus : public AudioDecoder {
 public:
  explicit AudioDecoderOpus(NetEqDecoder type);
  ~AudioDecoderOpus() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                      SpeechType* speech_type) override;
  int Init() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  int decoder_rate_hz() const { return decoder_rate_hz_; }

 private:
  int ScaleDuration(int duration_48khz) const;
  KovraRtcOpusDecInst* decoder_;
  int decoder_rate_hz_;
};

// AAC output is delivered in blocks (960 per channel for AAC-LC, 1920 for
// HE-AAC); the surplus of each decoded frame waits in a FIFO until it makes
// a whole block.
class AudioDecoderAacBase : public AudioDecoder {
 public:
  static constexpr size_t kMaxRawPayload = 1024 - 7;
  ~AudioDecoderAacBase() override;
  int ExtraCacheDataAvailable() override;
  int GetExtraCacheDataPointer(int16_t* out) override;
  int ErrorCode() override { return error_code_; }
  size_t block_per_channel() const { return block_; }
  int fifo_held() const;

 protected:
  AudioDecoderAacBase(NetEqDecoder type, size_t channels, size_t block, int sample_rate_hz);
  void ResetFifo();
  // Pushes the decoded samples and pops one block into decoded.
  int Deliver(int samples_per_channel, int16_t* decoded);
  int DecodeSoftware(const uint8_t* encoded, size_t encoded_len);

  const size_t block_;
  const int sample_rate_hz_;
  FDKAACDecInst* software_;
  std::unique_ptr<AudioFilePCMBuffer> fifo_;
  // Room for the 2048 samples per channel an HE-AAC frame may produce.
  std::vector<int16_t> decode_buffer_;
  std::vector<uint8_t> frame_buffer_;
  int error_code_;
};

class AudioDecoderFdkaac : public AudioDecoderAacBase {
 public:
  explicit AudioDecoderFdkaac(NetEqDecoder type);
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
};

class AudioDecoderHwaac : public AudioDecoderAacBase {
 public:
  explicit AudioDecoderHwaac(NetEqDecoder type);
  ~AudioDecoderHwaac() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override;
  bool platform_mode() const { return platform_ != nullptr; }

 private:
  void SwitchToSoftware();
  std::unique_ptr<acm2::ACMHwAACDecoder> platform_;
};

// Writes the 7-byte ADTS header of a raw AAC-LC frame of payload_length
// bytes; the header bytes the platform decoder expects.
void WriteAacLcAdtsHeader(int sample_rate_hz, size_t channels, size_t payload_length,
                          uint8_t* header);

}  // namespace KovraRTC
