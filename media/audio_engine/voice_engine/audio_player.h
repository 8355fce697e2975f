// One remote user's playout: its own audio coding module (jitter buffer and
// decoders), the noise level its sender reported, receive timing and the
// 2 s statistics window. Owned and driven by the output mixer, under the
// mixer's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/audio_common/audio_frame.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_engine/voice_engine/statistics.h"
#include "media/base/system/clock.h"

namespace kovra {
namespace media {
class IAudioFileSink;
}  // namespace media
}  // namespace kovra

namespace KovraRTC {

class AudioPlayer {
 public:
  // A player that got no payload for longer than this is removed.
  static constexpr int64_t kExpireMs = 15000;
  // Pulls per statistics window (2 s).
  static constexpr int kStatisticsWindowPulls = 200;

  // clock: receive and pull times (not owned).
  AudioPlayer(int32_t user_id, Clock* clock);
  ~AudioPlayer();

  // false when the coding module could not be created.
  bool Ok() const { return acm_ != nullptr; }

  int32_t PushPayload(const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                      uint16_t sequence_number);
  int32_t PullFrame(AudioFrame& frame);
  bool Expire() const;

  // The receive codec's payload type and rate; -1 when none is set.
  int32_t GetReceiveCodec(CodecInst* codec) const;
  float GetBackgroundNoise() const;
  void SetBackgroundNoise(uint8_t noise) { background_noise_ = noise; }
  int PullRecapState(uint8_t* out);
  void SetRecapFunctionEnable(bool enable);
  void StartRecapPlaying();
  void StopRecapPlaying();
  void SetBweEnable(bool enable);
  void SetJitterStatistics(ChENetEQ* receiver) { neteq_statistics_ = receiver; }
  void SetEngineInformation(Statistics* engine_statistics) { engine_statistics_ = engine_statistics; }
  int SetMaximumPlayoutDelay(int ms);
  int SetMinimumPlayoutDelay(int ms);
  int SetAudioRouting(int routing);
  int SetExternalJitterInfo(int value, bool flag);
  int SetInitialPlayoutDelay(int ms);
  void SetDtxMode(DtxModes mode);
  int SetOriginalPackSize(int pack_size, int frames, int mode);
  int32_t PlayoutTSNir(uint32_t& timestamp);
  int GetJitterBufferDelayMs() const { return average_delay_ms_; }
  uint32_t GetLastReceivedTimestamp() const { return last_received_timestamp_; }
  uint64_t GetLastReceivedTimeMs() const { return static_cast<uint64_t>(last_payload_ms_); }
  // No sender clock travels with the audio: both 0.
  void GetNTP(uint32_t& seconds, uint32_t& fractions) const {
    seconds = ntp_seconds_;
    fractions = ntp_fractions_;
  }

  int32_t user_id() const { return user_id_; }
  int16_t position_ = -1;
  uint16_t presence_count_ = 0;

 private:
  int InitDecoder(int payload_type);
  void StatisticsStep(int playout_frequency);

  const int32_t user_id_;
  Clock* clock_;
  std::unique_ptr<AudioCodingModule> acm_;
  // The application's sink for this user's decoded audio, or none.
  kovra::media::IAudioFileSink* file_sink_ = nullptr;
  bool payload_seen_ = false;
  uint64_t window_max_delay_ = 0;
  int32_t delay_count_ = 0;
  // The jitter buffer's largest delay is counted in samples of whatever
  // timestamps arrived: a window of them can exceed 32 bits.
  int64_t delay_sum_ = 0;
  int pull_count_ = 0;
  uint8_t background_noise_ = 0;
  int64_t last_payload_ms_ = 0;
  int64_t last_pull_ms_ = 0;
  ChENetEQ* neteq_statistics_ = nullptr;
  Statistics* engine_statistics_ = nullptr;
  int pack_size_ = 0, frames_per_packet_ = 1, packing_mode_ = 0;
  int average_delay_ms_ = 0;
  int last_playout_frequency_ = 0;
  uint32_t last_received_timestamp_ = 0;
  uint32_t ntp_seconds_ = 0, ntp_fractions_ = 0;
  ChENetEQ::JitterStatistics record_;
};

}  // namespace KovraRTC
