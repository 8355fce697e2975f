// The jitter buffer's decoders over the speech codec collection: SILK (8
// and 16 kHz, with its own concealment), RUVA/QERD (16 and 32 kHz) and
// HVXC (8 kHz at 2000 or 4000 bit/s). One 20 ms frame per payload; the
// payload does not tell its duration, so the engine keeps the last one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"

struct SILK_decinst_t_;
struct RUVA_decinst_t_;
struct HVXC_decinst_t_;

namespace KovraRTC {

class AudioDecoderSilk : public AudioDecoder {
 public:
  explicit AudioDecoderSilk(NetEqDecoder type);
  ~AudioDecoderSilk() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  bool HasDecodePlc() const override { return true; }
  // Conceals one frame whatever number is asked: the codec extrapolates
  // frame by frame.
  int DecodePlc(int num_frames, int16_t* decoded) override;
  int Init() override;

 private:
  SILK_decinst_t_* decoder_;
};

class AudioDecoderRuva : public AudioDecoder {
 public:
  explicit AudioDecoderRuva(NetEqDecoder type);
  ~AudioDecoderRuva() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  // The codec's own concealment, one frame per call like SILK's: told of
  // each lost frame, its core decodes the frame after a gap with its gains
  // and predictors in step (decoded as if nothing were missing, that frame
  // came out up to 8 dB louder than the speech).
  bool HasDecodePlc() const override { return true; }
  int DecodePlc(int num_frames, int16_t* decoded) override;
  int Init() override;

 private:
  RUVA_decinst_t_* decoder_;
};

class AudioDecoderHvxc : public AudioDecoder {
 public:
  explicit AudioDecoderHvxc(NetEqDecoder type);
  ~AudioDecoderHvxc() override;
  int Decode(const uint8_t* encoded, size_t encoded_len, int16_t* decoded,
             SpeechType* speech_type) override;
  // Starts the decoder at the type's bit rate: 2000 bit/s for the 2k type,
  // 4000 for the 4k type.
  int Init() override;

 private:
  HVXC_decinst_t_* decoder_;
};

}  // namespace KovraRTC
