#include "media/audio_coding/acm2/acm_cng.h"

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"

namespace KovraRTC {
namespace acm2 {

ACMCNG::ACMCNG(int16_t codec_id) : encoder_inst_ptr_(nullptr) {
  codec_id_ = codec_id;
  samp_freq_hz_ = static_cast<uint16_t>(ACMCodecDB::CodecFreq(codec_id));
}

ACMCNG::~ACMCNG() {
  if (encoder_inst_ptr_ != nullptr) KovraRtcCng_FreeEnc(encoder_inst_ptr_);
}

int16_t ACMCNG::InternalCreateEncoder() {
  if (KovraRtcCng_CreateEnc(&encoder_inst_ptr_) < 0) {
    encoder_inst_ptr_ = nullptr;
    return -1;
  }
  return 0;
}

void ACMCNG::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr) KovraRtcCng_FreeEnc(static_cast<CNG_enc_inst*>(ptr_inst));
}

void ACMCNG::DestructEncoderSafe() {
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcCng_FreeEnc(encoder_inst_ptr_);
    encoder_inst_ptr_ = nullptr;
  }
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

}  // namespace acm2
}  // namespace KovraRTC
