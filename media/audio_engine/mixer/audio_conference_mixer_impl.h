#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "media/audio_common/audio_frame.h"
#include "media/audio_common/level_indicator.h"
#include "media/audio_engine/mixer/audio_conference_mixer.h"
#include "media/audio_engine/mixer/memory_pool.h"
#include "media/audio_engine/mixer/mixer_limiter.h"
#include "media/audio_engine/mixer/time_scheduler.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {

// One remote user as the mixer sees it.
class MixerParticipant {
 public:
  explicit MixerParticipant(int32_t id);

  int32_t id() const { return id_; }
  // Copies the stored frame (format, flags, noise level and samples). When
  // the given frame asks for another positive sample rate, the samples are
  // converted to it so that every mixed frame has the mix's length; -1 (frame
  // emptied) when that conversion fails. 0.
  int32_t GetAudioFrame(int32_t id, AudioFrame& frame);
  // The stored frame's sample rate (0 before the first frame).
  int NeededFrequency() const;
  void SetFrame(const AudioFrame& frame);

  bool fresh_ = false;
  bool mixed_ = false;
  int32_t volume_ = 0;
  AudioLevel level_;

 private:
  int32_t id_;
  AudioFrame frame_;
  PushResampler resampler_;
};

class AudioConferenceMixerImpl : public AudioConferenceMixer {
 public:
  AudioConferenceMixerImpl(int id, Clock* clock);
  ~AudioConferenceMixerImpl() override;

  bool Init();

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t SetMixabilityStatus(int32_t participant_id, bool mixable) override;
  int32_t MixabilityStatus(int32_t participant_id, bool& mixable) override;
  int32_t SetAnonymousMixabilityStatus(int32_t participant_id, bool anonymous) override;
  int32_t AnonymousMixabilityStatus(int32_t participant_id, bool& anonymous) override;
  int32_t SetMinimumMixingFrequency(int freq) override;
  int32_t ReturnCurrentMixedFrame(AudioFrame& frame) override;
  int32_t UpdateParticipantList(int32_t participant_id, const AudioFrame& frame) override;
  int32_t ReduceParticipantList(int32_t participant_id) override;
  int32_t ReportActiveUserVolume(ParticipantVolume* pairs, int32_t& count,
                                 int32_t& total_volume) override;
  int32_t SetVolumeReportOnOff(bool enable) override;
  int32_t SetVolumeSmoothFactor(int factor) override;
  int32_t SetReceivePSTNFlag(bool enable) override;

  // Σ (sample / 10)² over one channel's worth of samples, in 64 bits (a
  // near-full-scale 48 kHz frame overflows 32).
  static uint64_t CalculateEnergy(const AudioFrame& frame);
  static void RampIn(AudioFrame& frame);
  static void RampOut(AudioFrame& frame);

  // For tests: output frequency and the pool's free frames.
  int OutputFrequency() const;
  size_t FreePoolFrames() const;

 private:
  using ParticipantList = std::list<std::unique_ptr<MixerParticipant>>;
  using FrameList = std::list<AudioFrame*>;

  void UpdateMixedCount();  // takes the process lock
  int GetLowestMixingFrequency() const;
  void UpdateToMix(FrameList& mix_list, FrameList& ramp_out_list,
                   std::map<int32_t, MixerParticipant*>& mixed_map);
  void GetAdditionalAudio(FrameList& anonymous_list);
  void MixFromList(AudioFrame& mixed, const FrameList& list);
  void MixAnonomouslyFromList(AudioFrame& mixed, const FrameList& list);
  void MixFrames(AudioFrame& mixed, AudioFrame& frame, float gain);
  bool LimitMixedAudio(AudioFrame& mixed);
  void UpdateVolumeReport(const FrameList& mix_list);
  void ClearFrameList(FrameList& list);
  MixerParticipant* Find(ParticipantList& list, int32_t id);
  std::unique_ptr<MixerParticipant> Take(ParticipantList& list, int32_t id);

  std::unique_ptr<CriticalSectionWrapper> process_crit_;
  std::unique_ptr<CriticalSectionWrapper> list_crit_;
  int32_t id_;
  int min_mixing_freq_ = -1;
  int output_frequency_ = 16000;
  uint16_t sample_size_ = 160;
  MemoryPool<AudioFrame>* pool_ = nullptr;
  ParticipantList participants_;
  ParticipantList anonymous_;
  uint32_t timestamp_ = 0;
  int mixed_count_ = 0;
  TimeScheduler scheduler_;
  std::unique_ptr<MixerLimiter> limiter_;
  AudioFrame mixed_store_;
  ParticipantVolume report_[kMaximumVolumeReportEntries];
  int32_t report_count_ = 0;
  int32_t total_volume_ = 0;
  std::atomic<bool> report_on_{false};
  std::atomic<int> smooth_factor_{3};
  std::atomic<bool> pstn_{false};
  AudioLevel mixed_level_;
};

}  // namespace KovraRTC
