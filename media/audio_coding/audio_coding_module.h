// The audio coding module: on the send side it turns 10 ms PCM frames into
// payloads for the packetizer (RFC 2198 redundancy, dual streams, the
// silence-packet schedule, the low-bit-rate tail); on the receive side it
// forwards to its jitter-buffer receiver. The voice engine drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_common/audio_coding_types.h"
#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/base/system/module.h"

namespace KovraRTC {

class AudioFrame;
class Clock;

namespace acm2 {
class AcmReceiverInterface;
}

// The usual order of calls on the send side is RegisterSendCodec and RegisterTransportCallback,
// then Add10MsData for each block of captured audio and Process, inherited from Module, to encode
// and deliver a packet. The receive side runs from RegisterReceiveCodec through IncomingPacket or
// IncomingPayload to PlayoutData10Ms. Integer results below zero mean failure; zero or more is
// success or the value asked for.
class AudioCodingModule : public Module {
 public:
  struct Config {
    // The defaults leave receiver null, which still gives a module that can send; a caller that
    // wants playout has to set it before Create.
    Config() : id(0), clock(nullptr), receiver(nullptr) {}
    int id;
    Clock* clock;
    // The jitter-buffer receiver, owned by the module; none makes every
    // receive-side operation fail with -1.
    acm2::AcmReceiverInterface* receiver;
  };

  // The caller owns the module. Create(id) and Create(id, clock) give it the
  // jitter-buffer receiver; Create(config) takes the receiver of the config.
  static AudioCodingModule* Create(int id);
  static AudioCodingModule* Create(int id, Clock* clock);
  // The new module takes over config.receiver and deletes it in its own destructor, so one
  // receiver must not be put in the configs of two modules. The Config object itself need not
  // outlive the call.
  static AudioCodingModule* Create(const Config& config);
  static int NumberOfCodecs();
  static int Codec(int list_id, CodecInst* codec);
  // Looks a codec up by name, rate and channels. When nothing matches, the result is -1 and a
  // non-null codec is filled with payload type -1 and a placeholder name.
  static int Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz,
                   int channels);

  ~AudioCodingModule() override {}

  // Send side.
  virtual int32_t InitializeSender() = 0;
  virtual int32_t ResetEncoder() = 0;
  virtual int32_t RegisterSendCodec(const CodecInst& send_codec) = 0;
  // Needs a registered send codec with the same plfreq, and fails with -1 otherwise. Success turns
  // VAD and DTX off, since they are refused while two streams are sent.
  virtual int RegisterSecondarySendCodec(const CodecInst& send_codec) = 0;
  virtual void UnregisterSecondarySendCodec() = 0;
  virtual int32_t SendCodec(CodecInst* current_send_codec) const = 0;
  virtual int SecondarySendCodec(CodecInst* secondary_codec) const = 0;
  virtual int32_t SendFrequency() const = 0;
  virtual int32_t SendBitrate() const = 0;
  virtual int32_t SetReceivedEstimatedBandwidth(const int32_t bw) = 0;
  virtual int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;
  // Takes exactly 10 ms: samples_per_channel_ must equal sample_rate_hz_ / 100, for example 480 at
  // 48000 Hz. Rates above 48000 Hz and channel counts other than 1 or 2 fail with -1.
  virtual int32_t Add10MsData(const AudioFrame& audio_frame) = 0;
  // Redundancy and the codec's own FEC exclude each other: enabling one while the other is on
  // returns -1 and changes nothing.
  virtual int32_t SetREDStatus(bool enable_red) = 0;
  virtual bool REDStatus() const = 0;
  virtual int SetCodecFEC(bool enable_codec_fec) = 0;
  virtual bool CodecFEC() const = 0;
  virtual int SetPacketLossRate(int packet_loss_rate) = 0;
  virtual int32_t SetVAD(bool enable_dtx, bool enable_vad, ACMVADMode mode) = 0;
  virtual int32_t VAD(bool* dtx_enabled, bool* vad_enabled, ACMVADMode* mode) const = 0;
  virtual int32_t ReplaceInternalDTXWithKovraRtc(bool use_kovra_dtx) = 0;
  virtual int32_t IsInternalDTXReplacedWithKovraRtc(bool* uses_kovra_dtx) = 0;
  virtual int32_t RegisterVADCallback(ACMVADCallback* vad_callback) = 0;

