#include "media/audio_engine/mixer/audio_conference_mixer_impl.h"

#include <algorithm>
#include <cstring>

#include "media/audio_common/audio_frame_operations.h"
#include "media/audio_engine/mixer/frame_mixing.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Ramp weights i / 79, rounded to four decimals.
struct RampTable {
  float v[80];
  RampTable() {
    for (int i = 0; i < 80; ++i) v[i] = static_cast<float>(static_cast<int>(i / 79.0 * 10000 + 0.5) / 10000.0);
  }
};
const RampTable& Ramp() {
  static const RampTable table;
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------

MixerParticipant::MixerParticipant(int32_t id) : id_(id) {
  frame_.samples_per_channel_ = 0;
  frame_.sample_rate_hz_ = 0;
}

int32_t MixerParticipant::GetAudioFrame(int32_t /*id*/, AudioFrame& frame) {
  const int wanted_rate = frame.sample_rate_hz_;
  frame.CopyFrom(frame_);
  if (wanted_rate <= 0 || frame_.sample_rate_hz_ <= 0 || wanted_rate == frame_.sample_rate_hz_ ||
      frame_.samples_per_channel_ == 0) {
    return 0;
  }
  const int channels = frame_.num_channels_;
  int written = -1;
  if (resampler_.InitializeIfNeeded(frame_.sample_rate_hz_, wanted_rate, channels) == 0) {
    written = resampler_.Resample(frame_.data_, static_cast<int>(frame_.SampleCount()), frame.data_,
                                  static_cast<int>(AudioFrame::kMaxDataSizeSamples));
  }
  if (written < 0) {
    frame.samples_per_channel_ = 0;
    return -1;
  }
  frame.samples_per_channel_ = written / channels;
  frame.sample_rate_hz_ = wanted_rate;
  frame.energy_ = 0xFFFFFFFF;
  return 0;
}

int MixerParticipant::NeededFrequency() const { return frame_.sample_rate_hz_; }

void MixerParticipant::SetFrame(const AudioFrame& frame) { frame_.CopyFrom(frame); }

// ---------------------------------------------------------------------------

AudioConferenceMixer* AudioConferenceMixer::Create(int id, Clock* clock) {
  auto* mixer = new AudioConferenceMixerImpl(id, clock);
  if (!mixer->Init()) {
    delete mixer;
    return nullptr;
  }
  return mixer;
}

AudioConferenceMixerImpl::AudioConferenceMixerImpl(int id, Clock* clock)
    : id_(id), scheduler_(10, clock) {
  std::memset(report_, 0, sizeof(report_));
}

AudioConferenceMixerImpl::~AudioConferenceMixerImpl() {
  MemoryPool<AudioFrame>::DeleteMemoryPool(pool_);
}

bool AudioConferenceMixerImpl::Init() {
  process_crit_.reset(CriticalSectionWrapper::CreateCriticalSection());
  list_crit_.reset(CriticalSectionWrapper::CreateCriticalSection());
  limiter_.reset(new MixerLimiter());
  if (MemoryPool<AudioFrame>::CreateMemoryPool(pool_, kFramePoolSize) != 0) return false;
  output_frequency_ = 16000;
  sample_size_ = 160;
  // Fixed digital gain 0 dB, peaks held 7 dB below full scale.
  if (limiter_->set_target_level_dbfs(7) != 0) return false;
  if (limiter_->set_compression_gain_db(0) != 0) return false;
  if (limiter_->enable_limiter(true) != 0) return false;
  if (limiter_->Enable(true) != 0) return false;
  return true;
}

int32_t AudioConferenceMixerImpl::ChangeUniqueId(const int32_t id) {
  id_ = id;
  return 0;
}

int32_t AudioConferenceMixerImpl::TimeUntilNextProcess() {
  int32_t time_until = 0;
  if (scheduler_.TimeToNextUpdate(time_until) != 0) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "failed in TimeToNextUpdate() call");
    return -1;
  }
  return time_until;
}

int AudioConferenceMixerImpl::OutputFrequency() const {
  CriticalSectionScoped cs(process_crit_.get());
  return output_frequency_;
}

size_t AudioConferenceMixerImpl::FreePoolFrames() const { return pool_->FreeCount(); }

void AudioConferenceMixerImpl::UpdateMixedCount() {
  CriticalSectionScoped cs(process_crit_.get());
  mixed_count_ = static_cast<int>(std::min<size_t>(participants_.size(), kMaximumAmountOfMixedParticipants) +
                                  anonymous_.size());
}

