// The receive side of one audio coding module: the registered receive
// codecs, one jitter buffer per remote user, 10 ms blocks at the mixing
// rate, decoding statistics, the optional NACK list and the initial-delay
// (AV sync) mode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_coding/acm2/acm_resampler.h"
#include "media/audio_coding/acm_bwe.h"
#include "media/audio_coding/acm_receiver_interface.h"
#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_coding/initial_delay_manager.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_common/audio_frame.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;

namespace acm2 {

class Nack;

class CallStatistics {
 public:
  void DecodedByNetEq(AudioFrame::SpeechType type);
  void DecodedBySilenceGenerator() { ++stats_.calls_to_silence_generator; }
  const AudioDecodingCallStats& GetDecodingStatistics() const { return stats_; }

 private:
  AudioDecodingCallStats stats_ = {};
};

class AcmReceiver : public AcmReceiverInterface {
 public:
  static constexpr int kMaxDecoders = 50;

  // neteq_config: the jitter buffer's settings; its clock is replaced by
  // clock when that is given.
  AcmReceiver(int id, Clock* clock, const NetEq::Config& neteq_config);
  ~AcmReceiver() override;
  AcmReceiver(const AcmReceiver&) = delete;
  AcmReceiver& operator=(const AcmReceiver&) = delete;

  void set_id(int id) override;
  int AddCodec(int acm_codec_id, uint8_t payload_type, int channels, void* audio_decoder) override;
  int RemoveCodec(uint8_t payload_type) override;
  int RemoveAllCodecs() override;
  void FlushBuffers() override;
  void ResetInitialDelay() override;
  int SetMinimumDelay(int delay_ms) override;
  int SetMaximumDelay(int delay_ms) override;
  int SetInitialDelay(int delay_ms) override;
  int SetAudioRouting(int routing) override;
  int SetExternalJitterInfo(int value, bool flag) override;
  int LeastRequiredDelayMs() const override;
  void SetPlayoutMode(AudioPlayoutMode mode) override;
  AudioPlayoutMode PlayoutMode() const override;
  int InsertPacket(const KovraRtcRTPHeader& header, const uint8_t* payload, int length) override;
  int GetAudio(int desired_freq_hz, AudioFrame* frame) override;
  bool GetPlayoutTimestamp(uint32_t* timestamp) override;
  int current_sample_rate_hz() const override;
  int last_audio_codec_id() const override;
  int last_audio_payload_type() const override;
  int LastAudioCodec(CodecInst* codec) const override;
  void NetworkStatistics(ACMNetworkStatistics* statistics) override;
  void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const override;
  int EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const override;
  void EnableBwe(bool enable) override;
  void EnableRecap() override;
  void DisableRecap() override;
  void StartRecap() override;
  void StopRecap() override;
  int PullRecapArray(uint8_t* out) override;
  void SetOriginalPackSize(int a, int b, int c) override;
  void SetDtxMode(DtxModes mode) override;
  void GetNetEqSimpleStatus(int* packets, int* second, int* third, int* command) override;
  void MaxMinTSInNetEQ(uint32_t* max_ts, uint32_t* min_ts) override;
  int MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) override;
  int MaxDelayInJitter(uint32_t* max_delay) override;

  NetEq* neteq() { return neteq_.get(); }
  bool av_sync() const { return av_sync_; }

 private:
  struct Decoder {
    bool registered = false;
    uint8_t payload_type = 0;
    int channels = 1;
  };

  int RtpHeaderToCodecIndex(const KovraRtcRTPHeader& header, const uint8_t* payload,
                            int length) const;
  // Receive timestamps: milliseconds of the clock at the codec's rate, as
  // one modular 32-bit clock (no masking that would jump).
  uint32_t NowInTimestamp(int sample_rate_hz) const;
  bool GetSilence(int desired_sample_rate_hz, AudioFrame* frame);
  void InsertStreamOfSyncPackets(InitialDelayManager::SyncStream* sync_stream);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int id_;
  int last_audio_decoder_;
  AudioFrame::VADActivity previous_audio_activity_;
  int current_sample_rate_hz_;
  ACMResampler resampler_;
  std::vector<int16_t> audio_buffer_;
  // 8 to 16 kHz extension of narrowband blocks, when enabled; its state
  // carries over between uses.
  AcmBwe bwe_;
  bool bwe_enabled_;
  int16_t bwe_buffer_[AcmBwe::kBlock];
  std::unique_ptr<Nack> nack_;
  bool nack_enabled_;
  CallStatistics call_stats_;
  std::unique_ptr<NetEq> neteq_;
  Decoder decoders_[kMaxDecoders];
  Clock* clock_;
  bool av_sync_;
  std::unique_ptr<InitialDelayManager> initial_delay_manager_;
  std::unique_ptr<InitialDelayManager::SyncStream> missing_packets_sync_stream_;
  std::unique_ptr<InitialDelayManager::SyncStream> late_packets_sync_stream_;
  int max_sync_packets_;
  size_t recap_array_bytes_;
};

}  // namespace acm2
}  // namespace KovraRTC
