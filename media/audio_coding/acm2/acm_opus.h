// Send wrapper of Opus ("OPUS" 16 kHz, "OPUSSWB" 32 kHz frames coded by a
// 16 kHz encoder, "OPUSFB" 48 kHz).
#pragma once

#include "media/audio_coding/acm2/acm_generic_codec.h"

struct KovraRtcOpusEncInst;

namespace KovraRTC {
namespace acm2 {

class ACMOpus : public ACMGenericCodec {
 public:
  explicit ACMOpus(int16_t codec_id);
  ~ACMOpus() override;

  int SetFEC(bool) override { return -1; }
  int SetPacketLossRate(int) override { return -1; }
  int SetOpusMaxBandwidth(int) override { return -1; }

  // Rate the library encoder was created at (the "OPUSSWB" encoder runs at
  // 16000 Hz and takes the 640-sample frames as they are).
  int EncoderRate() const { return encoder_rate_; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void* ptr_inst) override;
  void DestructEncoderSafe() override;
  int16_t SetBitRateSafe(int32_t rate) override;

 private:
  KovraRtcOpusEncInst* encoder_inst_ptr_;
  uint16_t sample_freq_;
  int32_t bitrate_;
  int channels_;
  int encoder_rate_;
};

}  // namespace acm2
}  // namespace KovraRTC
