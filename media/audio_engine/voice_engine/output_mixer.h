// The receive end of the voice engine: one player per remote user, fed by
// the receive path with coded frames, pulled every 10 ms by the device's
// render thread, mixed (conference or binaural), handed to the far-end file
// mixer, the raw-audio observer and the echo reference, and converted to the
// device's format.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/audio_common/audio_frame.h"
#include "media/audio_common/level_indicator.h"
#include "media/audio_engine/mixer/audio_conference_mixer.h"
#include "media/audio_engine/mixer/farend_audio_file_player.h"
#include "media/audio_engine/voice_engine/audio_player.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_engine/voice_engine/statistics.h"
#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {

class AudioProcessing;
class RawAudioHandler;
class UniversalGainProcessor;

enum AudioMixMode { kAudioMixConference = 0, kAudioMixBinaural = 2 };

class OutputMixer {
 public:
  // Live players at most: each owns a jitter buffer and decoders, so a
  // stream of new user ids must not grow memory without bound.
  static constexpr size_t kMaxLivePlayers = 32;
  // Distinct refused user ids that get a warning of their own.
  static constexpr size_t kMaxWarnedUsers = 1024;

  // clock: payload and pull times and expiry (none: the real-time clock).
  static int32_t Create(OutputMixer*& mixer, uint32_t instance_id, Clock* clock = nullptr);
  static void Destroy(OutputMixer*& mixer);
  ~OutputMixer();

  void SetEngineInformation(Statistics& engine_statistics) { engine_statistics_ = &engine_statistics; }
  void SetAudioProcessingModule(AudioProcessing* apm) { apm_ = apm; }
  void set_neteq_statistics(ChENetEQ* statistics) { neteq_statistics_ = statistics; }
  int EnableStereoPlayout(bool enable);

  // A payload of user user_id (never 0). A new user beyond the live-player
  // cap is refused with -1 (counted; one warning per user).
  int32_t PushPayload(uint32_t user_id, const uint8_t* payload, uint16_t length, int payload_type,
                      uint32_t timestamp, uint16_t sequence_number, uint8_t background_noise);
  // Writes samples_wanted samples per channel of channels channels at
  // samples_per_second into destination (16-bit). 0 or -1.
  int32_t PullMixedData(uint32_t samples_wanted, uint8_t bytes_per_sample, uint8_t channels,
                        uint32_t samples_per_second, void* destination, uint32_t& samples_out);

  int SetMaximumPlayoutDelay(int delay_ms);
  int SetMinimumPlayoutDelay(int delay_ms);
  int SetMaximumPlayoutDelay(uint32_t user_id, int delay_ms);
  int SetMinimumPlayoutDelay(uint32_t user_id, int delay_ms);
  int SetAudioRouting(int routing);
  int SetDtxMode(DtxModes mode);
  int SetExternalJitterInfo(uint32_t user_id, int value, bool flag);
  int SetInitialPlayoutDelay(uint32_t user_id, int delay_ms);
  int SetOriginalPackSize(uint32_t user_id, int pack_size, int frames, int mode);
  int GetPlayoutTimestampNir(uint32_t user_id, uint32_t& timestamp);
  int GetJitterBufferDelayMs(uint32_t user_id, int& delay_ms);
  int GetLastReceivedTimestamp(uint32_t user_id, uint32_t& timestamp);
  int GetLastReceivedTimeMs(uint32_t user_id, uint64_t& time_ms);
  int GetNTP(uint32_t user_id, uint32_t& seconds, uint32_t& fractions);
  int SetBweEnable(bool enable);
  int SetRecapFunctionEnable(int value);
  int StartRecapPlaying();
  int StopRecapPlaying();
  int SetVolumeReportEnable(int value, int smooth_factor);
  int SetPlayoutSignalMultiplier(int percent);
  int SetFarendRawDataFormat(int sample_rate, int channels, int mode);
  int SetFarendRawDataInterval(int samples);
  int APMAnalyzeReverseStream();

  // Far-end file playback, mixed into every pull.
  FarendAudioFilePlayer& farend_file() { return *farend_file_; }

  // The mixed frame of the last pull (call recording reads it).
  void GetFarendRecordFrame(AudioFrame& frame);
  float PlayoutGain();
  int8_t OutputLevel() const { return output_level_.Level(); }

  // For tests and statistics.
  size_t NumPlayers();
  bool HasPlayer(uint32_t user_id);
  int16_t PlayerPosition(uint32_t user_id);
  uint64_t RefusedPayloads() const { return refused_payloads_; }

 private:
  OutputMixer(uint32_t instance_id, Clock* clock);
  int32_t TraceId() const { return static_cast<int32_t>(instance_id_ * 65536 + 99); }
  AudioPlayer* FindPlayer(uint32_t user_id);
  AudioPlayer* CreatePlayer(uint32_t user_id);
  int MixingFrequency();
  void MixConference(int freq, int64_t render_time);
  void MixBinaural(int freq, int64_t render_time, AudioFrame& left, AudioFrame& right);
  void UpdatePositions();
  void OfferUserFrame(uint32_t user_id, AudioFrame& frame, int64_t render_time);
  // false: the raw format cannot be served (the pull ends).
  bool RawMixedAudio();
  void RecapReport();
  void VolumeReport();
  int32_t ConvertOutput(uint8_t channels, uint32_t samples_per_second, void* destination, uint32_t capacity,
                        uint32_t& samples_out);

  const uint32_t instance_id_;
  Clock* clock_;
  Statistics* engine_statistics_ = nullptr;
  AudioProcessing* apm_ = nullptr;
  ChENetEQ* neteq_statistics_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<AudioConferenceMixer> conference_;
  AudioFrame mixed_;
  AudioFrame scratch_;
  AudioFrame farend_record_;
  // The two sides of the binaural image.
  AudioFrame binaural_left_;
  AudioFrame binaural_right_;
  PushResampler output_resampler_;
  PushResampler reference_resampler_;
  std::map<uint32_t, std::unique_ptr<AudioPlayer>> players_;
  AudioLevel output_level_;
  AudioMixMode mix_mode_ = kAudioMixConference;
  int32_t binaural_counter_ = 0;
  bool recap_enabled_ = false;
  int recap_period_ = 24;
  int recap_counter_ = 0;
  uint8_t recap_player_[512];
  uint8_t recap_combined_[512];
  int recap_length_ = 0;
  bool volume_enabled_ = false;
  int volume_period_ = 10;
  int volume_counter_ = 0;
  ParticipantVolume volume_report_[AudioConferenceMixer::kMaximumVolumeReportEntries];
  int32_t volume_count_ = 0;
  int32_t total_volume_ = 0;
  int max_playout_delay_ = 0;
  int min_playout_delay_ = 0;
  int audio_routing_ = 1;
  DtxModes dtx_mode_ = kDtxModeNormal;
  std::unique_ptr<UniversalGainProcessor> gain_;
  std::unique_ptr<RawAudioHandler> raw_handler_;
  std::unique_ptr<FarendAudioFilePlayer> farend_file_;
  uint64_t refused_payloads_ = 0;
  std::set<uint32_t> warned_users_;
};

}  // namespace KovraRTC
