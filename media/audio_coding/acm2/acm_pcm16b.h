// Send wrapper of 16-bit linear PCM ("L16", 8/16/32 kHz).
#pragma once

#include "media/audio_coding/acm2/acm_generic_codec.h"

namespace KovraRTC {
namespace acm2 {

class ACMPCM16B : public ACMGenericCodec {
 public:
  explicit ACMPCM16B(int16_t codec_id);
  ~ACMPCM16B() override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void*) override {}
  void DestructEncoderSafe() override;

 private:
  int32_t sampling_freq_hz_;
};

}  // namespace acm2
}  // namespace KovraRTC
