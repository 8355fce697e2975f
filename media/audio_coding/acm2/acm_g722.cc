#include "media/audio_coding/acm2/acm_g722.h"

#include "media/codecs/g722_interface.h"

namespace KovraRTC {
namespace acm2 {

namespace {
const int kMaxG722FrameSamples = 960;  // per channel
}  // namespace

ACMG722::ACMG722(int16_t codec_id)
    : ptr_enc_str_(new ACMG722EncStr{nullptr, nullptr}),
      encoder_inst_ptr_(nullptr),
      encoder_inst_ptr_right_(nullptr) {
  codec_id_ = codec_id;
}

ACMG722::~ACMG722() {
  if (ptr_enc_str_->inst != nullptr) KovraRtcG722_FreeEncoder(ptr_enc_str_->inst);
  if (ptr_enc_str_->inst_right != nullptr) KovraRtcG722_FreeEncoder(ptr_enc_str_->inst_right);
  delete ptr_enc_str_;
}

int32_t ACMG722::Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length_smpl,
                                 uint8_t audio_channel) {
  return ACMGenericCodec::Add10MsDataSafe(timestamp >> 1, data, length_smpl, audio_channel);
}

int16_t ACMG722::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  if (num_channels_ == 2) {
    if (frame_len_smpl_ > kMaxG722FrameSamples || encoder_inst_ptr_right_ == nullptr) return -1;
    int16_t left[kMaxG722FrameSamples];
    int16_t right[kMaxG722FrameSamples];
    uint8_t out_left[kMaxG722FrameSamples / 2];
    uint8_t out_right[kMaxG722FrameSamples / 2];
    for (int i = 0; i < frame_len_smpl_; i++) {
      left[i] = in_audio_[in_audio_ix_read_ + 2 * i];
      right[i] = in_audio_[in_audio_ix_read_ + 2 * i + 1];
    }
    int16_t len_left = KovraRtcG722_Encode(encoder_inst_ptr_, left, frame_len_smpl_, out_left);
    int16_t len_right =
        KovraRtcG722_Encode(encoder_inst_ptr_right_, right, frame_len_smpl_, out_right);
    if (len_left < 0 || len_right < 0 || len_left != len_right) return -1;
    *bitstream_len_byte = static_cast<int16_t>(len_left + len_right);
    for (int j = 0; j < len_left; j++) {
      bitstream[2 * j] = static_cast<uint8_t>((out_left[j] & 0xF0) | (out_right[j] >> 4));
      bitstream[2 * j + 1] = static_cast<uint8_t>((out_left[j] << 4) | (out_right[j] & 0x0F));
    }
  } else {
    *bitstream_len_byte = KovraRtcG722_Encode(encoder_inst_ptr_, &in_audio_[in_audio_ix_read_],
                                              frame_len_smpl_, bitstream);
    if (*bitstream_len_byte < 0) return -1;
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_ * num_channels_);
  return *bitstream_len_byte;
}

int16_t ACMG722::InternalInitEncoder(KovraRtcACMCodecParams* codec_params) {
  if (codec_params->codec_inst.channels == 2) {
    if (ptr_enc_str_->inst_right == nullptr) {
      if (KovraRtcG722_CreateEncoder(&ptr_enc_str_->inst_right) < 0) return -1;
    }
    encoder_inst_ptr_right_ = ptr_enc_str_->inst_right;
    if (KovraRtcG722_EncoderInit(encoder_inst_ptr_right_) < 0) return -1;
  }
  return KovraRtcG722_EncoderInit(encoder_inst_ptr_);
}

int16_t ACMG722::InternalCreateEncoder() {
  if (KovraRtcG722_CreateEncoder(&ptr_enc_str_->inst) < 0) return -1;
  encoder_inst_ptr_ = ptr_enc_str_->inst;
  return 0;
}

void ACMG722::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr) KovraRtcG722_FreeEncoder(static_cast<G722EncInst*>(ptr_inst));
}

void ACMG722::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (ptr_enc_str_->inst != nullptr) {
    KovraRtcG722_FreeEncoder(ptr_enc_str_->inst);
    ptr_enc_str_->inst = nullptr;
  }
  encoder_inst_ptr_ = nullptr;
}

}  // namespace acm2
}  // namespace KovraRTC
