// Send wrapper of G.722 ("G722" mono, "G722_2ch" two channels whose code
// bytes are interleaved by nibbles). The RTP clock of G.722 runs at 8 kHz.
#pragma once

#include "media/audio_coding/acm2/acm_generic_codec.h"

struct G722EncInst;

namespace KovraRTC {
namespace acm2 {

struct ACMG722EncStr {
  G722EncInst* inst;        // left or mono
  G722EncInst* inst_right;  // right
};

class ACMG722 : public ACMGenericCodec {
 public:
  explicit ACMG722(int16_t codec_id);
  ~ACMG722() override;

 protected:
  int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length_smpl,
                          uint8_t audio_channel) override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;

 private:
  ACMG722EncStr* ptr_enc_str_;
  G722EncInst* encoder_inst_ptr_;
  G722EncInst* encoder_inst_ptr_right_;
};

}  // namespace acm2
}  // namespace KovraRTC
