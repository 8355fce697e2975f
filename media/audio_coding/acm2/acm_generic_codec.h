// Base of every send codec of the audio coding module: input buffering of
// 10 ms blocks into frames, voice activity detection and discontinuous
// transmission with comfort noise, the loop over basic coding blocks, and
// the locking. A derived wrapper supplies the codec-specific Internal*
// operations.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_common/audio_coding_types.h"
#include "media/base/system/rw_lock_wrapper.h"

struct CNG_enc_inst;
struct KovraRtcVadInst;

namespace KovraRTC {
namespace acm2 {

enum {
  kMaxFrameSizeSamples = 7680,  // the input buffer, all channels together
  kMaxPayloadBytes = 7680,
  kMaxNumTimestamps = 96,       // one per 10 ms block
  kMaxNumVadBlocks = 6,
  kCngSidIntervalMs = 100,
  kNewCNGNumLPCParams = 8
};

class ACMGenericCodec {
 public:
  ACMGenericCodec();
  virtual ~ACMGenericCodec();

  virtual ACMGenericCodec* CreateInstance() { return nullptr; }

  // Public operations; each takes the codec lock as noted in the source.
  int16_t Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t length_per_channel,
                      uint8_t audio_channel);
  bool HasFrameToEncode() const;
  int16_t Encode(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                 KovraRtcACMEncodingType* encoding_type);
  uint32_t EarliestTimestamp() const;
  int16_t SamplesLeftToEncode();
  int16_t EncoderParams(KovraRtcACMCodecParams* enc_params);
  int16_t InitEncoder(KovraRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t ResetEncoder();
  void DestructEncoder();
  int16_t SetBitRate(int32_t bitrate_bps);
  int16_t SetVAD(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode);
  int32_t GetEstimatedBandwidth();
  int32_t SetEstimatedBandwidth(int32_t estimated_bandwidth);
  int32_t GetRedPayload(uint8_t* red_payload, int16_t* payload_bytes);
  int32_t ReplaceInternalDTX(bool replace_internal_dtx);
  int32_t IsInternalDTXReplaced(bool* internal_dtx_replaced);
  void SetUniqueID(uint32_t id) { unique_id_ = id; }
  int16_t EncoderSampFreq(uint16_t* samp_freq_hz);

  bool HasInternalDTX() const;
  bool HasInternalFEC() const;
  bool VADEnabled() const;
  bool DTXEnabled() const;
  bool EncoderInitialized() const;
  int16_t CodecId() const { return codec_id_; }
  // VAD decision of each VAD block of the last frame (1 active, 0 passive).
  void VADLabels(int16_t labels[kMaxNumVadBlocks]) const;

  // Codec-specific settings; the base answers as noted.
  virtual int16_t UpdateDecoderSampFreq(int16_t /*codec_id*/) { return 0; }
  virtual int16_t UpdateEncoderSampFreq(uint16_t encoder_samp_freq_hz);
  virtual int32_t ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool);
  virtual int32_t SetISACMaxPayloadSize(uint16_t);
  virtual int32_t SetISACMaxRate(uint32_t);
  virtual int16_t REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*);
  virtual int SetOpusMaxBandwidth(int);
  virtual int16_t GetRUVADTXPkgStatus() { return 0; }
  virtual int16_t GetLbrDataLength() { return 0; }
  virtual void* Decoder(int /*codec_id*/) { return nullptr; }
  virtual int SetFEC(bool /*enable_fec*/) { return -1; }
  virtual int SetPacketLossRate(int /*loss_rate*/) { return 0; }
  virtual void ClearCodecInternalBuffer() {}

 protected:
  virtual int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                  uint16_t length_per_channel, uint8_t audio_channel);
  virtual void DestructEncoderSafe() = 0;
  virtual int16_t SetBitRateSafe(int32_t bitrate_bps);
  virtual int32_t GetEstimatedBandwidthSafe() { return -1; }
  virtual int32_t SetEstimatedBandwidthSafe(int32_t) { return -1; }
  virtual int32_t GetRedPayloadSafe(uint8_t*, int16_t*) { return -1; }
  virtual int32_t ReplaceInternalDTXSafe(bool) { return -1; }
  virtual int32_t IsInternalDTXReplacedSafe(bool* internal_dtx_replaced);
  virtual int16_t EnableDTX();
  virtual int16_t DisableDTX();
  virtual int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) = 0;
  virtual int16_t InternalInitEncoder(KovraRtcACMCodecParams* codec_params) = 0;
  virtual int16_t InternalCreateEncoder() = 0;
  virtual void InternalDestructEncoderInst(void* ptr_inst) = 0;
  virtual int16_t InternalResetEncoder();
  virtual void CurrentRate(int32_t* /*rate_bps*/) {}

  int16_t EncodeSafe(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                     KovraRtcACMEncodingType* encoding_type);
  int16_t ProcessFrameVADDTX(uint8_t* bitstream, int16_t* bitstream_len_byte,
                             int16_t* samples_processed);
  int16_t InitEncoderSafe(KovraRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t CreateEncoder();
  int16_t SetVADSafe(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode);
  int16_t EnableVAD(ACMVADMode mode);
  void DisableVAD();
  int16_t ResetEncoderSafe();
  int16_t EncoderParamsSafe(KovraRtcACMCodecParams* enc_params);

  int16_t in_audio_ix_write_;
  int16_t in_audio_ix_read_;
  int16_t in_timestamp_ix_write_;
  int16_t* in_audio_;
  uint32_t* in_timestamp_;
  int16_t frame_len_smpl_;
  uint16_t num_channels_;
  int16_t codec_id_;
  bool encoder_exist_;
  bool encoder_initialized_;
  bool has_internal_dtx_;
  KovraRtcVadInst* ptr_vad_inst_;
  bool vad_enabled_;
  ACMVADMode vad_mode_;
  int16_t vad_label_[kMaxNumVadBlocks];
  bool dtx_enabled_;
  CNG_enc_inst* ptr_dtx_inst_;
  uint8_t num_lpc_params_;
  bool sent_cn_previous_;
  int16_t prev_frame_cng_;
  bool has_internal_fec_;
  KovraRtcACMCodecParams encoder_params_;
  std::unique_ptr<RWLockWrapper> codec_wrapper_lock_;
  uint32_t last_timestamp_;
  uint32_t unique_id_;
};

}  // namespace acm2
}  // namespace KovraRTC
