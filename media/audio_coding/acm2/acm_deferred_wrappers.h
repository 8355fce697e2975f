// Send wrappers of the SILK, RUVA/QERD and HVXC ("HELP") rows, defined in
// acm_silk.cc, acm_ruva.cc and acm_hvxc.cc.
#pragma once

#include "media/audio_coding/acm2/acm_generic_codec.h"

struct SILK_encinst_t_;
struct RUVA_encinst_t_;
struct HVXC_encinst_t_;

namespace KovraRTC {
namespace acm2 {

class ACMSILK : public ACMGenericCodec {
 public:
  explicit ACMSILK(int16_t codec_id);
  ~ACMSILK() override;
  int16_t GetLbrDataLength() override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;

 private:
  SILK_encinst_t_* encoder_inst_ptr_;
  int32_t bit_rate_;
  int16_t sampling_freq_;
  int16_t frame_samples_;
  int16_t trailing_length_;
};

class ACMRUVA : public ACMGenericCodec {
 public:
  explicit ACMRUVA(int16_t codec_id);
  ~ACMRUVA() override;
  int16_t GetRUVADTXPkgStatus() override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;
  int16_t SetBitRateSafe(int32_t rate) override;
  int16_t EnableDTX() override;
  int16_t DisableDTX() override;

 private:
  RUVA_encinst_t_* encoder_inst_ptr_;
  int32_t bit_rate_;  // 32 bits: up to 40000 bit/s reach the codec intact
  int16_t sampling_freq_;
  int16_t frame_size_;
  int16_t dtx_status_;
};

class ACMHVXC : public ACMGenericCodec {
 public:
  explicit ACMHVXC(int16_t codec_id);
  ~ACMHVXC() override;

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;

 private:
  HVXC_encinst_t_* encoder_inst_ptr_;
  int32_t bit_rate_;
};

}  // namespace acm2
}  // namespace KovraRTC
