// Linear PCM ("L16") decoders: big-endian 16-bit samples, one or more
// channels interleaved.
#pragma once

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"

namespace KovraRTC {

class AudioDecoderPcm16B : public AudioDecoder {
 public:
  explicit AudioDecoderPcm16B(NetEqDecoder type);
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  int Init() override { return 0; }
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) override;
};

class AudioDecoderPcm16BMultiCh : public AudioDecoderPcm16B {
 public:
  AudioDecoderPcm16BMultiCh(NetEqDecoder type, size_t num_channels);
};

}  // namespace KovraRTC
