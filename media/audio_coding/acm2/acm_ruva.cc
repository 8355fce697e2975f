// Send wrapper of the "RUVA" (16 kHz) and "QERD" (32 kHz) rows: one 20 ms
// frame per payload; the codec runs its own DTX, whose state the module
// reads after every frame.
#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_deferred_wrappers.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/codecs/ruva_interface.h"

namespace KovraRTC {
namespace acm2 {

ACMRUVA::ACMRUVA(int16_t codec_id)
    : encoder_inst_ptr_(nullptr), bit_rate_(0), sampling_freq_(0), frame_size_(0), dtx_status_(0) {
  codec_id_ = codec_id;
  has_internal_dtx_ = true;
  // Only rows 14 and 15 have settings here; any other id leaves -1 in the sampling rate, frame
  // size and bit rate, and the trace is the only report, as a constructor has no result.
  if (codec_id == 14 || codec_id == 15) {
    sampling_freq_ = static_cast<int16_t>(ACMCodecDB::CodecFreq(codec_id));
    frame_size_ = static_cast<int16_t>(ACMCodecDB::database_[codec_id].pacsize);
    bit_rate_ = ACMCodecDB::database_[codec_id].rate;
  } else {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Wrong codec id for RUVA.");
    sampling_freq_ = -1;
    frame_size_ = -1;
    bit_rate_ = -1;
  }
}

ACMRUVA::~ACMRUVA() {
  if (encoder_inst_ptr_ != nullptr) KovraRtcRuva_FreeEncoder(encoder_inst_ptr_);
}

// Describes the last successfully encoded frame: 2 when the codec set its DTX flag, 1 when it
// produced no bytes without that flag, 0 for an ordinary payload.
int16_t ACMRUVA::GetRUVADTXPkgStatus() { return dtx_status_; }

int16_t ACMRUVA::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  int16_t dtx_flag = 0;
  // The fourth argument is twice the sample count, the size of the frame as 16-bit PCM: 640 for
  // 320 samples.
  const int16_t len = KovraRtcRuva_Encode(encoder_inst_ptr_, &in_audio_[in_audio_ix_read_], frame_len_smpl_,
                                          static_cast<int16_t>(2 * frame_len_smpl_), bitstream, &dtx_flag);
  if (len < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "InternalEncode: error in encode for RUVA");
    *bitstream_len_byte = 0;
    return -1;
  }
  // The read position moves only after a successful encode; a failed call leaves it, and
  // dtx_status_, as they were.
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + frame_len_smpl_);
  dtx_status_ = dtx_flag == 1 ? 2 : (len == 0 ? 1 : 0);
  *bitstream_len_byte = len;
  return len;
}

int16_t ACMRUVA::InternalInitEncoder(KovraRtcACMCodecParams*) {
  // The codec takes its DTX setting at initialisation, which is why EnableDTX and DisableDTX also
  // go through EncoderInit.
  return KovraRtcRuva_EncoderInit(encoder_inst_ptr_, dtx_enabled_ ? 1 : 0);
}

int16_t ACMRUVA::InternalCreateEncoder() {
  const int cpu_power = kovra::profile::GetAudioEngineIntValue("cpuPower", 0);
  if (KovraRtcRuva_CreateEncoder(&encoder_inst_ptr_, sampling_freq_, bit_rate_, cpu_power) < 0) {
    // Clearing the pointer keeps the destructor and DestructEncoderSafe from freeing an instance
    // that was never made.
    encoder_inst_ptr_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for RUVA encoder");
    return -1;
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioCoding, unique_id_, "QERD encoder is created with bitrate = %d bps",
             bit_rate_);
  return 0;
}

// Frees the instance handed in and leaves encoder_inst_ptr_ alone; a null pointer is ignored.
void ACMRUVA::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr) KovraRtcRuva_FreeEncoder(static_cast<RUVA_encinst_t*>(ptr_inst));
}

void ACMRUVA::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (encoder_inst_ptr_ != nullptr) {
    KovraRtcRuva_FreeEncoder(encoder_inst_ptr_);
    // Without this reset the destructor would free the same encoder again.
    encoder_inst_ptr_ = nullptr;
  }
}

int16_t ACMRUVA::SetBitRateSafe(int32_t rate) {
  if (rate < 8000 || rate > 40000) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Unsupported encoding rate for RUVA/QERD");
    return -1;
  }
  bit_rate_ = rate;  // takes effect when the encoder is next created
  return 0;
}

// An encoder has to exist before DTX can be switched on; asking again when it is on succeeds
// without restarting the codec. The flag is set only once the codec has accepted the setting.
int16_t ACMRUVA::EnableDTX() {
  if (dtx_enabled_) return 0;
  if (encoder_inst_ptr_ == nullptr) return -1;
  if (KovraRtcRuva_EncoderInit(encoder_inst_ptr_, 1) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Cannot enable DTX for Ruva");
    return -1;
  }
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMRUVA::DisableDTX() {
  if (!dtx_enabled_ || encoder_inst_ptr_ == nullptr) return 0;
  if (KovraRtcRuva_EncoderInit(encoder_inst_ptr_, 0) != 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_, "Cannot disable DTX for Ruva");
    return -1;
  }
  dtx_enabled_ = false;
  return 0;
}

}  // namespace acm2
}  // namespace KovraRTC
