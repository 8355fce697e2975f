// The jitter buffer engine: owns the packet path, the decision logic, the
// decoders' database and the signal-processing operations of one received
// audio stream, and serialises every public operation under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_coding/jitter_buffer/playout/normal.h"
#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

// Turns the packets of one RTP stream into steady output blocks. Packets wait in packet_buffer_
// until a GetAudio call, in which GetDecision picks an operation and extracts the packets it
// needs, Decode fills decoded_buffer_, and one of the Do functions shapes the samples into
// algorithm_buffer_. Those are appended to sync_buffer_, from which the block is read. State
// carried between calls, chiefly last_mode_, the timestamps and the filtered buffer level, steers
// the next decision, so the order of these steps matters.
class Accelerate;
class AccelerateFactory;
class AudioFilePCMBuffer;
class AudioMultiVector;
class BackgroundNoise;
class BufferLevelFilter;
class ComfortNoise;
class CriticalSectionWrapper;
class DecisionLogic;
class DecoderDatabase;
class DelayManager;
class DelayPeakDetector;
class DtmfBuffer;
class DtmfToneGenerator;
class Expand;
class ExpandFactory;
class LbrStream;
class LocalCng;
class Merge;
class PacketBuffer;
class PayloadSplitter;
class PostDecodeVad;
class PreemptiveExpand;
class PreemptiveExpandFactory;
class RandomVector;
class Recap;
class Rtcp;
class StatisticsCalculator;
class SyncBuffer;
class TimestampScaler;
struct DtmfEvent;

class NetEqImpl : public NetEq {
 public:
  // DecodeLoop also reserves this much for a packet whose decoder cannot state a duration. With
  // two channels that is 11520 samples, and the packet is refused if decoded_buffer_ has less room
  // left.
  static constexpr size_t kDecodedBufferPerChannel = 5760;  // 120 ms at 48 kHz
  static constexpr int kTimestampHistory = 512;
  static constexpr int kAacFifoCapacity = 50000;

  // Takes ownership of every component.
  NetEqImpl(int fs, const Config& config, BufferLevelFilter* buffer_level_filter,
            DecoderDatabase* decoder_database, DelayManager* delay_manager,
            DelayPeakDetector* delay_peak_detector, DtmfBuffer* dtmf_buffer,
            DtmfToneGenerator* dtmf_tone_generator, PacketBuffer* packet_buffer,
            PayloadSplitter* payload_splitter, TimestampScaler* timestamp_scaler,
            AccelerateFactory* accelerate_factory, ExpandFactory* expand_factory,
            PreemptiveExpandFactory* preemptive_expand_factory, bool create_components = true);
  // Must be defined where the component types are complete, because the unique_ptr members delete
  // objects that are only forward declared here.
  ~NetEqImpl() override;
  NetEqImpl(const NetEqImpl&) = delete;
  NetEqImpl& operator=(const NetEqImpl&) = delete;

