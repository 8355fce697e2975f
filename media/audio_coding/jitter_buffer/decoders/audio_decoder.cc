/*
 * Holds the fallback behaviour of the decoder base class and the static functions that map a
 * decoder kind to its support, sample rate and decoder object. The fallbacks suit a codec without
 * concealment, redundancy or a way to tell packet length, so a subclass overrides just what its
 * codec offers. CreateAudioDecoder asks CodecSupported first and then picks the class; it
 * constructs the object without calling Init.
 */
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_impl.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_pcm16b.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_speech.h"

namespace KovraRTC {

namespace {
// Bit n set for every supported decoder kind n.
constexpr uint64_t kSupportedMask = 0x7FF3FE1FFF0FULL;
// Must grow together with the mask when a kind is added, as CodecSupported rejects higher numbers
// before it shifts.
constexpr int kMaxKind = 46;
}  // namespace

// Without a separate redundant format the payload is decoded like a primary one.
int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                                  SpeechType* speech_type) {
  return Decode(encoded, encoded_len, decoded, speech_type);
}

// Goes with HasDecodePlc returning false; a subclass that offers concealment overrides both.
int AudioDecoder::DecodePlc(int num_frames, int16_t* decoded) {
  (void)num_frames;
  (void)decoded;
  return -1;
}

int AudioDecoder::IncomingPacket(const uint8_t*, size_t, uint16_t, uint32_t, uint32_t) {
  return 0;
}

int AudioDecoder::PacketDuration(const uint8_t*, size_t) { return -2; }

int AudioDecoder::PacketDurationRedundant(const uint8_t*, size_t) const { return -2; }

bool AudioDecoder::PacketHasFec(const uint8_t*, size_t) const { return false; }

// Supported does not mean constructible: kinds 19, 20 and 29 pass here, yet CreateAudioDecoder
// returns null for them.
bool AudioDecoder::CodecSupported(NetEqDecoder codec_type) {
  const int kind = static_cast<int>(codec_type);
  if (kind < 0 || kind > kMaxKind) return false;
  return ((kSupportedMask >> kind) & 1) != 0;
}

// The labels are the raw NetEqDecoder numbers and must follow that enum. Kinds without a rate of
// their own, such as 19, 20 and 29, give -1. The AAC decoders take their rate from here, so a
// change also alters the ADTS headers they write.
int AudioDecoder::CodecSampleRateHz(NetEqDecoder codec_type) {
  switch (static_cast<int>(codec_type)) {
    case 0: case 1: case 2: case 3:
    case 8: case 12: case 16:
    case 25:
    case 36: case 40: case 41:
      return 8000;
    case 9: case 13: case 17: case 18: case 26: case 30: case 31: case 37: case 38:
      return 16000;
    case 10: case 14: case 27: case 28: case 32: case 39: case 42: case 44:
      return 32000;
    case 11: case 15: case 33: case 43: case 45: case 46:
      return 48000;
    default:
      return -1;
  }
}

AudioDecoder* AudioDecoder::CreateAudioDecoder(NetEqDecoder codec_type) {
  if (!CodecSupported(codec_type)) return nullptr;
  switch (codec_type) {
    case kDecoderPCM16B:
    case kDecoderPCM16Bwb:
    case kDecoderPCM16Bswb32kHz:
    case kDecoderPCM16Bswb48kHz:
      return new AudioDecoderPcm16B(codec_type);
    case kDecoderPCM16B_2ch:
    case kDecoderPCM16Bwb_2ch:
    case kDecoderPCM16Bswb32kHz_2ch:
    case kDecoderPCM16Bswb48kHz_2ch:
      return new AudioDecoderPcm16BMultiCh(codec_type, 2);
    case kDecoderPCM16B_5ch:
      return new AudioDecoderPcm16BMultiCh(codec_type, 5);
    case kDecoderPCMu:
      // The stereo G.711 kinds are built with the mono kind and two channels, so codec_type() of
      // the result gives the mono kind; channels() tells them apart.
      return new AudioDecoderPcmU(kDecoderPCMu, 1);
    case kDecoderPCMa:
      return new AudioDecoderPcmA(kDecoderPCMa, 1);
    case kDecoderPCMu_2ch:
      return new AudioDecoderPcmU(kDecoderPCMu, 2);
    case kDecoderPCMa_2ch:
      return new AudioDecoderPcmA(kDecoderPCMa, 2);
    case kDecoderG722:
      return new AudioDecoderG722;
    case kDecoderG722_2ch:
      return new AudioDecoderG722Stereo;
    case kDecoderCNGnb:
    case kDecoderCNGwb:
    case kDecoderCNGswb32kHz:
    case kDecoderCNGswb48kHz:
      return new AudioDecoderCng(codec_type);
    case kDecoderOpus:
    case kDecoderOpus_2ch:
    case kDecoderOpusSwb:
    case kDecoderOpusFb:
      return new AudioDecoderOpus(codec_type);
    case kDecoderHeAac:
    case kDecoderHeAac_2ch:
      return new AudioDecoderFdkaac(codec_type);
    case kDecoderHwAac:
    case kDecoderAacLc:
    case kDecoderAacLc_2ch:
      return new AudioDecoderHwaac(codec_type);
    case kDecoderSilk:
    case kDecoderSilkWb:
      return new AudioDecoderSilk(codec_type);
    case kDecoderRuva:
    case kDecoderQerd:
      return new AudioDecoderRuva(codec_type);
    case kDecoderHvxc2k:
    case kDecoderHvxc4k:
      return new AudioDecoderHvxc(codec_type);
    default:
      return nullptr;
  }
}

// Only 2 means comfort noise; any other value, including one left by a failed decode, counts as
// speech.
AudioDecoder::SpeechType AudioDecoder::ConvertSpeechType(int16_t type) {
  return type == 2 ? kComfortNoise : kSpeech;
}

}  // namespace KovraRTC
