#include "media/audio_coding/acm2/acm_fdk_aac.h"

#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/codecs/fdk_aac_interface.h"

namespace KovraRTC {
namespace acm2 {

namespace {
const int kBlock = 2048;
const int kFifoCapacity = 50000;
}  // namespace

ACMFDKAAC::ACMFDKAAC(int16_t codec_id)
    : encoder_inst_ptr_(nullptr), bit_rate_(-1), sampling_rate_(-1), channels_(1) {
  codec_id_ = codec_id;
  if (codec_id == 18 || codec_id == 19) {
    sampling_rate_ = codec_id == 18 ? 32000 : 48000;
    channels_ = codec_id == 18 ? 1 : 2;
    bit_rate_ = kovra::profile::GetAudioEngineIntValue("audioCodecBitrate", 52000);
  } else {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Wrong codec id for FDKAAC.");
  }
}

ACMFDKAAC::~ACMFDKAAC() {
  if (encoder_inst_ptr_ != nullptr) KovraRtcFDKAAC_FreeEncoder(encoder_inst_ptr_);
}

int16_t ACMFDKAAC::InternalCreateEncoder() {
  if (KovraRtcFDKAAC_CreateEncoder(&encoder_inst_ptr_, bit_rate_) < 0) {
    encoder_inst_ptr_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for FDKAAC encoder");
    return -1;
  }
  return 0;
}

int16_t ACMFDKAAC::InternalInitEncoder(KovraRtcACMCodecParams* codec_params) {
  if (!fifo_) fifo_.reset(new AudioFilePCMBuffer(kFifoCapacity));
  if (!work_) work_.reset(new int16_t[2 * kBlock]);
  channels_ = static_cast<int16_t>(codec_params->codec_inst.channels);
  return KovraRtcFDKAAC_EncoderInit(encoder_inst_ptr_, 5, sampling_rate_, channels_);
}

int16_t ACMFDKAAC::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  *bitstream_len_byte = 0;
  const int block = frame_len_smpl_ * num_channels_;
  if (!fifo_) return -1;
  fifo_->Push(&in_audio_[in_audio_ix_read_], block);
  int16_t length = 0;
  const int need = channels_ * kBlock;
  if (fifo_->held() >= need) {
    fifo_->Pop(work_.get(), need);
    length = KovraRtcFDKAAC_Encode(encoder_inst_ptr_, work_.get(), static_cast<int16_t>(need),
                                   kMaxPayloadBytes, bitstream);
    if (length < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
                 "InternalEncode: error in encode for FDKAAC");
      return -1;
    }
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + block);
  *bitstream_len_byte = length;
  return length;
}

void ACMFDKAAC::ClearCodecInternalBuffer() {
  if (fifo_) fifo_->Reset();
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcFDKAAC_FreeEncoder(encoder_inst_ptr_);
    encoder_inst_ptr_ = nullptr;
    KovraRtcFDKAAC_CreateEncoder(&encoder_inst_ptr_, bit_rate_);
  }
}

void ACMFDKAAC::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr) KovraRtcFDKAAC_FreeEncoder(static_cast<FDKAACEncInst*>(ptr_inst));
}

void ACMFDKAAC::DestructEncoderSafe() {
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcFDKAAC_FreeEncoder(encoder_inst_ptr_);
    encoder_inst_ptr_ = nullptr;
  }
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

}  // namespace acm2
}  // namespace KovraRTC