  int InsertPacket(const KovraRtcRTPHeader& rtp_header, const uint8_t* payload, int length_bytes,
                   uint32_t receive_timestamp) override;
  int InsertSyncPacket(const KovraRtcRTPHeader& rtp_header, uint32_t receive_timestamp) override;
  int GetAudio(size_t max_length, int16_t* output_audio, int* samples_per_channel,
               int* num_channels, NetEqOutputType* type) override;
  int RegisterPayloadType(NetEqDecoder codec, uint8_t rtp_payload_type) override;
  int RegisterExternalDecoder(AudioDecoder* decoder, NetEqDecoder codec,
                              uint8_t rtp_payload_type) override;
  int RemovePayloadType(uint8_t rtp_payload_type) override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetAudioRouting(int routing) override;
  bool SetExternalJitterInfo(int jitter_ms, bool video_received) override;
  int LeastRequiredDelayMs() const override;
  int SetTargetDelay() override { return kNotImplemented; }
  int TargetDelay() override { return kNotImplemented; }
  int CurrentDelay() override { return kNotImplemented; }
  bool SetPlayoutMode(NetEqPlayoutMode mode) override;
  NetEqPlayoutMode PlayoutMode() const override;
  int NetworkStatistics(NetEqNetworkStatistics* stats) override;
  void WaitingTimes(std::vector<int>* waiting_times) override;
  void GetRtcpStatistics(RtcpStatistics* stats) override;
  void GetRtcpStatisticsNoReset(RtcpStatistics* stats) override;
  void EnableVad() override;
  void DisableVad() override;
  bool GetPlayoutTimestamp(uint32_t* timestamp) override;
  int SetTargetNumberOfChannels() override { return kNotImplemented; }
  int SetTargetSampleRate() override { return kNotImplemented; }
  int LastError() override;
  int LastDecoderError() override;
  void FlushBuffers() override;
  void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const override;
  int DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const override;
  int EnableRecap() override;
  int DisableRecap() override;
  int StartRecap() override;
  int StopRecap() override;
  int PullRecapArray(uint8_t* array, size_t capacity) override;
  int GetNetEqSimpleStatus(int* packets, int* capacity, int* frame_length,
                           int* last_operation) override;
  int MaxMinTSInNetEQ(uint32_t* max_ts, uint32_t* min_ts) override;
  int GetMaxMinSeqNumber(uint32_t* last, uint32_t* first) override;
  int GetMaxDelayInJitter(uint32_t* delay) override;
  bool SetOriginalPackSize(int pack_size, int same_seq_limit, int interleave) override;
  int SetDtxMode(int mode) override;
  const SyncBuffer* sync_buffer_for_test() const override;

  // Inspection for tests and the measuring harness.
  int fs_hz() const { return fs_hz_; }
  // The inspection accessors read members without entering crit_sect_, so call them while no other
  // thread is inside a public operation.
  int dtx_mode() const { return dtx_mode_; }
  int same_seq_count() const { return same_seq_count_; }
  int decoder_frame_length() const { return decoder_frame_length_; }
  Operations last_operation() const { return last_operation_; }
  Modes last_mode() const { return last_mode_; }
  const StatisticsCalculator& statistics() const { return *stats_; }
  // Held through a unique_ptr that can be reset, so do not keep the pointer across calls.
  // Components held through a const unique_ptr, such as delay_manager_, last as long as the
  // engine.
  const DecisionLogic* decision_logic() const { return decision_logic_.get(); }
  const DelayManager& delay_manager() const { return *delay_manager_; }
  const BufferLevelFilter& buffer_level_filter() const { return *buffer_level_filter_; }
  const LbrStream& lbr_stream() const { return *lbr_stream_; }
  const PacketBuffer& packet_buffer() const { return *packet_buffer_; }
  // May be null; the playout path tests the pointer before using it.
  const Recap* recap() const { return recap_.get(); }
  const LocalCng& local_cng() const { return *local_cng_; }
  int external_jitter_smoothed() const { return ext_jitter_smoothed_; }
  int audience_delay_ms() const { return audience_delay_ms_; }

 private:
  static bool IsCngMode(Modes mode) { return mode == kPlayedRfc3389Cng || mode == kPlayedCodecInternalCng; }
  static bool IsAacPayloadType(uint8_t payload_type);
  // Counts samples over all channels. DecodeLoop divides it by the channel count to get a duration
  // per channel.
  static int AacBlockSize(uint8_t payload_type);

