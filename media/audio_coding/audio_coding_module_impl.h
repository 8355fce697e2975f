// The audio coding module's implementation. Two locks: the codec lock
// guards codec, send and redundancy state; the callback lock guards the
// three callback pointers. They are never held together: the packetizer and
// the file callback are called with the codec lock released.
#pragma once

#include <atomic>
#include <memory>

#include "media/audio_coding/acm2/acm_resampler.h"
#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_common/audio_frame.h"

namespace KovraRTC {

class CriticalSectionWrapper;

namespace acm2 {

class ACMGenericCodec;

class AudioCodingModuleImpl : public AudioCodingModule {
 public:
  enum { kMaxCodecSlots = 50, kRedBufferBytes = 7680, kMaxRemixSamples = 960 };

  explicit AudioCodingModuleImpl(const AudioCodingModule::Config& config);
  ~AudioCodingModuleImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t InitializeSender() override;
  int32_t ResetEncoder() override;
  int32_t RegisterSendCodec(const CodecInst& send_codec) override;
  int RegisterSecondarySendCodec(const CodecInst& send_codec) override;
  void UnregisterSecondarySendCodec() override;
  int32_t SendCodec(CodecInst* current_codec) const override;
  int SecondarySendCodec(CodecInst* secondary_codec) const override;
  int32_t SendFrequency() const override;
  int32_t SendBitrate() const override;
  int32_t SetReceivedEstimatedBandwidth(const int32_t bw) override;
  int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) override;
  int32_t Add10MsData(const AudioFrame& audio_frame) override;
  int32_t SetREDStatus(bool enable_red) override;
  bool REDStatus() const override;
  int SetCodecFEC(bool enable_codec_fec) override;
  bool CodecFEC() const override;
  int SetPacketLossRate(int loss_rate) override;
  int32_t SetVAD(bool enable_dtx, bool enable_vad, ACMVADMode mode) override;
  int32_t VAD(bool* dtx_enabled, bool* vad_enabled, ACMVADMode* mode) const override;
  int32_t ReplaceInternalDTXWithKovraRtc(bool use_kovra_dtx) override;
  int32_t IsInternalDTXReplacedWithKovraRtc(bool* uses_kovra_dtx) override;
  int32_t RegisterVADCallback(ACMVADCallback* vad_callback) override;

  int32_t InitializeReceiver() override;
  int32_t ResetDecoder() override;
  int32_t ReceiveFrequency() const override;
  int32_t PlayoutFrequency() const override;
  int32_t RegisterReceiveCodec(const CodecInst& receive_codec) override;
  int UnregisterReceiveCodec(uint8_t payload_type) override;
  int32_t ReceiveCodec(CodecInst* current_codec) const override;
  int32_t IncomingPacket(const uint8_t* incoming_payload, int32_t payload_length,
                         const KovraRtcRTPHeader& rtp_info) override;
  int32_t IncomingPayload(const uint8_t* incoming_payload, int32_t payload_length,
                          uint8_t payload_type, uint32_t timestamp,
                          uint16_t sequence_number) override;
  int SetMinimumPlayoutDelay(int time_ms) override;
  int SetMaximumPlayoutDelay(int time_ms) override;
  int SetAudioRouting(int routing) override;
  int SetExternalJitterInfo(int value, bool flag) override;
  int LeastRequiredDelayMs() const override;
  int32_t SetDtmfPlayoutStatus(bool) override { return 0; }
  bool DtmfPlayoutStatus() const override { return true; }
  int32_t PlayoutTimestamp(uint32_t* timestamp) override;
  int32_t DecoderEstimatedBandwidth() const override;
  int32_t SetPlayoutMode(AudioPlayoutMode mode) override;
  AudioPlayoutMode PlayoutMode() const override;
  int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) override;

  int SetISACMaxRate(int max_bit_per_sec) override;
  int SetISACMaxPayloadSize(int max_size_bytes) override;
  int ConfigISACBandwidthEstimator(int frame_size_ms, int rate_bit_per_sec,
                                   bool enforce_frame_size) override;
  int SetOpusMaxBandwidth(int bandwidth_hz) override;
  int SetRuvaBitRate(int bit_rate_bps) override;

