// The seam between the audio coding module and its jitter-buffer receiver:
// the operations the module forwards to. The receiver guards itself with
// its own lock; the module takes no lock to call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_common/audio_coding_types.h"
#include "media/audio_common/audio_coding_module_typedefs.h"

namespace KovraRTC {

class AudioFrame;

namespace acm2 {

class AcmReceiverInterface {
 public:
  virtual ~AcmReceiverInterface() {}

  virtual void set_id(int id) = 0;
  // decoder null: the receiver creates the decoder of the row's kind.
  virtual int AddCodec(int acm_codec_id, uint8_t payload_type, int channels,
                       void* audio_decoder) = 0;
  virtual int RemoveCodec(uint8_t payload_type) = 0;
  virtual int RemoveAllCodecs() = 0;
  virtual void FlushBuffers() = 0;
  virtual void ResetInitialDelay() = 0;
  virtual int SetMinimumDelay(int delay_ms) = 0;
  virtual int SetMaximumDelay(int delay_ms) = 0;
  virtual int SetInitialDelay(int delay_ms) = 0;
  virtual int SetAudioRouting(int routing) = 0;
  virtual int SetExternalJitterInfo(int value, bool flag) = 0;
  virtual int LeastRequiredDelayMs() const = 0;
  virtual void SetPlayoutMode(AudioPlayoutMode mode) = 0;
  virtual AudioPlayoutMode PlayoutMode() const = 0;
  virtual int InsertPacket(const KovraRtcRTPHeader& header, const uint8_t* payload,
                           int length) = 0;
  virtual int GetAudio(int desired_freq_hz, AudioFrame* frame) = 0;
  virtual bool GetPlayoutTimestamp(uint32_t* timestamp) = 0;
  virtual int current_sample_rate_hz() const = 0;
  virtual int last_audio_codec_id() const = 0;  // -1 when none
  virtual int last_audio_payload_type() const = 0;
  virtual int LastAudioCodec(CodecInst* codec) const = 0;
  virtual void NetworkStatistics(ACMNetworkStatistics* statistics) = 0;
  virtual void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const = 0;
  virtual int EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int round_trip_time_ms) const = 0;
  virtual void EnableBwe(bool enable) = 0;
  virtual void EnableRecap() = 0;
  virtual void DisableRecap() = 0;
  virtual void StartRecap() = 0;
  virtual void StopRecap() = 0;
  virtual int PullRecapArray(uint8_t* out) = 0;
  virtual void SetOriginalPackSize(int a, int b, int c) = 0;
  virtual void SetDtxMode(DtxModes mode) = 0;
  // First: packets in the jitter buffer; fourth: the jitter-buffer command.
  virtual void GetNetEqSimpleStatus(int* packets, int* second, int* third, int* command) = 0;
  virtual void MaxMinTSInNetEQ(uint32_t* max_ts, uint32_t* min_ts) = 0;
  virtual int MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) = 0;
  virtual int MaxDelayInJitter(uint32_t* max_delay) = 0;
};

}  // namespace acm2
}  // namespace KovraRTC