  int InsertPacketInternal(const KovraRtcRTPHeader& rtp_header, const uint8_t* payload,
                           int length_bytes, uint32_t receive_timestamp, bool is_sync_packet);
  int GetAudioInternal(size_t max_length, int16_t* output, int* samples_per_channel,
                       int* num_channels);
  // Packets placed in packet_list belong to the caller, which has to delete whatever the operation
  // leaves there.
  int GetDecision(Operations* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                  bool* play_dtmf);
  // decoded_length counts interleaved samples over all channels. A decoder failure changes
  // *operation to kOpExpand, so the caller must read it again afterwards.
  int Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
             AudioDecoder::SpeechType* speech_type);
  // Frames lost between the last decoded packet and `header` by both its
  // sequence number and its timestamp (a pause in DTX moves only the
  // timestamp), at most kMaxConcealedFrames.
  int FramesMissedBefore(const RTPHeader& header) const;
  // Bounds the extra decoder calls that one block can cost: a gap of 50 frames still leads to
  // five.
  static constexpr int kMaxConcealedFrames = 5;
  int DecodeLoop(PacketList* packet_list, Operations* operation, AudioDecoder* decoder,
                 int* decoded_length, AudioDecoder::SpeechType* speech_type);
  int DecodeAac(const Packet& packet, AudioDecoder* decoder, int16_t* destination,
                AudioDecoder::SpeechType* speech_type);
  // The Do functions share a contract: output goes to algorithm_buffer_, which the caller has
  // cleared and later appends to sync_buffer_. DoExpand differs in appending inside its own loop.
  void DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                AudioDecoder::SpeechType speech_type, bool play_dtmf);
  void DoMerge(int16_t* decoded_buffer, size_t decoded_length,
               AudioDecoder::SpeechType speech_type, bool play_dtmf);
  int DoExpand(bool play_dtmf);
  int DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                   AudioDecoder::SpeechType speech_type, bool play_dtmf);
  int DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf);
  int DoRfc3389Cng(PacketList* packet_list, bool play_dtmf);
  void DoCodecInternalCng();
  int DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf);
  void DoAlternativePlc(bool increase_timestamp);
  void DoAudioRepetition(bool increase_timestamp);
  int DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output) const;
  int ExtractPackets(int required_samples, PacketList* packet_list);
  // Decode calls this before the first packet of a new decoder is decoded, if its rate or channel
  // count differs from the current one.
  void SetSampleRateAndChannels(int fs_hz, size_t channels);
  void UpdatePlcComponents(int fs_hz, size_t channels);
  void CreateDecisionLogic(NetEqPlayoutMode mode);
  NetEqOutputType LastOutputType();
  // 16-bit frame number of a timestamp, counted on the unwrapped 64-bit
  // timestamp so that the 32-bit wrap does not fake a jump.
  uint16_t FrameNumber(uint32_t timestamp);
  bool AudienceRuleActive() const;

  // Declared first and therefore destroyed last, after the components it protects. Const methods
  // can still enter it, since constness does not pass through the pointer.
  const std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  const std::unique_ptr<BufferLevelFilter> buffer_level_filter_;
  const std::unique_ptr<DecoderDatabase> decoder_database_;
  const std::unique_ptr<DelayManager> delay_manager_;
  const std::unique_ptr<DelayPeakDetector> delay_peak_detector_;
  const std::unique_ptr<DtmfBuffer> dtmf_buffer_;
  const std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator_;
  const std::unique_ptr<PacketBuffer> packet_buffer_;
  const std::unique_ptr<PayloadSplitter> payload_splitter_;
  const std::unique_ptr<TimestampScaler> timestamp_scaler_;
  const std::unique_ptr<AccelerateFactory> accelerate_factory_;
  const std::unique_ptr<ExpandFactory> expand_factory_;
  const std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory_;
  const std::unique_ptr<PostDecodeVad> vad_;
  const std::unique_ptr<RandomVector> random_vector_;
  const std::unique_ptr<Rtcp> rtcp_;
  const std::unique_ptr<StatisticsCalculator> stats_;
  std::unique_ptr<BackgroundNoise> background_noise_;
  std::unique_ptr<DecisionLogic> decision_logic_;
  std::unique_ptr<AudioMultiVector> algorithm_buffer_;
  // Holds played history followed by audio still to be played. At least expand_->overlap_length()
  // future samples are kept in reserve for cross-fades, so they do not count as playable.
  std::unique_ptr<SyncBuffer> sync_buffer_;
  std::unique_ptr<Expand> expand_;
  std::unique_ptr<Normal> normal_;
  std::unique_ptr<Merge> merge_;
  std::unique_ptr<Accelerate> accelerate_;
  std::unique_ptr<PreemptiveExpand> preemptive_expand_;
  std::unique_ptr<ComfortNoise> comfort_noise_;
  std::unique_ptr<LbrStream> lbr_stream_;
  std::unique_ptr<LocalCng> local_cng_;
  std::unique_ptr<Recap> recap_;
  // Stays null until the first AAC packet, when DecodeAac creates it and fills it with silence.
  std::unique_ptr<AudioFilePCMBuffer> aac_fifo_;

  Clock* clock_;
  const int background_noise_mode_;
  const int recap_max_packets_;
  const int recap_duration_s_;

  int fs_hz_;
  // Scales sample counts: 80 * fs_mult_ samples make 10 ms, so 160 samples at 16 kHz go with the
  // value 2.
  int fs_mult_;
  int output_size_samples_;
  // Samples per channel of the last decoded packet. It stands in wherever a packet's duration is
  // unknown, and it converts timestamp gaps into frames.
  int decoder_frame_length_;
  // Set by the operation that made the previous block and read by the next decision and by Normal,
  // so it must be updated only after the old value has been used.
  Modes last_mode_;
  std::vector<int16_t> mute_factor_array_;
  // Interleaved. The stretching operations also shift samples upwards inside it, so it must hold
  // at least 240 * fs_mult_ samples per channel.
  std::vector<int16_t> decoded_buffer_;
  // Scratch for codec-internal comfort noise and decoder concealment.
  std::vector<int16_t> scratch_buffer_;
  uint32_t playout_timestamp_;
  uint32_t output_end_timestamp_;
  // While set, end_timestamp has no relation to the waiting packets. GetDecision then skips its
  // discard of old packets and clears the flag once the timeline is realigned.
  bool new_codec_;
  uint32_t timestamp_;
  // Raised through the pointer given to the decision logic and cleared by Decode after the
  // decoders are initialised.
  bool reset_decoder_;
  uint8_t current_rtp_payload_type_;
  uint8_t current_cng_rtp_payload_type_;
  uint32_t ssrc_;
  bool first_packet_;
  // Keeps the latest failure; a successful GetAudio does not clear it.
  int error_code_;
  int decoder_error_code_;
  // Holds FrameNumber() of the first extracted packet's timestamp, not its RTP sequence number.
  int decoded_packet_sequence_number_;
  uint32_t decoded_packet_timestamp_;
  // The last packet decoded (sequence number, timestamp), for the frames a
  // decoder with its own concealment is told it missed.
  bool have_last_decoded_ = false;
  uint16_t last_decoded_sequence_ = 0;
  uint32_t last_decoded_timestamp_ = 0;
  int recap_enabled_;
  std::vector<uint32_t> timestamp_history_;
  int dtx_mode_;
  uint16_t last_sequence_number_;
  int same_seq_count_;
  int same_seq_limit_;
  // -1 means that no packet has been extracted yet.
  int first_extracted_sequence_number_;
  int last_extracted_sequence_number_;
  int sender_pack_size_samples_;
  int sender_interleave_;
  // Limits the upward correction of the buffer level to one per comfort-noise period.
  bool cng_level_raised_;
  int ext_jitter_smoothed_;
  int ext_jitter_peak_;
  int video_countdown_;
  int audience_delay_ms_;
  int64_t last_audience_adjust_ms_;
  int audience_adjust_interval_ms_;
  // The choice as the decision logic made it, before GetDecision or Decode replaces it with
  // another operation.
  Operations last_operation_;
  // Carries a failure from DecodeAac to DecodeLoop, because DecodeAac returns a full block in
  // either case.
  bool aac_decode_failed_ = false;
  bool frame_unwrap_valid_;
  uint32_t frame_unwrap_last_;
  int64_t frame_unwrap_value_;
};

}  // namespace KovraRTC