  int32_t NetworkStatistics(ACMNetworkStatistics* statistics) override;
  int SetInitialPlayoutDelay(int delay_ms) override;
  int EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const override;
  void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const override;
  void StartRecapPlaying() override;
  void StopRecapPlaying() override;
  void SetBweEnable(bool enable) override;
  int PullRecapArray(uint8_t* out) override;
  void SetRecapFunctionEnable(bool enable) override;
  void SetOriginalPackSize(int a, int b, int c) override;
  void SetDtxMode(DtxModes mode) override;
  int32_t RegisterAudioFileCallback(ACMAudioFileCallback* callback) override;
  void ClearCodecInternalBuffer() override;
  int32_t PacketInJitter(uint32_t* packets) override;
  int32_t SupperJitterBufferCMD(uint16_t* command) override;
  int32_t LostTimestamp(uint32_t* timestamp) override;
  int32_t MaxMinTSInJitter(uint32_t* max_ts, uint32_t* min_ts) override;
  int32_t MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) override;
  int32_t MaxDelayInJitter(uint32_t* max_delay) override;

  // Puts a wrapper (owned from now on) into an empty codec slot, so that a
  // test codec is used when that row is registered. 0, or -1.
  int SetCodecInstanceForTesting(int codec_id, ACMGenericCodec* codec);

  // The largest RED or dual-stream time difference RFC 2198's 14-bit
  // offset carries.
  static const uint32_t kMaxRedTimeDiff = 16383;

 private:
  // The registered send codec's wrapper, or null. Under the codec lock.
  ACMGenericCodec* CurrentSendCodec() const;
  int ProcessSingleStream();
  int ProcessDualStream();
  int PreprocessToAddData(const AudioFrame& in_frame, const AudioFrame** ptr_out);
  bool HaveValidEncoder(const char* caller_name) const;
  int IsValidSendCodec(const CodecInst& send_codec, bool is_primary, int* mirror_id) const;
  int32_t SetVADSafe(bool enable_dtx, bool enable_vad, ACMVADMode mode);
  int InitializeReceiverSafe();
  void ResetFragmentation(int vector_size);
  int SetCodecFECSafe(ACMGenericCodec* codec);
  bool ReceiverMissing(const char* caller_name) const;

  std::unique_ptr<CriticalSectionWrapper> acm_crit_sect_;
  int32_t id_;
  uint32_t expected_codec_ts_;
  uint32_t expected_in_ts_;
  CodecInst send_codec_inst_;
  uint8_t cng_nb_pltype_;
  uint8_t cng_wb_pltype_;
  uint8_t cng_swb_pltype_;
  uint8_t cng_fb_pltype_;
  std::atomic<int32_t> ruva_bit_rate_;
  uint8_t red_pltype_;
  bool vad_enabled_;
  bool dtx_enabled_;
  DtxModes dtx_mode_;
  int32_t silence_counter_;
  ACMVADMode vad_mode_;
  ACMGenericCodec* codecs_[kMaxCodecSlots];
  int mirror_codec_idx_[kMaxCodecSlots];
  bool stereo_send_;
  int current_send_codec_idx_;
  bool send_codec_registered_;
  ACMResampler resampler_;
  std::unique_ptr<AcmReceiverInterface> receiver_;
  bool is_first_red_;
  bool red_enabled_;
  uint8_t* red_buffer_;
  acm::RTPFragmentationHeader fragmentation_;
  uint32_t last_red_timestamp_;
  bool codec_fec_enabled_;
  uint8_t previous_pltype_;
  std::unique_ptr<KovraRtcRTPHeader> aux_rtp_header_;
  bool receiver_initialized_;
  AudioFrame preprocess_frame_;
  CodecInst secondary_send_codec_inst_;
  std::unique_ptr<ACMGenericCodec> secondary_encoder_;
  uint32_t codec_timestamp_;
  bool first_10ms_data_;
  std::unique_ptr<CriticalSectionWrapper> callback_crit_sect_;
  AudioPacketizationCallback* packetization_callback_;
  ACMVADCallback* vad_callback_;
  int32_t stale_payload_counter_;
  ACMAudioFileCallback* audio_file_callback_;
};

}  // namespace acm2
}  // namespace KovraRTC
