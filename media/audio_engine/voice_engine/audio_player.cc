/*
 * Plays one remote user's audio through a coding module of its own. PushPayload picks the decoder
 * from the payload type and feeds the module; PullFrame takes decoded audio out and gathers delay
 * figures, which StatisticsStep turns into an average and a report once per window. The receive
 * time set by PushPayload also drives Expire. The class takes no lock itself, so pushes and pulls
 * must be serialised by the caller.
 */
#include "media/audio_engine/voice_engine/audio_player.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// Error code of a payload the coding module refused.
const int kVoEPacketPushFailed = 10027;
}  // namespace

// clock_ is declared before acm_ in the class, so it is already set when the coding module is
// created with it.
AudioPlayer::AudioPlayer(int32_t user_id, Clock* clock)
    : user_id_(user_id),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      acm_(AudioCodingModule::Create(user_id, clock_)) {
  // Starting from the construction time gives a player that never receives anything the full
  // expiry period before it is removed.
  last_payload_ms_ = clock_->TimeInMilliseconds();
  last_pull_ms_ = last_payload_ms_;
  // An application watching the coded audio gets the user's decoded audio
  // through a sink of its own.
  kovra::media::ICMFileObserver* observer = kovra::media::CodingModuleFileObserver();
  if (observer != nullptr && acm_ != nullptr) {
    file_sink_ = observer->getFileSink(static_cast<unsigned int>(user_id));
    acm_->RegisterAudioFileCallback(file_sink_);
    if (file_sink_ != nullptr) file_sink_->attachedToPlayer(static_cast<unsigned int>(user_id));
  }
}

AudioPlayer::~AudioPlayer() {
  // The coding module goes first, so it no longer exists when the sink is told that it is
  // detached.
  acm_.reset();
  if (file_sink_ != nullptr) file_sink_->detachedFromPlayer(static_cast<unsigned int>(user_id_));
}

// The comparison is strict: at 15000 ms without a payload the player stays, at 15001 ms it has
// expired.
bool AudioPlayer::Expire() const { return clock_->TimeInMilliseconds() - last_payload_ms_ > kExpireMs; }

int32_t AudioPlayer::GetReceiveCodec(CodecInst* codec) const { return acm_->ReceiveCodec(codec); }

float AudioPlayer::GetBackgroundNoise() const {
  // Undoes a logarithmic scale: a noise byte of 1 gives 1.0, 255 gives about 15.0 and the initial
  // 0 gives about 0.99.
  return std::exp((static_cast<float>(background_noise_) - 1.0f) / 93.8f);
}

// Registers the first codec in the module's table whose payload type matches. Returns -1 when none
// matches or when registration fails.
int AudioPlayer::InitDecoder(int payload_type) {
  const int count = AudioCodingModule::NumberOfCodecs();
  for (int i = 0; i < count; ++i) {
    CodecInst codec;
    if (AudioCodingModule::Codec(i, &codec) != 0 || codec.pltype != payload_type) continue;
    return acm_->RegisterReceiveCodec(codec) == 0 ? 0 : -1;
  }
  return -1;
}

int32_t AudioPlayer::PushPayload(const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                                 uint16_t sequence_number) {
  if (payload == nullptr || length == 0) return -1;
  CodecInst current;
  const bool has_codec = acm_->ReceiveCodec(&current) == 0;
  // Set before the decoder is looked up, so payloads that cannot be decoded still keep the player
  // from expiring.
  last_payload_ms_ = clock_->TimeInMilliseconds();
  payload_seen_ = true;
  int effective = payload_type & 0x7f;
  // Redundant audio names its codec in the block header.
  if (effective == 127) effective = payload[0] & 0x7f;
  // The decoder is registered again only when the type changes, not for each packet of a running
  // stream.
  if (!has_codec || effective != current.pltype) {
    if (InitDecoder(effective) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, user_id_, "AudioPlayer: no decoder for payload type %d", effective);
      return -1;
    }
  }
  // The module gets all eight bits of the type, including bit 7, which was masked off for the
  // codec lookup.
  const int32_t result = acm_->IncomingPayload(payload, length, static_cast<uint8_t>(payload_type & 0xff),
                                               timestamp, sequence_number);
  if (result < 0) {
    if (engine_statistics_) {
      engine_statistics_->SetLastError(kVoEPacketPushFailed, kTraceWarning,
                                       "AudioPlayer::PushPacket unable to push packet to the ACM");
    }
    return -1;
  }
  // Reached only for accepted payloads, so a refused packet moves the receive time but not the
  // last timestamp.
  last_received_timestamp_ = timestamp;
  return result;
}

