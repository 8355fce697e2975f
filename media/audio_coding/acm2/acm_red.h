// The "red" row: lets the module register and refer to the redundancy
// payload type; the module builds redundancy payloads itself.
#pragma once

#include "media/audio_coding/acm2/acm_generic_codec.h"

namespace KovraRTC {
namespace acm2 {

class ACMRED : public ACMGenericCodec {
 public:
  explicit ACMRED(int16_t codec_id) { codec_id_ = codec_id; }
  ~ACMRED() override {}

 protected:
  int16_t InternalEncode(uint8_t*, int16_t* bitstream_len_byte) override {
    *bitstream_len_byte = 0;
    return 0;
  }
  int16_t InternalInitEncoder(KovraRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void*) override {}
  void DestructEncoderSafe() override {}
};

}  // namespace acm2
}  // namespace KovraRTC
