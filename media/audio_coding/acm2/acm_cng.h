// The "CN" rows: comfort noise is sent through the DTX of the active send
// codec, so this wrapper can never be initialised as a send codec.
#pragma once

#include "media/audio_coding/acm2/acm_generic_codec.h"

namespace KovraRTC {
namespace acm2 {

class ACMCNG : public ACMGenericCodec {
 public:
  explicit ACMCNG(int16_t codec_id);
  ~ACMCNG() override;

 protected:
  int16_t InternalEncode(uint8_t*, int16_t*) override { return -1; }
  int16_t InternalInitEncoder(KovraRtcACMCodecParams*) override { return -1; }
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;
  int16_t EnableDTX() override { return -1; }
  int16_t DisableDTX() override { return -1; }

 private:
  CNG_enc_inst* encoder_inst_ptr_;
  uint16_t samp_freq_hz_;
};

}  // namespace acm2
}  // namespace KovraRTC