int AudioConferenceMixerImpl::GetLowestMixingFrequency() const {
  int highest = 8000;
  for (const auto* list : {&participants_, &anonymous_}) {
    for (const auto& p : *list) highest = std::max(highest, p->NeededFrequency());
  }
  if (min_mixing_freq_ != -1) highest = std::max(highest, min_mixing_freq_);
  if (highest == 12000) highest = 16000;
  if (highest == 24000) highest = 32000;
  return highest;
}

int32_t AudioConferenceMixerImpl::Process() {
  {
    CriticalSectionScoped cs(process_crit_.get());
    scheduler_.UpdateScheduler();
  }
  FrameList mix_list, ramp_out_list, anonymous_list;
  std::map<int32_t, MixerParticipant*> mixed_map;
  {
    CriticalSectionScoped cs(list_crit_.get());
    const int freq = GetLowestMixingFrequency();
    if (freq <= 0) return 0;
    if (freq != 8000 && freq != 16000 && freq != 32000 && freq != 48000) return -1;
    {
      CriticalSectionScoped pcs(process_crit_.get());
      if (output_frequency_ != freq) {
        output_frequency_ = freq;
        sample_size_ = static_cast<uint16_t>(freq / 100);
      }
    }
    UpdateToMix(mix_list, ramp_out_list, mixed_map);
    GetAdditionalAudio(anonymous_list);
    for (auto& p : participants_) p->mixed_ = mixed_map.count(p->id()) > 0;
  }

  AudioFrame* mixed = nullptr;
  if (pool_->PopMemory(mixed) == -1) {
    Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
    ClearFrameList(mix_list);
    ClearFrameList(ramp_out_list);
    ClearFrameList(anonymous_list);
    return -1;
  }

  int32_t result = 0;
  {
    CriticalSectionScoped cs(process_crit_.get());
    int channels = 1;
    for (const FrameList* list : {&mix_list, &ramp_out_list, &anonymous_list}) {
      for (const AudioFrame* f : *list) channels = std::max(channels, f->num_channels_);
    }
    mixed->UpdateFrame(-1, timestamp_, nullptr, 0, output_frequency_, AudioFrame::kNormalSpeech,
                       AudioFrame::kVadPassive, channels);
    timestamp_ += sample_size_;

    MixFromList(*mixed, mix_list);
    MixAnonomouslyFromList(*mixed, anonymous_list);
    MixAnonomouslyFromList(*mixed, ramp_out_list);

    if (mixed->samples_per_channel_ == 0) {
      mixed->samples_per_channel_ = sample_size_;
      std::fill(mixed->data_, mixed->data_ + mixed->SampleCount(), 0);
    } else {
      limiter_->set_sample_rate_hz(output_frequency_);
      if (!LimitMixedAudio(*mixed)) result = -1;
    }
    mixed_store_.CopyFrom(*mixed);
  }

  if (report_on_) {
    CriticalSectionScoped cs(list_crit_.get());
    UpdateVolumeReport(mix_list);
  }

  pool_->PushMemory(mixed);
  ClearFrameList(mix_list);
  ClearFrameList(ramp_out_list);
  ClearFrameList(anonymous_list);
  return result;
}

