#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_speech.h"

#include <limits>

#include "media/codecs/hvxc_interface.h"
#include "media/codecs/ruva_interface.h"
#include "media/codecs/silk_interface.h"

namespace KovraRTC {

namespace {

}  // namespace

// SILK ----------------------------------------------------------------------

AudioDecoderSilk::AudioDecoderSilk(NetEqDecoder type) : AudioDecoder(type), decoder_(nullptr) {
  const int rate = type == kDecoderSilkWb ? 16000 : 8000;
  if (KovraRtcSilk_CreateDecoder(&decoder_, rate) != 0) decoder_ = nullptr;
  state_ = decoder_;
}

AudioDecoderSilk::~AudioDecoderSilk() {
  if (decoder_) KovraRtcSilk_FreeDecoder(decoder_);
}

int AudioDecoderSilk::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (!decoder_ || !encoded || !decoded || encoded_len == 0 || encoded_len > kMaxCodecInput) {
    return -1;
  }
  int16_t type = 1;
  const int16_t n =
      KovraRtcSilk_Decode(decoder_, encoded, static_cast<int16_t>(encoded_len), decoded, &type);
  if (speech_type) *speech_type = ConvertSpeechType(type);
  return n;
}

int AudioDecoderSilk::DecodePlc(int num_frames, int16_t* decoded) {
  (void)num_frames;
  if (!decoder_ || !decoded) return -1;
  return KovraRtcSilk_DecodePLC(decoder_, decoded, 1);
}

int AudioDecoderSilk::Init() {
  if (!decoder_) return -1;
  return static_cast<int16_t>(KovraRtcSilk_DecoderInit(decoder_));
}

// RUVA / QERD ---------------------------------------------------------------

AudioDecoderRuva::AudioDecoderRuva(NetEqDecoder type) : AudioDecoder(type), decoder_(nullptr) {
  const int rate = type == kDecoderQerd ? 32000 : 16000;
  if (KovraRtcRuva_CreateDecoder(&decoder_, rate) != 0) decoder_ = nullptr;
  state_ = decoder_;
}

AudioDecoderRuva::~AudioDecoderRuva() {
  if (decoder_) KovraRtcRuva_FreeDecoder(decoder_);
}

int AudioDecoderRuva::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (!decoder_ || !encoded || !decoded || encoded_len == 0 || encoded_len > kMaxCodecInput) {
    return -1;
  }
  int16_t type = 1;
  const int16_t n =
      KovraRtcRuva_Decode(decoder_, encoded, static_cast<int16_t>(encoded_len), decoded, &type);
  if (speech_type) *speech_type = ConvertSpeechType(type);
  return n;
}

int AudioDecoderRuva::DecodePlc(int num_frames, int16_t* decoded) {
  (void)num_frames;
  if (!decoder_ || !decoded) return -1;
  return KovraRtcRuva_DecodePlc(decoder_, decoded);
}

int AudioDecoderRuva::Init() {
  if (!decoder_) return -1;
  return static_cast<int16_t>(KovraRtcRuva_DecoderInit(decoder_));
}

// HVXC ----------------------------------------------------------------------

AudioDecoderHvxc::AudioDecoderHvxc(NetEqDecoder type) : AudioDecoder(type), decoder_(nullptr) {
  if (KovraRtcHvxc_CreateDecoder(&decoder_) != 0) decoder_ = nullptr;
  state_ = decoder_;
}

AudioDecoderHvxc::~AudioDecoderHvxc() {
  if (decoder_) KovraRtcHvxc_FreeDecoder(decoder_);
}

int AudioDecoderHvxc::Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
                             SpeechType* speech_type) {
  if (!decoder_ || !encoded || !decoded || encoded_len == 0 || encoded_len > kMaxCodecInput) {
    return -1;
  }
  int16_t type = 1;
  const int16_t n =
      KovraRtcHvxc_Decode(decoder_, encoded, static_cast<int16_t>(encoded_len), decoded, &type);
  if (speech_type) *speech_type = ConvertSpeechType(type);
  return n;
}

int AudioDecoderHvxc::Init() {
  if (!decoder_) return -1;
  const int32_t bit_rate = codec_type_ == kDecoderHvxc4k ? 4000 : 2000;
  return static_cast<int16_t>(KovraRtcHvxc_DecoderInit(decoder_, bit_rate));
}

}  // namespace KovraRTC
