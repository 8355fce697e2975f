#include "media/audio_coding/acm2/acm_generic_codec.h"

#include <strings.h>

#include <cstring>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"
#include "media/audio_processing/vad/vad.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace acm2 {

namespace {
const uint32_t kInitialLastTimestamp = 0xD87F3F9F;
}  // namespace

#define ACM_TRACE(level, ...) Trace::Add(level, kTraceAudioCoding, unique_id_, __VA_ARGS__)

ACMGenericCodec::ACMGenericCodec()
    : in_audio_ix_write_(0),
      in_audio_ix_read_(0),
      in_timestamp_ix_write_(0),
      in_audio_(nullptr),
      in_timestamp_(nullptr),
      frame_len_smpl_(-1),
      num_channels_(1),
      codec_id_(-1),
      encoder_exist_(false),
      encoder_initialized_(false),
      has_internal_dtx_(false),
      ptr_vad_inst_(nullptr),
      vad_enabled_(false),
      vad_mode_(VADNormal),
      dtx_enabled_(false),
      ptr_dtx_inst_(nullptr),
      num_lpc_params_(kNewCNGNumLPCParams),
      sent_cn_previous_(false),
      prev_frame_cng_(0),
      has_internal_fec_(false),
      codec_wrapper_lock_(RWLockWrapper::CreateRWLock()),
      last_timestamp_(kInitialLastTimestamp),
      unique_id_(0) {
  for (int i = 0; i < kMaxNumVadBlocks; i++) vad_label_[i] = 0;
  std::memset(&encoder_params_, 0, sizeof(encoder_params_));
  encoder_params_.codec_inst.pltype = -1;
}

ACMGenericCodec::~ACMGenericCodec() {
  if (ptr_vad_inst_ != nullptr) KovraRtcVad_Free(ptr_vad_inst_);
  if (ptr_dtx_inst_ != nullptr) KovraRtcCng_FreeEnc(ptr_dtx_inst_);
  delete[] in_audio_;
  delete[] in_timestamp_;
}

int16_t ACMGenericCodec::Add10MsData(uint32_t timestamp, const int16_t* data,
                                     uint16_t length_per_channel, uint8_t audio_channel) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return static_cast<int16_t>(Add10MsDataSafe(timestamp, data, length_per_channel, audio_channel));
}

int32_t ACMGenericCodec::Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                         uint16_t length_smpl, uint8_t audio_channel) {
  uint16_t freq_hz = 0;
  if (EncoderSampFreq(&freq_hz) < 0) return -1;
  if (length_smpl != freq_hz / 100 || data == nullptr || audio_channel == 0 ||
      in_audio_ == nullptr || in_timestamp_ == nullptr)
    return -1;
  const int block = length_smpl * audio_channel;
  if (block > kMaxFrameSizeSamples) return -1;

  if (last_timestamp_ == timestamp) {
    if (in_audio_ix_write_ >= block && in_timestamp_ix_write_ > 0) {
      in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - block);
      in_timestamp_ix_write_--;
      ACM_TRACE(kTraceDebug, "Adding 10ms with previous timestamp, overwriting the previous 10ms");
    } else {
      ACM_TRACE(kTraceDebug, "Adding 10ms with previous timestamp, this will sound bad");
    }
  }
  last_timestamp_ = timestamp;

  if (in_audio_ix_write_ + block <= kMaxFrameSizeSamples) {
    std::memcpy(in_audio_ + in_audio_ix_write_, data, block * sizeof(int16_t));
    in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ + block);
    if (in_timestamp_ix_write_ < kMaxNumTimestamps) {
      in_timestamp_[in_timestamp_ix_write_++] = timestamp;
    }
    return 0;
  }

  // The oldest samples give way to the new block.
  const int16_t missed = static_cast<int16_t>(in_audio_ix_write_ + block - kMaxFrameSizeSamples);
  std::memmove(in_audio_, in_audio_ + missed,
               (kMaxFrameSizeSamples - block) * sizeof(int16_t));
  std::memcpy(in_audio_ + kMaxFrameSizeSamples - block, data, block * sizeof(int16_t));
  int16_t missed_blocks = static_cast<int16_t>((missed / audio_channel * 100) / freq_hz);
  if (missed_blocks > in_timestamp_ix_write_) missed_blocks = in_timestamp_ix_write_;
  if (missed_blocks > 0) {
    std::memmove(in_timestamp_, in_timestamp_ + missed_blocks,
                 (in_timestamp_ix_write_ - missed_blocks) * sizeof(uint32_t));
    in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - missed_blocks);
  }
  if (in_timestamp_ix_write_ < kMaxNumTimestamps) in_timestamp_[in_timestamp_ix_write_++] = timestamp;
  in_audio_ix_write_ = kMaxFrameSizeSamples;
  return -missed;
}

