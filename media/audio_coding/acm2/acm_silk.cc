// Send wrapper of the "SILK" and "SILKWB" rows over the uniform SILK
// functions: one 20 ms frame per payload, the low-bit-rate copy (when the
// encoder appends one) reported as the payload's trailing part.
#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_deferred_wrappers.h"
#include "media/base/system/trace/trace.h"
#include "media/codecs/silk_interface.h"

namespace KovraRTC {
namespace acm2 {

ACMSILK::ACMSILK(int16_t codec_id)
    : encoder_inst_ptr_(nullptr), bit_rate_(0), sampling_freq_(0), frame_samples_(0), trailing_length_(0) {
  codec_id_ = codec_id;
  // Rows 12 and 13 take their sampling rate, bit rate and packet size from the codec database; any
  // other id stores -1 in all three and is reported by trace alone.
  if (codec_id == 12 || codec_id == 13) {
    sampling_freq_ = static_cast<int16_t>(ACMCodecDB::CodecFreq(codec_id));
    bit_rate_ = ACMCodecDB::database_[codec_id].rate;
    frame_samples_ = static_cast<int16_t>(ACMCodecDB::database_[codec_id].pacsize);
  } else {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Wrong codec id for SILK.");
    sampling_freq_ = -1;
    bit_rate_ = -1;
    frame_samples_ = -1;
  }
}

ACMSILK::~ACMSILK() {
  if (encoder_inst_ptr_ != nullptr) KovraRtcSilk_FreeEncoder(encoder_inst_ptr_);
}

// Refers to the last frame that encoded successfully, 0 when its payload had no trailing part.
int16_t ACMSILK::GetLbrDataLength() { return trailing_length_; }

int16_t ACMSILK::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  int16_t leading = 0;
  const int16_t len = KovraRtcSilk_Encode(encoder_inst_ptr_, &in_audio_[in_audio_ix_read_], frame_len_smpl_,
                                          kMaxPayloadBytes, &leading, bitstream);
  if (len < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: error in encode for SILK");
    *bitstream_len_byte = 0;
    return -1;
  }
  // Only a successful encode consumes the input frame, so the read position stays put on error.
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_);
  // len covers both parts and leading just the first: len 60 with leading 40 leaves 20 trailing
  // bytes, while leading 60 leaves 0. A leading value above len also gives 0, not a negative
  // length.
  trailing_length_ = leading < len ? static_cast<int16_t>(len - leading) : 0;
  *bitstream_len_byte = len;
  return len;
}

int16_t ACMSILK::InternalInitEncoder(KovraRtcACMCodecParams*) { return KovraRtcSilk_EncoderInit(encoder_inst_ptr_); }

int16_t ACMSILK::InternalCreateEncoder() {
  if (KovraRtcSilk_CreateEncoder(&encoder_inst_ptr_, sampling_freq_, bit_rate_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalCreateEncoder: cannot create instance for SILK encoder");
    return -1;
  }
  return 0;
}

void ACMSILK::InternalDestructEncoderInst(void* ptr_inst) {
  // Acts on the instance passed in, not on encoder_inst_ptr_, and skips null.
  if (ptr_inst != nullptr) KovraRtcSilk_FreeEncoder(static_cast<SILK_encinst_t*>(ptr_inst));
}

void ACMSILK::DestructEncoderSafe() {
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcSilk_FreeEncoder(encoder_inst_ptr_);
    // The destructor tests this pointer, so it has to be cleared once the encoder is freed.
    encoder_inst_ptr_ = nullptr;
  }
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

}  // namespace acm2
}  // namespace KovraRTC
