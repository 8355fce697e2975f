// Send wrapper of the "HELP" rows: HVXC at 2000 or 4000 bit/s, 160-sample
// frames.
#include "media/audio_coding/acm2/acm_deferred_wrappers.h"
#include "media/base/system/trace/trace.h"
#include "media/codecs/hvxc_interface.h"

namespace KovraRTC {
namespace acm2 {

ACMHVXC::ACMHVXC(int16_t codec_id) : encoder_inst_ptr_(nullptr), bit_rate_(codec_id == 17 ? 4000 : 2000) {
  codec_id_ = codec_id;
}

ACMHVXC::~ACMHVXC() {
  if (encoder_inst_ptr_ != nullptr) KovraRtcHvxc_FreeEncoder(encoder_inst_ptr_);
}

int16_t ACMHVXC::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  *bitstream_len_byte =
      KovraRtcHvxc_Encode(encoder_inst_ptr_, &in_audio_[in_audio_ix_read_], frame_len_smpl_,
                          7680, bitstream);
  if (*bitstream_len_byte < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalEncode: error in encode for HVXC");
    return -1;
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_);
  return *bitstream_len_byte;
}

int16_t ACMHVXC::InternalInitEncoder(KovraRtcACMCodecParams* codec_params) {
  bit_rate_ = codec_params->codec_inst.rate;
  return KovraRtcHvxc_EncoderInit(encoder_inst_ptr_, bit_rate_);
}

int16_t ACMHVXC::InternalCreateEncoder() {
  if (KovraRtcHvxc_CreateEncoder(&encoder_inst_ptr_) < 0) {
    encoder_inst_ptr_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for HVXC encoder");
    return -1;
  }
  return 0;
}

void ACMHVXC::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr) KovraRtcHvxc_FreeEncoder(static_cast<HVXC_encinst_t*>(ptr_inst));
}

void ACMHVXC::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcHvxc_FreeEncoder(encoder_inst_ptr_);
    encoder_inst_ptr_ = nullptr;
  }
}

}  // namespace acm2
}  // namespace KovraRTC