bool ACMGenericCodec::HasFrameToEncode() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  // Before initialisation the frame length is -1: no frame is ever ready.
  return frame_len_smpl_ > 0 && in_audio_ix_write_ >= frame_len_smpl_ * num_channels_;
}

int16_t ACMGenericCodec::Encode(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                uint32_t* timestamp, KovraRtcACMEncodingType* encoding_type) {
  {
    ReadLockScoped lock(*codec_wrapper_lock_);
    if (frame_len_smpl_ < 0 || in_audio_ix_write_ < frame_len_smpl_ * num_channels_) {
      *bitstream_len_byte = 0;
      *timestamp = 0;
      *encoding_type = kNoEncoding;
      return 0;
    }
  }
  WriteLockScoped lock(*codec_wrapper_lock_);
  return EncodeSafe(bitstream, bitstream_len_byte, timestamp, encoding_type);
}

int16_t ACMGenericCodec::EncodeSafe(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                    uint32_t* timestamp,
                                    KovraRtcACMEncodingType* encoding_type) {
  const int basic_block = ACMCodecDB::BasicCodingBlock(codec_id_);
  if (basic_block < 0 || !encoder_initialized_ || !encoder_exist_) {
    *bitstream_len_byte = 0;
    *timestamp = 0;
    *encoding_type = kNoEncoding;
    ACM_TRACE(kTraceError, "EncodeSafe: error, basic coding sample block is negative");
    return -1;
  }
  in_audio_ix_read_ = 0;
  *timestamp = in_timestamp_[0];

  int16_t samples_processed = 0;
  int16_t status = ProcessFrameVADDTX(bitstream, bitstream_len_byte, &samples_processed);
  if (status < 0) {
    *bitstream_len_byte = 0;
    *timestamp = 0;
    *encoding_type = kNoEncoding;
  } else if (samples_processed > 0) {
    // The frame went to the comfort-noise encoder.
    in_audio_ix_read_ = samples_processed;
    uint16_t freq = 0;
    EncoderSampFreq(&freq);
    switch (freq) {
      case 8000: *encoding_type = kPassiveDTXNB; break;
      case 16000: *encoding_type = kPassiveDTXWB; break;
      case 32000: *encoding_type = kPassiveDTXSWB; break;
      case 48000: *encoding_type = kPassiveDTXFB; break;
      default:
        status = -1;
        *encoding_type = kNoEncoding;
        ACM_TRACE(kTraceError, "EncodeSafe: Wrong sampling frequency for DTX.");
        break;
    }
    if (status >= 0 && *bitstream_len_byte == 0 &&
        (sent_cn_previous_ || in_audio_ix_read_ >= in_audio_ix_write_)) {
      // An empty frame goes out between silence descriptors.
      *bitstream_len_byte = 1;
      bitstream[0] = 0;
      *encoding_type = kNoEncoding;
    }
    sent_cn_previous_ = true;
  } else {
    sent_cn_previous_ = false;
    if (basic_block == 0) {
      status = InternalEncode(bitstream, bitstream_len_byte);
      if (status < 0) {
        ACM_TRACE(kTraceError, "EncodeSafe: error in internal_encode");
        *bitstream_len_byte = 0;
        *encoding_type = kNoEncoding;
      }
    } else {
      int16_t total = 0;
      do {
        int16_t part = 0;
        status = InternalEncode(bitstream + total, &part);
        total = static_cast<int16_t>(total + part);
        if (status < 0 || total > kMaxPayloadBytes) {
          ACM_TRACE(kTraceError, "EncodeSafe: error in InternalEncode");
          total = 0;
          *encoding_type = kNoEncoding;
          status = -1;
          break;
        }
      } while (in_audio_ix_read_ < frame_len_smpl_ * num_channels_);
      *bitstream_len_byte = total;
    }
    if (status >= 0) {
      *encoding_type = vad_label_[0] == 1 ? kActiveNormalEncoded : kPassiveNormalEncoded;
      if (*bitstream_len_byte == 0 && in_audio_ix_read_ >= in_audio_ix_write_) {
        *bitstream_len_byte = 1;
        bitstream[0] = 0;
        *encoding_type = kNoEncoding;
      }
    }
  }

  // Drop what the encoder consumed and the timestamps of those blocks.
  uint16_t freq = 0;
  EncoderSampFreq(&freq);
  if (freq > 0) {
    int16_t blocks =
        static_cast<int16_t>((in_audio_ix_read_ / num_channels_ * 100) / freq);
    if (in_timestamp_ix_write_ > blocks) {
      std::memmove(in_timestamp_, in_timestamp_ + blocks,
                   (in_timestamp_ix_write_ - blocks) * sizeof(uint32_t));
    }
    in_timestamp_ix_write_ = static_cast<int16_t>(in_timestamp_ix_write_ - blocks);
    if (in_timestamp_ix_write_ < 0) in_timestamp_ix_write_ = 0;
  }
  if (in_audio_ix_read_ < in_audio_ix_write_) {
    std::memmove(in_audio_, in_audio_ + in_audio_ix_read_,
                 (in_audio_ix_write_ - in_audio_ix_read_) * sizeof(int16_t));
  }
  in_audio_ix_write_ = static_cast<int16_t>(in_audio_ix_write_ - in_audio_ix_read_);
  if (in_audio_ix_write_ < 0) in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  return status < 0 ? -1 : *bitstream_len_byte;
}