void AudioConferenceMixerImpl::UpdateToMix(FrameList& mix_list, FrameList& ramp_out_list,
                                           std::map<int32_t, MixerParticipant*>& mixed_map) {
  const size_t max_mixed = kMaximumAmountOfMixedParticipants;
  // Active frames with their participants (the map only holds ids).
  std::list<std::pair<AudioFrame*, MixerParticipant*>> active;
  std::list<std::pair<AudioFrame*, MixerParticipant*>> passive_mixed, passive_new;

  for (auto& owned : participants_) {
    MixerParticipant* p = owned.get();
    if (!p->fresh_) continue;
    p->fresh_ = false;
    const bool room = active.size() + passive_mixed.size() + passive_new.size() < max_mixed;
    AudioFrame* frame = nullptr;
    if (pool_->PopMemory(frame) == -1) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
      break;
    }
    frame->sample_rate_hz_ = output_frequency_;
    if (p->GetAudioFrame(id_, *frame) != 0) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "participant %d: frame conversion failed", p->id());
      pool_->PushMemory(frame);
      continue;
    }
    if (frame->vad_activity_ == AudioFrame::kVadUnknown) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "invalid VAD state from participant");
      frame->vad_activity_ = AudioFrame::kVadPassive;
    }
    const bool was_mixed = p->mixed_;
    if (frame->vad_activity_ == AudioFrame::kVadActive) {
      if (!was_mixed) RampIn(*frame);
      if (active.size() < max_mixed) {
        active.emplace_front(frame, p);
        mixed_map[p->id()] = p;
        continue;
      }
      const uint64_t energy = CalculateEnergy(*frame);
      auto lowest = active.end();
      uint64_t lowest_energy = energy;
      for (auto it = active.begin(); it != active.end(); ++it) {
        const uint64_t e = CalculateEnergy(*it->first);
        if (e < lowest_energy) {
          lowest_energy = e;
          lowest = it;
        }
      }
      if (lowest != active.end()) {
        AudioFrame* replaced = lowest->first;
        MixerParticipant* replaced_p = lowest->second;
        const bool replaced_was_mixed = replaced_p->mixed_;
        mixed_map.erase(replaced_p->id());
        active.erase(lowest);
        active.emplace_front(frame, p);
        mixed_map[p->id()] = p;
        if (replaced_was_mixed) {
          RampOut(*replaced);
          ramp_out_list.push_back(replaced);
        } else {
          pool_->PushMemory(replaced);
        }
      } else if (was_mixed) {
        RampOut(*frame);
        ramp_out_list.push_back(frame);
      } else {
        pool_->PushMemory(frame);
      }
    } else if (was_mixed) {
      passive_mixed.emplace_back(frame, p);
    } else if (room) {
      RampIn(*frame);
      passive_new.emplace_back(frame, p);
    } else {
      pool_->PushMemory(frame);
    }
  }

  for (auto* list : {&active, &passive_mixed, &passive_new}) {
    for (auto& entry : *list) {
      if (mix_list.size() < max_mixed) {
        mix_list.push_back(entry.first);
        mixed_map[entry.second->id()] = entry.second;
      } else {
        mixed_map.erase(entry.second->id());
        pool_->PushMemory(entry.first);
      }
    }
  }
}

void AudioConferenceMixerImpl::GetAdditionalAudio(FrameList& anonymous_list) {
  for (auto& p : anonymous_) {
    AudioFrame* frame = nullptr;
    if (pool_->PopMemory(frame) == -1) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
      return;
    }
    frame->sample_rate_hz_ = output_frequency_;
    if (p->GetAudioFrame(id_, *frame) != 0 || frame->samples_per_channel_ == 0) {
      pool_->PushMemory(frame);
      continue;
    }
    anonymous_list.push_back(frame);
  }
}

void AudioConferenceMixerImpl::MixFromList(AudioFrame& mixed, const FrameList& list) {
  if (list.empty()) return;
  if (mixed_count_ == 1) {
    // A lone speaker is passed through untouched.
    const uint32_t ts = mixed.timestamp_;
    const int32_t id = mixed.id_;
    mixed.CopyFrom(*list.front());
    mixed.timestamp_ = ts;
    mixed.id_ = id;
    return;
  }
  float max_noise = 0.0f, sum_noise = 0.0f;
  for (const AudioFrame* f : list) {
    max_noise = std::max(max_noise, f->noise_level_);
    sum_noise += f->noise_level_;
  }
  const float cap = std::min(sum_noise, std::max(1.1f * max_noise, 8.0f));
  // With no noise reported (cap 0) every frame weighs alike.
  auto weight = [cap](const AudioFrame* f) { return cap > 0.0f ? 1.0f - f->noise_level_ / cap : 1.0f; };
  float top = 0.0f;
  for (const AudioFrame* f : list) top = std::max(top, weight(f));
  top += 0.0001f;
  for (AudioFrame* f : list) MixFrames(mixed, *f, std::max(weight(f) / top, 0.01f));
}

void AudioConferenceMixerImpl::MixAnonomouslyFromList(AudioFrame& mixed, const FrameList& list) {
  if (list.empty()) return;
  if (mixed_count_ == 1) {
    const uint32_t ts = mixed.timestamp_;
    const int32_t id = mixed.id_;
    mixed.CopyFrom(*list.front());
    mixed.timestamp_ = ts;
    mixed.id_ = id;
    return;
  }
  for (AudioFrame* f : list) MixFrames(mixed, *f, 1.0f);
}

