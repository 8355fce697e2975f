#include "media/audio_coding/acm2/acm_hw_aac.h"

#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/codecs/fdk_aac_interface.h"

namespace KovraRTC {
namespace acm2 {

namespace {
const int kAacFrame = 1024;
const int kPcmFifoCapacity = 50000;
const int kAdtsHeaderBytes = 7;

bool HasAdtsHeader(const uint8_t* data, int len) {
  return len >= kAdtsHeaderBytes && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}
}  // namespace

ACMHWAAC::ACMHWAAC(int16_t codec_id)
    : sample_rate_(0), channels_(1), use_hardware_(true), bit_rate_(0), fdk_encoder_(nullptr) {
  codec_id_ = codec_id;
  if (codec_id == 20) {
    sample_rate_ = 32000;
    channels_ = 1;
    bit_rate_ = 44000;
    // Devices where the platform encoder misbehaves stay on the software one.
    const int magic = kovra::profile::GetAudioEngineIntValue("magicId", 0);
    if ((magic >= 1201 && magic <= 1205) || (magic & ~3) == 1000 || (magic & ~3) == 1100)
      use_hardware_ = false;
  } else {
    sample_rate_ = 48000;
    channels_ = codec_id == 22 ? 2 : 1;
    bit_rate_ = kovra::profile::GetAudioEngineIntValue("audioCodecBitrate", 52000);
    use_hardware_ = false;
  }
}

ACMHWAAC::~ACMHWAAC() {
  if (hw_encoder_) hw_encoder_->HwAACDestructEncoder();
  hw_encoder_.reset();
  if (fdk_encoder_ != nullptr) KovraRtcFDKAAC_FreeEncoder(fdk_encoder_);
}

int16_t ACMHWAAC::InternalCreateEncoder() {
  if (use_hardware_ && !hw_encoder_) {
    hw_encoder_.reset(new ACMHwAACEncoderMac());
    if (hw_encoder_->HwAACCreateEncoder(sample_rate_, bit_rate_) != 0) {
      // Not an error: the software encoder takes over for good.
      hw_encoder_.reset();
      use_hardware_ = false;
    }
  }
  if (hw_encoder_) return 0;
  if (fdk_encoder_ != nullptr) return 0;
  if (KovraRtcFDKAAC_CreateEncoder(&fdk_encoder_, bit_rate_) < 0) {
    fdk_encoder_ = nullptr;
    Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
               "InternalCreateEncoder: cannot create instance for FDKAAC encoder");
    return -1;
  }
  return 0;
}

int16_t ACMHWAAC::InternalInitEncoder(KovraRtcACMCodecParams* /*codec_params*/) {
  int16_t status = 0;
  if (hw_encoder_) {
    status = hw_encoder_->HwAACInitEncoder();
  } else if (KovraRtcFDKAAC_EncoderInit(fdk_encoder_, 2, sample_rate_, channels_) < 0) {
    status = -1;
  }
  if (!fifo_) fifo_.reset(new AudioFilePCMBuffer(kPcmFifoCapacity));
  if (!frame_) frame_.reset(new int16_t[channels_ * kAacFrame]);
  return status;
}

int16_t ACMHWAAC::InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) {
  *bitstream_len_byte = 0;
  const int block = frame_len_smpl_ * num_channels_;
  if (!fifo_) return -1;
  fifo_->Push(&in_audio_[in_audio_ix_read_], block);
  int16_t length = 0;
  const int need = channels_ * kAacFrame;
  if (fifo_->held() >= need) {
    fifo_->Pop(frame_.get(), need);
    if (hw_encoder_) {
      length = hw_encoder_->HwAACEncode(frame_.get(), static_cast<int16_t>(need), bitstream);
    } else {
      length = KovraRtcFDKAAC_Encode(fdk_encoder_, frame_.get(), static_cast<int16_t>(need),
                                     kMaxPayloadBytes, bitstream);
      // "HWAAC" sends raw frames as the platform encoder does: drop the
      // header, but only one that is there (an empty output has none).
      if (codec_id_ == 20 && length > 0 && HasAdtsHeader(bitstream, length)) {
        std::memmove(bitstream, bitstream + kAdtsHeaderBytes, length - kAdtsHeaderBytes);
        length = static_cast<int16_t>(length - kAdtsHeaderBytes);
      }
    }
    if (length < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, unique_id_,
                 "InternalEncode: error in encode for HWAAC");
      return -1;
    }
  }
  in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + block);
  *bitstream_len_byte = length;
  return length;
}

void ACMHWAAC::ClearCodecInternalBuffer() {
  if (fifo_) fifo_->Reset();
  if (hw_encoder_) {
    hw_encoder_->HwAACInitEncoder();
  } else if (fdk_encoder_ != nullptr) {
    KovraRtcFDKAAC_FreeEncoder(fdk_encoder_);
    fdk_encoder_ = nullptr;
    KovraRtcFDKAAC_CreateEncoder(&fdk_encoder_, bit_rate_);
  }
}

void ACMHWAAC::InternalDestructEncoderInst(void* ptr_inst) {
  if (ptr_inst != nullptr && !hw_encoder_)
    KovraRtcFDKAAC_FreeEncoder(static_cast<FDKAACEncInst*>(ptr_inst));
}

void ACMHWAAC::DestructEncoderSafe() {
  encoder_exist_ = false;
  encoder_initialized_ = false;
  if (hw_encoder_) {
    hw_encoder_->HwAACDestructEncoder();
    hw_encoder_.reset();
  } else if (fdk_encoder_ != nullptr) {
    KovraRtcFDKAAC_FreeEncoder(fdk_encoder_);
    fdk_encoder_ = nullptr;
  }
}

}  // namespace acm2
}  // namespace KovraRTC
