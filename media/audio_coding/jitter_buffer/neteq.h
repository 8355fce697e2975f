// The jitter buffer of one received audio stream: packets go in on the
// network side, exactly 10 ms of decoded, reordered, repaired and
// time-scaled audio comes out per GetAudio on the playout side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"

namespace KovraRTC {

class Clock;
class SyncBuffer;
struct NetEqNetworkStatistics;
struct RtcpStatistics;

// GetNetEqSimpleStatus hands the last of these out as a plain int, so the numbers are visible to
// callers: append new operations and leave the existing values alone.
enum Operations {
  kUndefined = -1,
  kOpNormal = 0,
  kOpMerge = 1,
  kOpExpand = 2,
  kOpAccelerate = 3,
  kOpPreemptiveExpand = 4,
  kOpRfc3389Cng = 5,
  kOpRfc3389CngNoPacket = 6,
  kOpCodecInternalCng = 7,
  kOpDtmf = 8,
  kOpAlternativePlc = 9,
  kOpAlternativePlcIncreaseTimestamp = 10,
  kOpAudioRepetition = 11,
  kOpAudioRepetitionIncreaseTimestamp = 12,
};

// Chosen from the mode of the last playout step: comfort noise first, then concealment, then the
// voice detector. kOutPlcToCng marks concealment whose first channel has faded to a mute factor of
// 0.
enum NetEqOutputType { kOutNormal = 0, kOutPlc = 1, kOutCng = 2, kOutPlcToCng = 3, kOutVadPassive = 4 };

// SetPlayoutMode checks for these four values by name, so a fifth mode must be added there as
// well.
enum NetEqPlayoutMode { kPlayOn = 0, kPlayOff = 1, kPlayFax = 2, kPlayStreaming = 3 };

class NetEq {
 public:
  // A sample_rate_hz other than 8000, 16000, 32000 or 48000 falls back to 8000, and
  // background_noise_mode is clamped to 0 to 2 before use.
  struct Config {
    int sample_rate_hz = 16000;
    int max_packets_in_buffer = 300;
    int max_delay_ms = 6000;
    int background_noise_mode = 2;
    int recap_max_packets = 250;
    int recap_duration_s = 4;
    // Drives the external-jitter audience rule and the delay manager's
    // long-period predictor; null: the real-time clock.
    Clock* clock = nullptr;
  };

  enum ReturnCodes { kOK = 0, kFail = -1, kNotImplemented = -2 };

  // Details behind a kFail, read through LastError. A later successful insert or registration
  // leaves the stored code in place, so ask for it right after a failure.
  enum ErrorCodes {
    kErrNone = 0,
    kErrOther = 1,
    kErrInvalidPayloadType = 2,
    kErrUnknownPayloadType = 3,
    kErrCodecNotSupported = 4,
    kErrDecoderExists = 5,
    kErrDecoderNotFound = 6,
    kErrInvalidSampleRate = 7,
    kErrInvalidPointer = 8,
    kErrAccelerate = 9,
    kErrPreemptiveExpand = 10,
    kErrComfortNoise = 11,
    kErrDecoder = 12,
    kErrOtherDecoder = 13,
    kErrInvalidOperation = 14,
    kErrDtmfParameter = 15,
    kErrDtmfParsing = 16,
    kErrDtmfInsert = 17,
    kErrStereoNotSupported = 18,
    kErrSampleUnderrun = 19,
    kErrDecodedTooMuch = 20,
    kErrFrameSplit = 21,
    kErrRedundancySplit = 22,
    kErrPacketBufferCorruption = 23,
    kErrSyncPacketNotAccepted = 24,
  };

  // Caller owns the result.
  static NetEq* Create(const Config& config);

  virtual ~NetEq() {}

  // 0, 1 when the frame came too late to be played, -1 on failure.
  virtual int InsertPacket(const KovraRtcRTPHeader& rtp_header, const uint8_t* payload,
                           int length_bytes, uint32_t receive_timestamp) = 0;
  // Takes a header without payload. It needs a running stream: the SSRC and payload type must
  // match the current ones, and telephone events, redundancy and comfort noise are refused.
  virtual int InsertSyncPacket(const KovraRtcRTPHeader& rtp_header,
                               uint32_t receive_timestamp) = 0;
  virtual int GetAudio(size_t max_length, int16_t* output_audio, int* samples_per_channel,
                       int* num_channels, NetEqOutputType* type) = 0;
  virtual int RegisterPayloadType(NetEqDecoder codec, uint8_t rtp_payload_type) = 0;
  virtual int RegisterExternalDecoder(AudioDecoder* decoder, NetEqDecoder codec,
                                      uint8_t rtp_payload_type) = 0;
  virtual int RemovePayloadType(uint8_t rtp_payload_type) = 0;
  // Accepts 0 to 9999 ms; outside that range nothing changes and the result is false.
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual bool SetAudioRouting(int routing) = 0;
  // Each call counts, even one with a negative jitter that returns false, because the memory of
  // recent video runs down per call.
  virtual bool SetExternalJitterInfo(int jitter_ms, bool video_received) = 0;
  virtual int LeastRequiredDelayMs() const = 0;
  virtual int SetTargetDelay() = 0;
  virtual int TargetDelay() = 0;
  virtual int CurrentDelay() = 0;
  // False for a mode outside the four known ones (nothing changes).
  virtual bool SetPlayoutMode(NetEqPlayoutMode mode) = 0;
  virtual NetEqPlayoutMode PlayoutMode() const = 0;
  virtual int NetworkStatistics(NetEqNetworkStatistics* stats) = 0;
  virtual void WaitingTimes(std::vector<int>* waiting_times) = 0;
  virtual void GetRtcpStatistics(RtcpStatistics* stats) = 0;
  virtual void GetRtcpStatisticsNoReset(RtcpStatistics* stats) = 0;
  virtual void EnableVad() = 0;
  virtual void DisableVad() = 0;
  // False before the first packet, and again after FlushBuffers until a packet arrives.
  virtual bool GetPlayoutTimestamp(uint32_t* timestamp) = 0;
  virtual int SetTargetNumberOfChannels() = 0;
  virtual int SetTargetSampleRate() = 0;
  virtual int LastError() = 0;
  virtual int LastDecoderError() = 0;
  virtual void FlushBuffers() = 0;
  virtual void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const = 0;
  virtual int DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const = 0;
  // Recording must be enabled first: without it StartRecap and StopRecap return 1 and
  // PullRecapArray returns -1.
  virtual int EnableRecap() = 0;
  virtual int DisableRecap() = 0;
  virtual int StartRecap() = 0;
  virtual int StopRecap() = 0;
  virtual int PullRecapArray(uint8_t* array, size_t capacity) = 0;
  virtual int GetNetEqSimpleStatus(int* packets, int* capacity, int* frame_length,
                                   int* last_operation) = 0;
  // Returns 0 even with an empty buffer and then leaves both outputs untouched, so preset them.
  virtual int MaxMinTSInNetEQ(uint32_t* max_ts, uint32_t* min_ts) = 0;
  virtual int GetMaxMinSeqNumber(uint32_t* last, uint32_t* first) = 0;
  virtual int GetMaxDelayInJitter(uint32_t* delay) = 0;
  virtual bool SetOriginalPackSize(int pack_size, int same_seq_limit, int interleave) = 0;
  virtual int SetDtxMode(int mode) = 0;
  // Points at the live buffer, which a change of sample rate or channels replaces.
  virtual const SyncBuffer* sync_buffer_for_test() const = 0;

 protected:
  NetEq() {}
};

}  // namespace KovraRTC
