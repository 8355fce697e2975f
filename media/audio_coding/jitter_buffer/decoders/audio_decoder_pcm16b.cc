#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_pcm16b.h"

#include <limits>

#include "media/codecs/pcm16b/pcm16b.h"

namespace KovraRTC {

AudioDecoderPcm16B::AudioDecoderPcm16B(NetEqDecoder type) : AudioDecoder(type) {}

int AudioDecoderPcm16B::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                               SpeechType* speech_type) {
  if (encoded == nullptr || decoded == nullptr) return -1;
  // The codec's length is 16 bits wide.
  if (encoded_len > static_cast<size_t>(std::numeric_limits<int16_t>::max())) return -1;
  // Whole frames only, as PacketDuration announces them: the samples of a
  // partial frame would be written past the room reserved for the packet.
  const size_t frame_bytes = 2 * channels_;
  const size_t whole = encoded_len - encoded_len % frame_bytes;
  int16_t temp_type = 1;
  const int16_t ret =
      KovraRtcPcm16b_DecodeW16(state_, encoded, static_cast<int16_t>(whole), decoded, &temp_type);
  if (speech_type != nullptr) *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderPcm16B::PacketDuration(const uint8_t* encoded, size_t encoded_len) {
  (void)encoded;
  return static_cast<int>(encoded_len / (2 * channels_));
}

AudioDecoderPcm16BMultiCh::AudioDecoderPcm16BMultiCh(NetEqDecoder type, size_t num_channels)
    : AudioDecoderPcm16B(type) {
  channels_ = num_channels;
}

}  // namespace KovraRTC
