// Chooses, once per 10 ms output block, which operation the jitter buffer
// engine runs next. The base class keeps the state shared by the playout
// modes and filters the buffer level; the subclasses hold the rules.
#pragma once

#include <cstdint>

#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_coding/jitter_buffer/playout/normal.h"

namespace KovraRTC {

// Forward declarations are enough here because the header uses these types through pointers and
// references only. Code that calls into them has to include their own headers.
class BufferLevelFilter;
class DecoderDatabase;
class DelayManager;
class Expand;
class PacketBuffer;
class SyncBuffer;
struct RTPHeader;

// Template for the playout modes. Callers use the non-virtual GetDecision(), while the rules of a
// mode sit behind the pure virtual GetDecisionSpecialized(), which takes the same arguments. The
// counters and states that must survive from one block to the next are fields here, so the
// subclasses hold no data of their own.
class DecisionLogic {
 public:
  // The fields and accessors carry this state as a plain int. The values 1 and 2 equal the
  // comfort-noise codes that FaxPlayoutDecision compares against, so both sets have to change
  // together.
  enum CngState { kCngOff = 0, kCngRfc3389On = 1, kCngInternalOn = 2 };
  static constexpr int kTimeScaleHoldOffBlocks = 6;

  // None for a mode outside the four known ones.
  static DecisionLogic* Create(int fs_hz, int output_size_samples, NetEqPlayoutMode playout_mode,
                               DecoderDatabase* decoder_database,
                               const PacketBuffer& packet_buffer, DelayManager* delay_manager,
                               BufferLevelFilter* buffer_level_filter);

  // The collaborators arrive as raw pointers and a reference and are kept in that form. They must
  // outlive this object.
  DecisionLogic(int fs_hz, int output_size_samples, NetEqPlayoutMode playout_mode,
                DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer,
                DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter);
  // Virtual because Create() hands out a base pointer, and deleting through it has to reach the
  // subclass destructor. The empty body leaves the collaborators alone: they are not owned.
  virtual ~DecisionLogic() {}
  DecisionLogic(const DecisionLogic&) = delete;
  DecisionLogic& operator=(const DecisionLogic&) = delete;

  void SetSampleRate(int fs_hz, int output_size_samples);
  void SoftReset();
  // The operation is the return value; reset_decoder is a pointer so that a second result can
  // travel beside it.
  Operations GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                         int decoder_frame_length, const RTPHeader* packet_header,
                         Modes prev_mode, bool play_dtmf, bool* reset_decoder);
  virtual void ExpandDecision(Operations operation);

  NetEqPlayoutMode playout_mode() const { return playout_mode_; }
  int cng_state() const { return cng_state_; }
  // Takes any int without a check, so callers have to stay within the CngState values.
  void set_cng_state(int value) { cng_state_ = value; }
  int generated_noise_samples() const { return generated_noise_samples_; }
  void set_generated_noise_samples(int value) { generated_noise_samples_ = value; }
  int packet_length_samples() const { return packet_length_samples_; }
  void set_packet_length_samples(int value) { packet_length_samples_ = value; }
  int sample_memory() const { return sample_memory_; }
  void set_sample_memory(int value) { sample_memory_ = value; }
  bool prev_time_scale() const { return prev_time_scale_; }
  void set_prev_time_scale(bool value) { prev_time_scale_ = value; }
  int timescale_hold_off() const { return timescale_hold_off_; }
  void set_timescale_hold_off(int value) { timescale_hold_off_ = value; }
  int num_consecutive_expands() const { return num_consecutive_expands_; }
  int consecutive_expand_decisions() const { return consecutive_expand_decisions_; }
  int dtx_state() const { return dtx_state_; }
  void set_dtx_state(int value) { dtx_state_ = value; }
  uint32_t output_end_timestamp() const { return output_end_timestamp_; }
  // RTP timestamps wrap at 32 bits, so distances from this value need unsigned subtraction rather
  // than a plain comparison.
  void set_output_end_timestamp(uint32_t value) { output_end_timestamp_ = value; }
  bool last_packet_is_speech() const { return last_packet_is_speech_; }
  void set_last_packet_is_speech(bool value) { last_packet_is_speech_ = value; }

 protected:
  virtual Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                            int decoder_frame_length,
                                            const RTPHeader* packet_header, Modes prev_mode,
                                            bool play_dtmf, bool* reset_decoder) = 0;
  void FilterBufferLevel(int buffer_size_samples, Modes prev_mode);
  // Samples covered by the buffered packets when the sender is in DTX mode
  // 2: the distance from the end of the played audio to the newest packet.
  int DtxBufferSize(int current_size, int decoder_frame_length) const;
  // Groups both kinds of comfort noise, the RFC 3389 one and the codec's own, so that rules need
  // not test for each separately.
  static bool IsCngMode(Modes mode) {
    return mode == kPlayedRfc3389Cng || mode == kPlayedCodecInternalCng;
  }

  DecoderDatabase* decoder_database_;
  // A const reference: the decision logic can inspect the packet buffer but not change it through
  // this member, and it cannot be pointed at another buffer later.
  const PacketBuffer& packet_buffer_;
  DelayManager* delay_manager_;
  BufferLevelFilter* buffer_level_filter_;
  int fs_mult_;
  int output_size_samples_;
  int cng_state_;
  int generated_noise_samples_;
  int packet_length_samples_;
  int sample_memory_;
  bool prev_time_scale_;
  int timescale_hold_off_;
  int num_consecutive_expands_;
  // Const, so changing the playout mode takes a new object, which starts with fresh counters and
  // states.
  const NetEqPlayoutMode playout_mode_;
  int consecutive_expand_decisions_;
  int dtx_state_;
  uint32_t output_end_timestamp_;
  bool last_packet_is_speech_;
};

// Rules of the playout modes kPlayOn and kPlayStreaming.
class DecisionLogicNormal : public DecisionLogic {
 public:
  using DecisionLogic::DecisionLogic;
  ~DecisionLogicNormal() override {}

 protected:
  Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                    int decoder_frame_length, const RTPHeader* packet_header,
                                    Modes prev_mode, bool play_dtmf,
                                    bool* reset_decoder) override;
  // Unlike the general hook, this one receives both timestamps: the one playout has reached and
  // the one of the packet on offer. The gap between them is what sets this case apart from an
  // expected packet.
  virtual Operations FuturePacketAvailable(const SyncBuffer& sync_buffer, const Expand& expand,
                                           int decoder_frame_length, Modes prev_mode,
                                           uint32_t target_timestamp,
                                           uint32_t available_timestamp, bool play_dtmf);
  // Needs no timestamps, since the packet on offer is the one that playout is waiting for.
  virtual Operations ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf);
  // The three hooks are virtual, so a further subclass can replace the rule for one packet
  // situation and keep the others.
  virtual Operations NoPacket(bool play_dtmf);

 private:
  static constexpr int kReinitAfterExpands = 100;
  static constexpr int kMaxWaitForPacket = 10;
  static constexpr int kMaxWaitForPacketDtx = 42;
};

// Rules of the playout modes kPlayOff and kPlayFax.
class DecisionLogicFax : public DecisionLogic {
 public:
  using DecisionLogic::DecisionLogic;
  ~DecisionLogicFax() override {}

 protected:
  // Overrides just the general hook. This class has no separate hooks for future, expected and
  // absent packets, which FaxPlayoutDecision::Decide() tells apart in a single function.
  Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                    int decoder_frame_length, const RTPHeader* packet_header,
                                    Modes prev_mode, bool play_dtmf,
                                    bool* reset_decoder) override;
};

}  // namespace KovraRTC