// frame.sample_rate_hz_ is an input here: it is the rate asked of the module. A failing jitter
// buffer query returns -1 even if audio was decoded; otherwise the module's own result is
// returned.
int32_t AudioPlayer::PullFrame(AudioFrame& frame) {
  if (!payload_seen_) pull_count_ = 0;
  const int32_t result = acm_->PlayoutData10Ms(frame.sample_rate_hz_, &frame);
  last_pull_ms_ = clock_->TimeInMilliseconds();
  uint32_t packets = 0;
  if (acm_->PacketInJitter(&packets) != 0) return -1;
  int playout_frequency = acm_->PlayoutFrequency();
  if (playout_frequency <= 0) playout_frequency = frame.sample_rate_hz_;
  last_playout_frequency_ = playout_frequency;
  if (packets > 0) {
    uint32_t max_delay = 0;
    if (acm_->MaxDelayInJitter(&max_delay) != 0) return -1;
    if (max_delay > window_max_delay_) window_max_delay_ = max_delay;
    // Pulls with a zero delay are left out, so the average covers only those pulls where audio was
    // waiting.
    if (max_delay != 0) {
      ++delay_count_;
      delay_sum_ += max_delay;
    }
  }
  if (neteq_statistics_) {
    int64_t when = last_pull_ms_;
    neteq_statistics_->GetJitterStatisticsByPkt(user_id_, &when, nullptr);
  }
  // Pulls count only once a payload has arrived. With 10 ms per pull, 200 pulls close the 2 s
  // window, after which the sums start again from zero.
  if (payload_seen_ && ++pull_count_ >= kStatisticsWindowPulls) {
    StatisticsStep(playout_frequency);
    pull_count_ = 0;
    window_max_delay_ = 0;
    delay_count_ = 0;
    delay_sum_ = 0;
  }
  return result;
}

void AudioPlayer::StatisticsStep(int playout_frequency) {
  if (playout_frequency <= 0) playout_frequency = 16000;
  if (delay_count_ > 0) {
    // Samples become milliseconds: a sum of 640000 over 200 pulls is 3200 samples, which at 16000
    // Hz is 200 ms. The cap keeps extreme timestamps from overflowing the int.
    const int64_t average_ms = delay_sum_ / delay_count_ * 1000 / playout_frequency;
    average_delay_ms_ = static_cast<int>(std::min<int64_t>(average_ms, INT32_MAX));
  } else {
    average_delay_ms_ = 0;
  }
  if (neteq_statistics_ == nullptr) return;
  ACMNetworkStatistics network = {};
  acm_->NetworkStatistics(&network);
  record_ = ChENetEQ::JitterStatistics();
  record_.tag = 130;
  // The maximum is reported only when at least 20 pulls had a delay; below that the record carries
  // 0.
  record_.max_delay_ms =
      delay_count_ >= 20 ? static_cast<uint32_t>(static_cast<float>(window_max_delay_) * 1000.0f / playout_frequency)
                         : 0;
  uint32_t max_seq = 0, min_seq = 0;
  // All ones in both fields mark that the module had no sequence numbers to give.
  if (acm_->MaxMinSeqNumber(&max_seq, &min_seq) != 0) {
    max_seq = 0xFFFFFFFF;
    min_seq = 0xFFFFFFFF;
  }
  record_.seq_second = min_seq;
  record_.seq_first = max_seq;
  record_.expand_rate = network.currentExpandRate;
  record_.constant = 2000;
  // The jitter buffer's statistics carry no further counters: a, b and c
  // stay 0.
  neteq_statistics_->GetJitterStatistics(user_id_, &record_);
}

// This and the forwarders below use the module without a check, so they may be called only on a
// player whose Ok() returned true.
int AudioPlayer::PullRecapState(uint8_t* out) { return acm_->PullRecapArray(out); }
void AudioPlayer::SetRecapFunctionEnable(bool enable) { acm_->SetRecapFunctionEnable(enable); }
void AudioPlayer::StartRecapPlaying() { acm_->StartRecapPlaying(); }
void AudioPlayer::StopRecapPlaying() { acm_->StopRecapPlaying(); }
void AudioPlayer::SetBweEnable(bool enable) { acm_->SetBweEnable(enable); }
int AudioPlayer::SetMaximumPlayoutDelay(int ms) { return acm_->SetMaximumPlayoutDelay(ms); }
int AudioPlayer::SetMinimumPlayoutDelay(int ms) { return acm_->SetMinimumPlayoutDelay(ms); }
int AudioPlayer::SetAudioRouting(int routing) { return acm_->SetAudioRouting(routing); }
int AudioPlayer::SetExternalJitterInfo(int value, bool flag) { return acm_->SetExternalJitterInfo(value, flag); }
int AudioPlayer::SetInitialPlayoutDelay(int ms) { return acm_->SetInitialPlayoutDelay(ms); }
void AudioPlayer::SetDtxMode(DtxModes mode) { acm_->SetDtxMode(mode); }

// A size of zero or less keeps the current packing, and repeating the current values does not
// reach the module. Returns 0 in each case.
int AudioPlayer::SetOriginalPackSize(int pack_size, int frames, int mode) {
  if (pack_size <= 0) return 0;
  if (pack_size == pack_size_ && frames == frames_per_packet_ && mode == packing_mode_) return 0;
  pack_size_ = pack_size;
  frames_per_packet_ = frames;
  packing_mode_ = mode;
  acm_->SetOriginalPackSize(pack_size, frames, mode);
  return 0;
}

int32_t AudioPlayer::PlayoutTSNir(uint32_t& timestamp) { return acm_->PlayoutTimestamp(&timestamp) != 0 ? -1 : 0; }

}  // namespace KovraRTC