  // Receive side.
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t ResetDecoder() = 0;
  virtual int32_t ReceiveFrequency() const = 0;
  virtual int32_t PlayoutFrequency() const = 0;
  virtual int32_t RegisterReceiveCodec(const CodecInst& receive_codec) = 0;
  virtual int UnregisterReceiveCodec(uint8_t payload_type) = 0;
  virtual int32_t ReceiveCodec(CodecInst* current_receive_codec) const = 0;
  virtual int32_t IncomingPacket(const uint8_t* incoming_payload, int32_t payload_length,
                                 const KovraRtcRTPHeader& rtp_info) = 0;
  // For payloads that arrive without an RTP header: the module builds one from these arguments and
  // goes on as in IncomingPacket.
  virtual int32_t IncomingPayload(const uint8_t* incoming_payload, int32_t payload_length,
                                  uint8_t payload_type, uint32_t timestamp,
                                  uint16_t sequence_number) = 0;
  // Accepts 0 to 10000 ms, both ends included, as does SetMaximumPlayoutDelay.
  virtual int SetMinimumPlayoutDelay(int time_ms) = 0;
  virtual int SetMaximumPlayoutDelay(int time_ms) = 0;
  virtual int SetAudioRouting(int routing) = 0;
  virtual int SetExternalJitterInfo(int value, bool flag) = 0;
  virtual int LeastRequiredDelayMs() const = 0;
  virtual int32_t SetDtmfPlayoutStatus(bool enable) = 0;
  virtual bool DtmfPlayoutStatus() const = 0;
  virtual int32_t PlayoutTimestamp(uint32_t* timestamp) = 0;
  virtual int32_t DecoderEstimatedBandwidth() const = 0;
  virtual int32_t SetPlayoutMode(AudioPlayoutMode mode) = 0;
  virtual AudioPlayoutMode PlayoutMode() const = 0;
  virtual int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) = 0;

  // Codec-specific settings of the send codec.
  virtual int SetISACMaxRate(int max_rate_bps) = 0;
  virtual int SetISACMaxPayloadSize(int max_payload_len_bytes) = 0;
  virtual int ConfigISACBandwidthEstimator(int frame_size_ms, int rate_bps,
                                           bool enforce_frame_size) = 0;
  virtual int SetOpusMaxBandwidth(int bandwidth_hz) = 0;
  // Accepts 0 or 8000 to 40000. The rate is stored and applied when RegisterSendCodec next sets up
  // a RUVA or QERD encoder.
  virtual int SetRuvaBitRate(int bit_rate_bps) = 0;

  // Statistics and the jitter buffer's extras.
  virtual int32_t NetworkStatistics(ACMNetworkStatistics* network_statistics) = 0;
  virtual int SetInitialPlayoutDelay(int delay_ms) = 0;
  virtual int EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int round_trip_time_ms) const = 0;
  virtual void GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const = 0;
  virtual void StartRecapPlaying() = 0;
  virtual void StopRecapPlaying() = 0;
  virtual void SetBweEnable(bool enable) = 0;
  virtual int PullRecapArray(uint8_t* out) = 0;
  virtual void SetRecapFunctionEnable(bool enable) = 0;
  virtual void SetOriginalPackSize(int a, int b, int c) = 0;
  virtual void SetDtxMode(DtxModes mode) = 0;
  virtual int32_t RegisterAudioFileCallback(ACMAudioFileCallback* callback) = 0;
  virtual void ClearCodecInternalBuffer() = 0;
  virtual int32_t PacketInJitter(uint32_t* packets) = 0;
  virtual int32_t SupperJitterBufferCMD(uint16_t* command) = 0;
  virtual int32_t LostTimestamp(uint32_t* timestamp) = 0;
  virtual int32_t MaxMinTSInJitter(uint32_t* max_ts, uint32_t* min_ts) = 0;
  virtual int32_t MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) = 0;
  virtual int32_t MaxDelayInJitter(uint32_t* max_delay) = 0;
};

}  // namespace KovraRTC