int16_t ACMGenericCodec::ProcessFrameVADDTX(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                            int16_t* samples_processed) {
  *samples_processed = 0;
  if (!vad_enabled_) {
    for (int i = 0; i < kMaxNumVadBlocks; i++) vad_label_[i] = 1;
    return 0;
  }
  uint16_t freq_hz = 0;
  if (EncoderSampFreq(&freq_hz) < 0) return -1;
  const int16_t block10 = static_cast<int16_t>(freq_hz / 100);
  const int frame_ms = frame_len_smpl_ * 1000 / freq_hz;
  int16_t len[2];
  if (frame_ms == 40) {
    len[0] = len[1] = static_cast<int16_t>(2 * block10);
  } else if (frame_ms > 30) {
    len[0] = static_cast<int16_t>(3 * block10);
    len[1] = static_cast<int16_t>(frame_len_smpl_ - len[0]);
  } else {
    len[0] = frame_len_smpl_;
    len[1] = 0;
  }

  int16_t status = 0;
  int offset = 0;
  for (int i = 0; i < 2 && len[i] > 0; i++) {
    int16_t audio[1440];
    if (len[i] > 1440) return -1;
    if (num_channels_ == 2) {
      for (int j = 0; j < len[i]; j++) {
        audio[j] = static_cast<int16_t>((in_audio_[(offset + j) * 2] +
                                         in_audio_[(offset + j) * 2 + 1]) / 2);
      }
    } else {
      std::memcpy(audio, in_audio_ + offset, len[i] * sizeof(int16_t));
    }
    status = static_cast<int16_t>(KovraRtcVad_Process(ptr_vad_inst_, freq_hz, audio, len[i]));
    vad_label_[i] = status;
    if (status < 0) {
      *samples_processed = static_cast<int16_t>(*samples_processed + len[i]);
      return -1;
    }
    *samples_processed = 0;
    if (status == 0 && i == 0 && dtx_enabled_ && !has_internal_dtx_) {
      int16_t total = 0;
      for (int piece = 0; piece < len[i] / block10; piece++) {
        int16_t piece_len = 0;
        int16_t r = KovraRtcCng_Encode(ptr_dtx_inst_, &audio[piece * block10], block10,
                                       bitstream + total, &piece_len,
                                       static_cast<int16_t>(!prev_frame_cng_));
        if (r < 0) return -1;
        prev_frame_cng_ = 1;
        *samples_processed = static_cast<int16_t>(*samples_processed + block10 * num_channels_);
        total = static_cast<int16_t>(total + piece_len);
      }
      *bitstream_len_byte = total;
      if (*samples_processed != len[i] * num_channels_) *samples_processed = 0;
    } else {
      prev_frame_cng_ = 0;
    }
    if (*samples_processed > 0) break;
    offset += len[i];
  }
  return status;
}

uint32_t ACMGenericCodec::EarliestTimestamp() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return in_timestamp_ ? in_timestamp_[0] : 0;
}

int16_t ACMGenericCodec::SamplesLeftToEncode() {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return frame_len_smpl_ <= in_audio_ix_write_
             ? 0
             : static_cast<int16_t>(frame_len_smpl_ - in_audio_ix_write_);
}

int16_t ACMGenericCodec::EncoderParams(KovraRtcACMCodecParams* enc_params) {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return EncoderParamsSafe(enc_params);
}

