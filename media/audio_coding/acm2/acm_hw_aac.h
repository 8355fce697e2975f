// Send wrapper of AAC-LC: "HWAAC" (32 kHz mono, platform encoder when
// allowed, raw AAC frames) and "AACLC"/"AACLC_2ch" (48 kHz, ADTS frames).
#pragma once

#include <memory>

#include "media/audio_coding/acm2/acm_generic_codec.h"
#include "media/audio_coding/acm2/acm_hw_aac_adapters.h"
#include "media/audio_file/audio_file_pcm_buffer.h"

struct FDKAACEncInst;

namespace KovraRTC {
namespace acm2 {

class ACMHWAAC : public ACMGenericCodec {
 public:
  explicit ACMHWAAC(int16_t codec_id);
  ~ACMHWAAC() override;

  void ClearCodecInternalBuffer() override;
  bool UsesHardware() const { return hw_encoder_ != nullptr; }
  int32_t BitRate() const { return bit_rate_; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;

 private:
  int32_t sample_rate_;
  int16_t channels_;
  bool use_hardware_;
  int32_t bit_rate_;
  FDKAACEncInst* fdk_encoder_;
  std::unique_ptr<ACMHwAACEncoder> hw_encoder_;
  std::unique_ptr<AudioFilePCMBuffer> fifo_;
  std::unique_ptr<int16_t[]> frame_;
};

}  // namespace acm2
}  // namespace KovraRTC