void AudioConferenceMixerImpl::MixFrames(AudioFrame& mixed, AudioFrame& frame, float gain) {
  if (frame.num_channels_ == 1 || frame.num_channels_ == 2) {
    const size_t n = frame.SampleCount();
    for (size_t i = 0; i < n; ++i) frame.data_[i] = static_cast<int16_t>(frame.data_[i] >> 1);
  }
  if (frame.num_channels_ < mixed.num_channels_) AudioFrameOperations::MonoToStereo(&frame);
  const size_t n = frame.SampleCount();
  for (size_t i = 0; i < n; ++i) frame.data_[i] = static_cast<int16_t>(frame.data_[i] * gain);
  MixFramesSum(mixed, frame, false);
}

bool AudioConferenceMixerImpl::LimitMixedAudio(AudioFrame& mixed) {
  const int cpu_power = kovra::profile::GetAudioEngineIntValue("cpuPower", 0);
  if (cpu_power != 0) {
    if (mixed_count_ >= 2) DoubleFrameWithSaturation(mixed);
    return true;
  }
  if (pstn_) {
    if (mixed_count_ == 1) {
      const size_t n = mixed.SampleCount();
      for (size_t i = 0; i < n; ++i) mixed.data_[i] = static_cast<int16_t>(mixed.data_[i] >> 1);
    }
    limiter_->set_compression_gain_db(6);
  } else if (mixed_count_ < 2) {
    return true;
  }
  limiter_->set_num_channels(mixed.num_channels_, mixed.num_channels_);
  const int error = limiter_->ProcessStream(&mixed);
  if (error != 0) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "Error from AudioProcessing: %d", error);
    return false;
  }
  DoubleFrameWithSaturation(mixed);
  return true;
}

void AudioConferenceMixerImpl::UpdateVolumeReport(const FrameList& mix_list) {
  report_count_ = 0;
  std::memset(report_, 0, sizeof(report_));
  for (auto& p : participants_) {
    AudioFrame* frame = nullptr;
    if (pool_->PopMemory(frame) == -1) break;
    frame->sample_rate_hz_ = 0;  // the stored frame as it is
    p->GetAudioFrame(id_, *frame);
    p->level_.ComputeLevel(*frame);
    pool_->PushMemory(frame);
    const int level = p->level_.Level();
    p->volume_ = ((10 - smooth_factor_) * p->volume_ + smooth_factor_ * level * 28) / 10;
    for (const AudioFrame* f : mix_list) {
      if (f->id_ == p->id() && f->vad_activity_ == AudioFrame::kVadActive &&
          report_count_ < kMaximumVolumeReportEntries) {
        report_[report_count_++] = {p->id(), p->volume_};
      }
    }
  }
  CriticalSectionScoped cs(process_crit_.get());
  mixed_level_.ComputeLevel(mixed_store_);
  total_volume_ = mixed_level_.Level() * 28;
}

void AudioConferenceMixerImpl::ClearFrameList(FrameList& list) {
  for (AudioFrame*& f : list) pool_->PushMemory(f);
  list.clear();
}

uint64_t AudioConferenceMixerImpl::CalculateEnergy(const AudioFrame& frame) {
  uint64_t energy = 0;
  const int n = std::min<int>(frame.samples_per_channel_, static_cast<int>(AudioFrame::kMaxDataSizeSamples));
  for (int i = 0; i < n; ++i) {
    const int64_t s = frame.data_[i] / 10;
    energy += static_cast<uint64_t>(s * s);
  }
  return energy;
}

void AudioConferenceMixerImpl::RampIn(AudioFrame& frame) {
  if (frame.samples_per_channel_ < 80) return;
  const RampTable& ramp = Ramp();
  for (int i = 0; i < 80; ++i) frame.data_[i] = static_cast<int16_t>(frame.data_[i] * ramp.v[i]);
}

void AudioConferenceMixerImpl::RampOut(AudioFrame& frame) {
  const RampTable& ramp = Ramp();
  const int n = std::min<int>(80, frame.samples_per_channel_);
  for (int i = 0; i < n; ++i) frame.data_[i] = static_cast<int16_t>(frame.data_[i] * ramp.v[79 - i]);
  for (int i = 80; i < frame.samples_per_channel_; ++i) frame.data_[i] = 0;
}

MixerParticipant* AudioConferenceMixerImpl::Find(ParticipantList& list, int32_t id) {
  for (auto& p : list) {
    if (p->id() == id) return p.get();
  }
  return nullptr;
}

std::unique_ptr<MixerParticipant> AudioConferenceMixerImpl::Take(ParticipantList& list, int32_t id) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->id() == id) {
      std::unique_ptr<MixerParticipant> p = std::move(*it);
      list.erase(it);
      return p;
    }
  }
  return nullptr;
}