int16_t ACMGenericCodec::EncoderParamsSafe(KovraRtcACMCodecParams* enc_params) {
  if (!encoder_initialized_) {
    enc_params->codec_inst.pltype = -1;
    enc_params->codec_inst.pacsize = 0;
    enc_params->codec_inst.rate = 0;
    enc_params->codec_inst.plname[0] = '\0';
    ACM_TRACE(kTraceError, "EncoderParamsSafe: error, encoder not initialized");
    return -1;
  }
  *enc_params = encoder_params_;
  int32_t rate = encoder_params_.codec_inst.rate;
  CurrentRate(&rate);
  enc_params->codec_inst.rate = rate;
  return 0;
}

int16_t ACMGenericCodec::InitEncoder(KovraRtcACMCodecParams* codec_params,
                                     bool force_initialization) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return InitEncoderSafe(codec_params, force_initialization);
}

int16_t ACMGenericCodec::InitEncoderSafe(KovraRtcACMCodecParams* codec_params,
                                         bool force_initialization) {
  int mirror_id = -1;
  int codec_number = ACMCodecDB::CodecNumber(codec_params->codec_inst, &mirror_id);
  if (codec_id_ >= 0 && codec_id_ != codec_number && codec_id_ != mirror_id) {
    ACM_TRACE(kTraceError,
              "InitEncoderSafe: current codec is not the same as the one given by codec_params");
    return -1;
  }
  if (encoder_initialized_ && !force_initialization) return 0;
  if (!encoder_exist_) {
    encoder_initialized_ = false;
    if (CreateEncoder() < 0) {
      ACM_TRACE(kTraceError, "InitEncoderSafe: cannot create encoder");
      return -1;
    }
    encoder_exist_ = true;
  }
  frame_len_smpl_ = static_cast<int16_t>(codec_params->codec_inst.pacsize);
  num_channels_ = static_cast<uint16_t>(codec_params->codec_inst.channels);
  if (InternalInitEncoder(codec_params) < 0) {
    ACM_TRACE(kTraceError, "InitEncoderSafe: error in init encoder");
    encoder_initialized_ = false;
    return -1;
  }
  encoder_params_ = *codec_params;
  encoder_initialized_ = true;
  if (in_audio_ == nullptr) in_audio_ = new int16_t[kMaxFrameSizeSamples];
  if (in_timestamp_ == nullptr) in_timestamp_ = new uint32_t[kMaxNumTimestamps];
  std::memset(in_audio_, 0, kMaxFrameSizeSamples * sizeof(int16_t));
  std::memset(in_timestamp_, 0, kMaxNumTimestamps * sizeof(uint32_t));
  in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  in_timestamp_ix_write_ = 0;
  return SetVADSafe(&codec_params->enable_dtx, &codec_params->enable_vad,
                    &codec_params->vad_mode);
}

int16_t ACMGenericCodec::CreateEncoder() {
  if (encoder_exist_) return 0;
  int16_t status = InternalCreateEncoder();
  encoder_initialized_ = false;
  if (status < 0) {
    ACM_TRACE(kTraceError, "CreateEncoder: error in internal create encoder");
    encoder_exist_ = false;
  } else {
    encoder_exist_ = true;
  }
  return status;
}

int16_t ACMGenericCodec::ResetEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return ResetEncoderSafe();
}

int16_t ACMGenericCodec::ResetEncoderSafe() {
  if (!encoder_exist_ || !encoder_initialized_) return 0;
  in_audio_ix_write_ = 0;
  in_audio_ix_read_ = 0;
  in_timestamp_ix_write_ = 0;
  std::memset(in_audio_, 0, kMaxFrameSizeSamples * sizeof(int16_t));
  std::memset(in_timestamp_, 0, kMaxNumTimestamps * sizeof(uint32_t));
  bool enable_vad = vad_enabled_;
  bool enable_dtx = dtx_enabled_;
  ACMVADMode mode = vad_mode_;
  if (InternalResetEncoder() < 0) {
    ACM_TRACE(kTraceError, "ResetEncoderSafe: error in reset encoder");
    return -1;
  }
  DisableDTX();
  DisableVAD();
  return SetVADSafe(&enable_dtx, &enable_vad, &mode);
}

int16_t ACMGenericCodec::InternalResetEncoder() {
  return InternalInitEncoder(&encoder_params_);
}

