#include "media/audio_coding/acm2/acm_opus.h"

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/base/system/trace/trace.h"
#include "media/codecs/opus_interface.h"

namespace KovraRTC {
namespace acm2 {

ACMOpus::ACMOpus(int16_t codec_id)
    : encoder_inst_ptr_(nullptr), sample_freq_(0), bitrate_(0), channels_(1), encoder_rate_(0) {
  codec_id_ = codec_id;
  if (codec_id >= 5 && codec_id <= 7) {
    sample_freq_ = static_cast<uint16_t>(ACMCodecDB::CodecFreq(codec_id));
    bitrate_ = ACMCodecDB::database_[codec_id].rate;
  } else {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Wrong codec id for Opus.");
    sample_freq_ = 0xFFFF;
    bitrate_ = -1;
  }
}

ACMOpus::~ACMOpus() {
  if (encoder_inst_ptr_ != nullptr) KovraRtcOpus_EncoderFree(encoder_inst_ptr_);
}

int16_t ACMOpus::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  *bitstream_len_byte = KovraRtcOpus_Encode(encoder_inst_ptr_, &in_audio_[in_audio_ix_read_],
                                            frame_len_smpl_, kMaxPayloadBytes, bitstream);
  if (*bitstream_len_byte < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: Encode error for Opus");
    *bitstream_len_byte = 0;
    return -1;
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_ * channels_);
  return *bitstream_len_byte;
}

int16_t ACMOpus::InternalInitEncoder(KovraRtcACMCodecParams* codec_params) {
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcOpus_EncoderFree(encoder_inst_ptr_);
    encoder_inst_ptr_ = nullptr;
  }
  encoder_rate_ = codec_params->codec_inst.plfreq == 32000 ? 16000 : codec_params->codec_inst.plfreq;
  channels_ = codec_params->codec_inst.channels;
  int16_t ret = KovraRtcOpus_EncoderCreate(&encoder_inst_ptr_, encoder_rate_, channels_, 0);
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Encoder creation failed for Opus");
    return ret;
  }
  ret = KovraRtcOpus_SetBitRate(encoder_inst_ptr_, codec_params->codec_inst.rate);
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "Setting initial bitrate failed for Opus");
    return ret;
  }
  bitrate_ = codec_params->codec_inst.rate;
  return 0;
}

void ACMOpus::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr) KovraRtcOpus_EncoderFree(static_cast<KovraRtcOpusEncInst*>(ptr_inst));
}

void ACMOpus::DestructEncoderSafe() {
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcOpus_EncoderFree(encoder_inst_ptr_);
    encoder_inst_ptr_ = nullptr;
  }
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

int16_t ACMOpus::SetBitRateSafe(int32_t rate) {
  if (rate < 6000 || rate > 510000) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "SetBitRateSafe: Invalid rate Opus");
    return -1;
  }
  bitrate_ = rate;
  if (KovraRtcOpus_SetBitRate(encoder_inst_ptr_, bitrate_) < 0) return -1;
  encoder_params_.codec_inst.rate = bitrate_;
  return 0;
}

}  // namespace acm2
}  // namespace KovraRTC