int32_t AudioConferenceMixerImpl::UpdateParticipantList(int32_t participant_id, const AudioFrame& frame) {
  {
    CriticalSectionScoped cs(list_crit_.get());
    MixerParticipant* p = Find(participants_, participant_id);
    if (p == nullptr) p = Find(anonymous_, participant_id);
    if (p == nullptr) {
      participants_.emplace_back(new MixerParticipant(participant_id));
      p = participants_.back().get();
    }
    p->SetFrame(frame);
    p->fresh_ = true;
    UpdateMixedCount();
  }
  return 0;
}

int32_t AudioConferenceMixerImpl::ReduceParticipantList(int32_t participant_id) {
  CriticalSectionScoped cs(list_crit_.get());
  Take(participants_, participant_id);
  UpdateMixedCount();
  return 0;
}

int32_t AudioConferenceMixerImpl::SetMixabilityStatus(int32_t participant_id, bool mixable) {
  if (!mixable) SetAnonymousMixabilityStatus(participant_id, false);
  CriticalSectionScoped cs(list_crit_.get());
  const bool is_mixable = Find(participants_, participant_id) != nullptr;
  if (is_mixable == mixable) {
    Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixable is aready %s", is_mixable ? "ON" : "off");
    return -1;
  }
  if (mixable) {
    participants_.emplace_back(new MixerParticipant(participant_id));
    participants_.back()->mixed_ = false;
  } else if (!Take(participants_, participant_id)) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "failed to %s participant", "remove");
    return -1;
  }
  UpdateMixedCount();
  return 0;
}

int32_t AudioConferenceMixerImpl::MixabilityStatus(int32_t participant_id, bool& mixable) {
  CriticalSectionScoped cs(list_crit_.get());
  mixable = Find(participants_, participant_id) != nullptr;
  return 0;
}

int32_t AudioConferenceMixerImpl::SetAnonymousMixabilityStatus(int32_t participant_id, bool anonymous) {
  CriticalSectionScoped cs(list_crit_.get());
  if (Find(anonymous_, participant_id) != nullptr) {
    if (anonymous) return 0;
    std::unique_ptr<MixerParticipant> p = Take(anonymous_, participant_id);
    if (!p) {
      Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "unable to remove participant from anonymous list");
      return -1;
    }
    participants_.push_back(std::move(p));
    UpdateMixedCount();
    return 0;
  }
  if (!anonymous) return 0;
  std::unique_ptr<MixerParticipant> p = Take(participants_, participant_id);
  if (!p) {
    Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_,
               "participant must be registered before turning it into anonymous");
    return -1;
  }
  anonymous_.push_back(std::move(p));
  UpdateMixedCount();
  return 0;
}

int32_t AudioConferenceMixerImpl::AnonymousMixabilityStatus(int32_t participant_id, bool& anonymous) {
  CriticalSectionScoped cs(list_crit_.get());
  anonymous = Find(anonymous_, participant_id) != nullptr;
  return 0;
}

int32_t AudioConferenceMixerImpl::SetMinimumMixingFrequency(int freq) {
  if (freq == 12000) freq = 16000;
  if (freq == 24000) freq = 32000;
  if (freq == 8000 || freq == 16000 || freq == 32000 || freq == -1) {
    CriticalSectionScoped cs(list_crit_.get());
    min_mixing_freq_ = freq;
    return 0;
  }
  Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "SetMinimumMixingFrequency incorrect frequency: %i", freq);
  return -1;
}

int32_t AudioConferenceMixerImpl::ReturnCurrentMixedFrame(AudioFrame& frame) {
  CriticalSectionScoped cs(process_crit_.get());
  frame.CopyFrom(mixed_store_);
  return 0;
}

int32_t AudioConferenceMixerImpl::ReportActiveUserVolume(ParticipantVolume* pairs, int32_t& count,
                                                         int32_t& total_volume) {
  CriticalSectionScoped cs(list_crit_.get());
  total_volume = total_volume_;
  count = report_count_;
  if (pairs != nullptr) {
    for (int i = 0; i < report_count_; ++i) pairs[i] = report_[i];
  }
  return 0;
}

int32_t AudioConferenceMixerImpl::SetVolumeReportOnOff(bool enable) {
  report_on_ = enable;
  return 0;
}

int32_t AudioConferenceMixerImpl::SetVolumeSmoothFactor(int factor) {
  smooth_factor_ = factor;
  return 0;
}

int32_t AudioConferenceMixerImpl::SetReceivePSTNFlag(bool enable) {
  pstn_ = enable;
  return 0;
}

}  // namespace KovraRTC