void ACMGenericCodec::DestructEncoder() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  if (ptr_vad_inst_ != nullptr) {
    KovraRtcVad_Free(ptr_vad_inst_);
    ptr_vad_inst_ = nullptr;
  }
  vad_enabled_ = false;
  vad_mode_ = VADNormal;
  dtx_enabled_ = false;
  if (ptr_dtx_inst_ != nullptr) {
    KovraRtcCng_FreeEnc(ptr_dtx_inst_);
    ptr_dtx_inst_ = nullptr;
  }
  num_lpc_params_ = kNewCNGNumLPCParams;
  DestructEncoderSafe();
}

int16_t ACMGenericCodec::SetBitRate(int32_t bitrate_bps) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetBitRateSafe(bitrate_bps);
}

int16_t ACMGenericCodec::SetBitRateSafe(int32_t bitrate_bps) {
  CodecInst codec;
  if (ACMCodecDB::Codec(codec_id_, &codec) < 0) {
    ACM_TRACE(kTraceError, "SetBitRateSafe: error in ACMCodecDB::Codec");
    return -1;
  }
  if (codec.rate != bitrate_bps) {
    ACM_TRACE(kTraceError, "SetBitRateSafe: rate value is not acceptable");
    return -1;
  }
  return 0;
}

int16_t ACMGenericCodec::SetVAD(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetVADSafe(enable_dtx, enable_vad, mode);
}

int16_t ACMGenericCodec::SetVADSafe(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode) {
  const char* name = encoder_params_.codec_inst.plname;
  if (strcasecmp(name, "OPUS") == 0 || strcasecmp(name, "OPUSSWB") == 0 ||
      strcasecmp(name, "OPUSFB") == 0 || strcasecmp(name, "AACLC") == 0 ||
      encoder_params_.codec_inst.channels == 2) {
    // These encoders send every frame: no detector and no comfort noise.
    DisableDTX();
    DisableVAD();
    *enable_dtx = false;
    *enable_vad = false;
    return 0;
  }
  if (*enable_dtx) {
    if (EnableDTX() < 0) {
      ACM_TRACE(kTraceError, "SetVADSafe: error in enable DTX");
      *enable_dtx = false;
      *enable_vad = vad_enabled_;
      return -1;
    }
    if (!has_internal_dtx_) *enable_vad = true;  // comfort noise needs the detector
  } else {
    DisableDTX();
    *enable_dtx = false;
  }
  if (!*enable_vad) {
    DisableVAD();
    return 0;
  }
  if (EnableVAD(*mode) < 0) {
    ACM_TRACE(kTraceError, "SetVADSafe: error in enable VAD");
    DisableDTX();
    *enable_dtx = false;
    *enable_vad = false;
    return -1;
  }
  return 0;
}

int16_t ACMGenericCodec::EnableDTX() {
  if (has_internal_dtx_) return -1;
  if (dtx_enabled_) return 0;
  if (KovraRtcCng_CreateEnc(&ptr_dtx_inst_) < 0) {
    ptr_dtx_inst_ = nullptr;
    return -1;
  }
  uint16_t freq = 0;
  EncoderSampFreq(&freq);
  if (KovraRtcCng_InitEnc(ptr_dtx_inst_, freq, kCngSidIntervalMs, num_lpc_params_) < 0) {
    KovraRtcCng_FreeEnc(ptr_dtx_inst_);
    ptr_dtx_inst_ = nullptr;
    return -1;
  }
  dtx_enabled_ = true;
  return 0;
}

int16_t ACMGenericCodec::DisableDTX() {
  if (has_internal_dtx_) return -1;
  if (ptr_dtx_inst_ != nullptr) {
    KovraRtcCng_FreeEnc(ptr_dtx_inst_);
    ptr_dtx_inst_ = nullptr;
  }
  dtx_enabled_ = false;
  return 0;
}

int16_t ACMGenericCodec::EnableVAD(ACMVADMode mode) {
  if (mode < VADNormal || mode > VADVeryAggr) {
    ACM_TRACE(kTraceError, "EnableVAD: error in VAD mode range");
    return -1;
  }
  const bool was_off = !vad_enabled_ || ptr_vad_inst_ == nullptr;
  if (was_off) {
    if (ptr_vad_inst_ == nullptr) {
      ptr_vad_inst_ = KovraRtcVad_Create();
      if (ptr_vad_inst_ == nullptr) {
        ACM_TRACE(kTraceError, "EnableVAD: error in create VAD");
        return -1;
      }
    }
    if (KovraRtcVad_Init(ptr_vad_inst_) < 0) {
      KovraRtcVad_Free(ptr_vad_inst_);
      ptr_vad_inst_ = nullptr;
      ACM_TRACE(kTraceError, "EnableVAD: error in init VAD");
      return -1;
    }
  }
  if (KovraRtcVad_set_mode(ptr_vad_inst_, mode) < 0) {
    if (was_off) {
      KovraRtcVad_Free(ptr_vad_inst_);
      ptr_vad_inst_ = nullptr;
    }
    ACM_TRACE(kTraceDebug, "EnableVAD: failed to set the VAD mode");
    return -1;
  }
  vad_mode_ = mode;
  vad_enabled_ = true;
  return 0;
}

void ACMGenericCodec::DisableVAD() {
  if (ptr_vad_inst_ != nullptr) {
    KovraRtcVad_Free(ptr_vad_inst_);
    ptr_vad_inst_ = nullptr;
  }
  vad_enabled_ = false;
}

int32_t ACMGenericCodec::GetEstimatedBandwidth() {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return GetEstimatedBandwidthSafe();
}

int32_t ACMGenericCodec::SetEstimatedBandwidth(int32_t estimated_bandwidth) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return SetEstimatedBandwidthSafe(estimated_bandwidth);
}

int32_t ACMGenericCodec::GetRedPayload(uint8_t* red_payload, int16_t* payload_bytes) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return GetRedPayloadSafe(red_payload, payload_bytes);
}

int32_t ACMGenericCodec::ReplaceInternalDTX(bool replace_internal_dtx) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return ReplaceInternalDTXSafe(replace_internal_dtx);
}

int32_t ACMGenericCodec::IsInternalDTXReplaced(bool* internal_dtx_replaced) {
  WriteLockScoped lock(*codec_wrapper_lock_);
  return IsInternalDTXReplacedSafe(internal_dtx_replaced);
}

int32_t ACMGenericCodec::IsInternalDTXReplacedSafe(bool* internal_dtx_replaced) {
  *internal_dtx_replaced = false;
  return 0;
}

int16_t ACMGenericCodec::EncoderSampFreq(uint16_t* samp_freq_hz) {
  int f = ACMCodecDB::CodecFreq(codec_id_);
  if (f < 0) {
    ACM_TRACE(kTraceError, "EncoderSampFreq: codec frequency is negative");
    return -1;
  }
  *samp_freq_hz = static_cast<uint16_t>(f);
  return 0;
}

int16_t ACMGenericCodec::UpdateEncoderSampFreq(uint16_t /*encoder_samp_freq_hz*/) {
  ACM_TRACE(kTraceError,
            "It is asked for a change in smapling frequency while the current  send-codec "
            "supports only one sampling rate.");
  return -1;
}

int32_t ACMGenericCodec::ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool) {
  ACM_TRACE(kTraceWarning, "The send-codec is not iSAC, failed to config iSAC bandwidth estimator.");
  return -1;
}

int32_t ACMGenericCodec::SetISACMaxPayloadSize(uint16_t) {
  ACM_TRACE(kTraceWarning, "The send-codec is not iSAC, failed to set iSAC max payload-size.");
  return -1;
}

int32_t ACMGenericCodec::SetISACMaxRate(uint32_t) {
  ACM_TRACE(kTraceWarning, "The send-codec is not iSAC, failed to set iSAC max rate.");
  return -1;
}

int16_t ACMGenericCodec::REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*) {
  ACM_TRACE(kTraceError, "Error: REDPayloadISAC is an iSAC specific function");
  return -1;
}

int ACMGenericCodec::SetOpusMaxBandwidth(int) {
  ACM_TRACE(kTraceWarning, "The send-codec is not Opus, failed to set maximum bandwidth.");
  return -1;
}

bool ACMGenericCodec::HasInternalDTX() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return has_internal_dtx_;
}

bool ACMGenericCodec::HasInternalFEC() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return has_internal_fec_;
}

bool ACMGenericCodec::VADEnabled() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return vad_enabled_;
}

bool ACMGenericCodec::DTXEnabled() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return dtx_enabled_;
}

bool ACMGenericCodec::EncoderInitialized() const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  return encoder_initialized_;
}

void ACMGenericCodec::VADLabels(int16_t labels[kMaxNumVadBlocks]) const {
  ReadLockScoped lock(*codec_wrapper_lock_);
  for (int i = 0; i < kMaxNumVadBlocks; i++) labels[i] = vad_label_[i];
}

}  // namespace acm2
}  // namespace KovraRTC
