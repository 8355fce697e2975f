#include "media/audio_engine/voice_engine/output_mixer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/audio_common/audio_frame_operations.h"
#include "media/audio_engine/mixer/frame_mixing.h"
#include "media/audio_engine/raw_audio/raw_audio_handler.h"
#include "media/audio_file/simple_resampler.h"
#include "media/audio_processing/additions/universal_gain_processor.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/audio_processing.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Binaural: the other side hears a user at a tenth.
void ScaleByTenth(AudioFrame& frame) {
  if (frame.num_channels_ != 1 && frame.num_channels_ != 2) return;
  const size_t n = frame.SampleCount();
  for (size_t i = 0; i < n; ++i) frame.data_[i] = static_cast<int16_t>(frame.data_[i] * 0.1f);
}

int ReportPeriod(int value) { return (value > -10 && value < 10) ? 1 : value / 10; }

}  // namespace

int32_t OutputMixer::Create(OutputMixer*& mixer, uint32_t instance_id, Clock* clock) {
  Trace::Add(kTraceMemory, kTraceVoice, static_cast<int32_t>(instance_id), "OutputMixer::Create(instanceId=%d)",
             instance_id);
  mixer = new OutputMixer(instance_id, clock);
  if (!mixer->conference_) {
    delete mixer;
    mixer = nullptr;
    return -1;
  }
  return 0;
}

void OutputMixer::Destroy(OutputMixer*& mixer) {
  delete mixer;
  mixer = nullptr;
}

OutputMixer::OutputMixer(uint32_t instance_id, Clock* clock)
    : instance_id_(instance_id),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      conference_(AudioConferenceMixer::Create(static_cast<int>(instance_id), clock_)) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "OutputMixer::OutputMixer() - ctor");
  if (conference_) conference_->SetVolumeReportOnOff(false);
  std::memset(recap_player_, 0, sizeof(recap_player_));
  std::memset(recap_combined_, 0, sizeof(recap_combined_));
  std::memset(volume_report_, 0, sizeof(volume_report_));
  farend_file_.reset(new FarendAudioFilePlayer(static_cast<int>(instance_id), lock_.get(), nullptr));
}

OutputMixer::~OutputMixer() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "OutputMixer::~OutputMixer() - dtor");
  CriticalSectionScoped cs(lock_.get());
  players_.clear();
  farend_file_.reset();
}

int OutputMixer::EnableStereoPlayout(bool enable) {
  CriticalSectionScoped cs(lock_.get());
  mix_mode_ = enable ? kAudioMixBinaural : kAudioMixConference;
  return 0;
}

AudioPlayer* OutputMixer::FindPlayer(uint32_t user_id) {
  auto it = players_.find(user_id);
  return it == players_.end() ? nullptr : it->second.get();
}

size_t OutputMixer::NumPlayers() {
  CriticalSectionScoped cs(lock_.get());
  return players_.size();
}

bool OutputMixer::HasPlayer(uint32_t user_id) {
  CriticalSectionScoped cs(lock_.get());
  return FindPlayer(user_id) != nullptr;
}

int16_t OutputMixer::PlayerPosition(uint32_t user_id) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  return p ? p->position_ : -1;
}

AudioPlayer* OutputMixer::CreatePlayer(uint32_t user_id) {
  std::unique_ptr<AudioPlayer> player(new AudioPlayer(static_cast<int32_t>(user_id), clock_));
  if (!player->Ok()) return nullptr;
  player->SetMaximumPlayoutDelay(max_playout_delay_);
  player->SetMinimumPlayoutDelay(min_playout_delay_);
  player->SetAudioRouting(audio_routing_);
  player->SetDtxMode(dtx_mode_);
  player->SetRecapFunctionEnable(recap_enabled_);
  if (neteq_statistics_) player->SetJitterStatistics(neteq_statistics_);
  player->SetEngineInformation(engine_statistics_);
  const size_t n = players_.size();
  if (n == 1) {
    players_.begin()->second->position_ = 1;
    player->position_ = 2;
  } else if (n == 0 || n == 2) {
    player->position_ = 0;
  } else {
    player->position_ = static_cast<int16_t>(n % 3);
  }
  AudioPlayer* raw = player.get();
  players_[user_id] = std::move(player);
  return raw;
}

int32_t OutputMixer::PushPayload(uint32_t user_id, const uint8_t* payload, uint16_t length, int payload_type,
                                 uint32_t timestamp, uint16_t sequence_number, uint8_t background_noise) {
  CriticalSectionScoped cs(lock_.get());
  if (user_id == 0 || payload == nullptr || length == 0) {
    ++refused_payloads_;
    return -1;
  }
  AudioPlayer* player = FindPlayer(user_id);
  if (player != nullptr && player->Expire()) {
    // A user back after expiry starts afresh: new decoder state, settings
    // applied again.
    conference_->ReduceParticipantList(static_cast<int32_t>(user_id));
    players_.erase(user_id);
    player = nullptr;
  }
  if (player == nullptr) {
    // Expired players still count until a pull removes them; make room
    // from those first.
    if (players_.size() >= kMaxLivePlayers) {
      for (auto it = players_.begin(); it != players_.end();) {
        if (it->second->Expire()) {
          conference_->ReduceParticipantList(static_cast<int32_t>(it->first));
          it = players_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (players_.size() >= kMaxLivePlayers) {
      ++refused_payloads_;
      if (warned_users_.size() < kMaxWarnedUsers && warned_users_.insert(user_id).second) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "OutputMixer::PushPayload() no player for uid %u: %u players already live", user_id,
                   static_cast<unsigned>(players_.size()));
      }
      return -1;
    }
    player = CreatePlayer(user_id);
    if (player == nullptr) {
      ++refused_payloads_;
      return -1;
    }
  }
  player->SetBackgroundNoise(background_noise);
  return player->PushPayload(payload, length, payload_type, timestamp, sequence_number);
}

int OutputMixer::MixingFrequency() {
  int freq = 0;
  for (auto& entry : players_) {
    CodecInst codec;
    if (entry.second->GetReceiveCodec(&codec) == 0 && codec.plfreq > freq) freq = codec.plfreq;
  }
  return freq > 0 ? freq : 32000;
}

void OutputMixer::OfferUserFrame(uint32_t user_id, AudioFrame& frame, int64_t render_time) {
  kovra::media::IAudioFrameObserver* observer = kovra::media::ExternalAudioFrameObserver;
  if (observer == nullptr) return;
  kovra::media::IAudioFrameObserver::AudioFrame view;
  view.frameType = 0;
  view.samplesPerChannel = frame.samples_per_channel_;
  view.sampleBytes = 2;
  view.channelCount = frame.num_channels_;
  view.sampleRate = frame.sample_rate_hz_;
  view.data = frame.data_;
  view.renderTime = render_time;
  observer->onUserPlaybackFrame(user_id, view);
}

void OutputMixer::MixConference(int freq, int64_t render_time) {
  for (auto it = players_.begin(); it != players_.end();) {
    AudioPlayer* player = it->second.get();
    const uint32_t uid = it->first;
    if (player->Expire()) {
      conference_->ReduceParticipantList(static_cast<int32_t>(uid));
      it = players_.erase(it);
      continue;
    }
    scratch_.sample_rate_hz_ = freq;
    scratch_.id_ = static_cast<int32_t>(uid);
    player->PullFrame(scratch_);
    scratch_.id_ = static_cast<int32_t>(uid);
    scratch_.noise_level_ = player->GetBackgroundNoise();
    OfferUserFrame(uid, scratch_, render_time);
    conference_->UpdateParticipantList(static_cast<int32_t>(uid), scratch_);
    ++it;
  }
  conference_->Process();
  conference_->ReturnCurrentMixedFrame(mixed_);
  output_level_.ComputeLevel(mixed_);
}

void OutputMixer::MixBinaural(int freq, int64_t render_time, AudioFrame& left, AudioFrame& right) {
  for (AudioFrame* f : {&left, &right}) {
    f->Reset();
    f->UpdateFrame(-1, 0, nullptr, 0, freq, AudioFrame::kUndefined, AudioFrame::kVadUnknown, 1);
  }
  for (auto it = players_.begin(); it != players_.end();) {
    AudioPlayer* player = it->second.get();
    const uint32_t uid = it->first;
    if (player->Expire()) {
      // The conference mixer must forget the user too, or its list only grows.
      conference_->ReduceParticipantList(static_cast<int32_t>(uid));
      it = players_.erase(it);
      continue;
    }
    scratch_.sample_rate_hz_ = freq;
    scratch_.id_ = static_cast<int32_t>(uid);
    player->PullFrame(scratch_);
    OfferUserFrame(uid, scratch_, render_time);
    if (player->position_ == 2) {
      MixFramesSum(right, scratch_, true);
      ScaleByTenth(scratch_);
      MixFramesSum(left, scratch_, true);
    } else if (player->position_ == 1) {
      MixFramesSum(left, scratch_, true);
      ScaleByTenth(scratch_);
      MixFramesSum(right, scratch_, true);
    } else {
      MixFramesSum(left, scratch_, true);
      MixFramesSum(right, scratch_, true);
    }
    ++it;
  }
  mixed_.CopyFrom(left);
  MixFramesSum(mixed_, right, false);
}

void OutputMixer::UpdatePositions() {
  for (auto& entry : players_) ++entry.second->presence_count_;
  ++binaural_counter_;
  const size_t n = players_.size();
  if (n == 1) {
    players_.begin()->second->position_ = 0;
  } else if (n == 2) {
    players_.begin()->second->position_ = 1;
    std::next(players_.begin())->second->position_ = 2;
  } else if (n >= 3 && binaural_counter_ >= 1000) {
    std::vector<AudioPlayer*> ranked;
    for (auto& entry : players_) ranked.push_back(entry.second.get());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const AudioPlayer* a, const AudioPlayer* b) { return a->presence_count_ > b->presence_count_; });
    AudioPlayer* first = ranked[0];
    AudioPlayer* second = ranked[1];
    AudioPlayer* third = ranked[2];
    const int16_t p1 = first->position_, p2 = second->position_, p3 = third->position_;
    if (p1 == p2 && p2 == p3) {
      const int16_t others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
      const int16_t k = (p1 >= 0 && p1 <= 2) ? p1 : 0;
      second->position_ = others[k][0];
      third->position_ = others[k][1];
    } else if (p2 == p1) {
      second->position_ = static_cast<int16_t>(3 - p1 - p3);
    } else if (p3 == p1 || p3 == p2) {
      third->position_ = static_cast<int16_t>(3 - p1 - p2);
    }
    for (auto& entry : players_) entry.second->presence_count_ = 0;
  }
  if (binaural_counter_ >= 1000) binaural_counter_ = 0;
}

void OutputMixer::RecapReport() {
  if (!recap_enabled_) return;
  if (recap_counter_ != recap_period_) {
    ++recap_counter_;
    return;
  }
  std::memset(recap_combined_, 1, sizeof(recap_combined_));
  for (auto& entry : players_) {
    if (entry.second->Expire()) continue;
    const int got = entry.second->PullRecapState(recap_player_);
    const unsigned n = std::min<unsigned>(static_cast<unsigned>(got), 512u);
    for (unsigned i = 0; i < n; ++i) {
      if (recap_player_[i] == 0) recap_combined_[i] = 0;
    }
    recap_length_ = static_cast<int>(n);
  }
  if (neteq_statistics_) neteq_statistics_->GetRecapStatistics(recap_combined_, recap_length_);
  recap_counter_ = 0;
}

void OutputMixer::VolumeReport() {
  if (!volume_enabled_) return;
  if (volume_counter_ != volume_period_) {
    ++volume_counter_;
    return;
  }
  conference_->ReportActiveUserVolume(volume_report_, volume_count_, total_volume_);
  if (volume_count_ > 0 && neteq_statistics_) {
    int pairs[2 * AudioConferenceMixer::kMaximumVolumeReportEntries];
    for (int i = 0; i < volume_count_; ++i) {
      pairs[2 * i] = volume_report_[i].participant_id;
      pairs[2 * i + 1] = volume_report_[i].volume;
    }
    neteq_statistics_->GetSpeakersReport(pairs, volume_count_, total_volume_);
    Trace::Add(kTraceDebugInfo, kTraceVoice, TraceId(), "Reporting far end speaker total volume : %d",
               total_volume_);
  }
  volume_counter_ = 0;
}

bool OutputMixer::RawMixedAudio() {
  if (!raw_handler_) raw_handler_.reset(new RawAudioHandler());
  if (!raw_handler_->CheckRawAudioDataFormat(mixed_)) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "The required raw format is not supported, required samples = %d",
               raw_handler_->samples_per_call);
    return false;
  }
  kovra::media::IAudioFrameObserver::AudioFrame view;
  view.frameType = 0;
  view.sampleBytes = 2;
  switch (raw_handler_->mode) {
    case 0:
      raw_handler_->ProcessRawAudioDataRead(view, mixed_, false);
      break;
    case 1:
      raw_handler_->ProcessRawAudioDataWrite(view, mixed_, false);
      break;
    default:
      raw_handler_->ProcessRawAudioDataReadWrite(view, mixed_, false);
      break;
  }
  return true;
}

int OutputMixer::APMAnalyzeReverseStream() {
  if (!gain_) gain_.reset(new UniversalGainProcessor(1.0f));
  gain_->ProcessAudioFrame(&mixed_);
  if (apm_ == nullptr) return 0;
  bool aec = apm_->echo_cancellation() && apm_->echo_cancellation()->is_enabled();
  bool aecm = apm_->echo_control_mobile() && apm_->echo_control_mobile()->is_enabled();
  bool intelligibility = apm_->GetIntelligibilityStatus();
  if (kovra::profile::GetAudioEngineBooleanValue("soloMode", false) ||
      kovra::profile::GetAudioEngineBooleanValue("audienceMode", false)) {
    aec = aecm = intelligibility = false;
  }
  if (aec || aecm || intelligibility) {
    if (apm_->sample_rate_hz() == mixed_.sample_rate_hz_) {
      apm_->AnalyzeReverseStream(&mixed_);
    } else {
      AudioFrame reference;
      const int n = Simple_Resampler::ProcessResample(
          mixed_.data_, mixed_.samples_per_channel_, static_cast<int8_t>(mixed_.num_channels_), mixed_.sample_rate_hz_,
          reference.data_, static_cast<int>(AudioFrame::kMaxDataSizeSamples), static_cast<int8_t>(mixed_.num_channels_),
          apm_->sample_rate_hz(), reference_resampler_);
      if (n > 0) {
        reference.id_ = mixed_.id_;
        reference.timestamp_ = mixed_.timestamp_;
        reference.num_channels_ = mixed_.num_channels_;
        reference.speech_type_ = mixed_.speech_type_;
        reference.vad_activity_ = mixed_.vad_activity_;
        reference.sample_rate_hz_ = apm_->sample_rate_hz();
        reference.samples_per_channel_ = n;
        apm_->AnalyzeReverseStream(&reference);
      }
    }
  }
  apm_->ScaleReverseStream(&mixed_);
  apm_->PerformFarendVolumeCalculation(&mixed_);
  return 0;
}

int32_t OutputMixer::ConvertOutput(uint8_t channels, uint32_t samples_per_second, void* destination,
                                   uint32_t capacity, uint32_t& samples_out) {
  const int n = Simple_Resampler::ProcessResample(
      mixed_.data_, mixed_.samples_per_channel_, static_cast<int8_t>(mixed_.num_channels_), mixed_.sample_rate_hz_,
      static_cast<int16_t*>(destination), static_cast<int>(capacity), static_cast<int8_t>(channels),
      static_cast<int>(samples_per_second), output_resampler_);
  if (n < 0) return -1;
  samples_out = static_cast<uint32_t>(n);
  return 0;
}

int32_t OutputMixer::PullMixedData(uint32_t samples_wanted, uint8_t bytes_per_sample, uint8_t channels,
                                   uint32_t samples_per_second, void* destination, uint32_t& samples_out) {
  CriticalSectionScoped cs(lock_.get());
  samples_out = samples_wanted;
  // The device buffer passes the bytes of one sample frame (2 x channels);
  // other callers pass the bytes of one sample. Both mean 16-bit samples.
  if (destination == nullptr || channels < 1 || channels > 2 ||
      (bytes_per_sample != 2 && bytes_per_sample != 2 * channels))
    return -1;
  const uint32_t capacity = samples_wanted * channels;
  const bool observer = kovra::media::ExternalAudioFrameObserver != nullptr;
  const int64_t render_time = observer ? clock_->TimeInMilliseconds() : 0;

  if (players_.empty()) {
    if (apm_) apm_->set_apm_call_count(0);
    const int rate = apm_ ? apm_->sample_rate_hz() : 16000;
    const int ch = kovra::profile::GetAudioEngineBooleanValue("stereoAudioCodec", false) ? 2 : 1;
    mixed_.UpdateFrame(-1, 0, nullptr, rate / 100, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadPassive, ch);
    const bool file_mixed = farend_file_->MixAudioFileOnFarend(mixed_, kFileReplace);
    farend_record_.CopyFrom(mixed_);
    if (observer) {
      if (!RawMixedAudio()) return 0;
      return ConvertOutput(channels, samples_per_second, destination, capacity, samples_out);
    }
    if (!file_mixed) {
      std::memset(destination, 0, sizeof(int16_t) * samples_wanted * channels);
      return 0;
    }
    return ConvertOutput(channels, samples_per_second, destination, capacity, samples_out);
  }

  const int freq = MixingFrequency();
  conference_->SetReceivePSTNFlag(freq == 8000);
  AudioFrame* left = &binaural_left_;
  AudioFrame* right = &binaural_right_;
  if (mix_mode_ == kAudioMixBinaural) {
    MixBinaural(freq, render_time, *left, *right);
  } else {
    MixConference(freq, render_time);
  }
  RecapReport();
  VolumeReport();
  farend_file_->MixAudioFileOnFarend(mixed_, kFileMix);
  farend_record_.CopyFrom(mixed_);
  if (observer && !RawMixedAudio()) return 0;
  APMAnalyzeReverseStream();
  if (mix_mode_ == kAudioMixBinaural) {
    const int n = left->samples_per_channel_;
    mixed_.num_channels_ = 2;
    mixed_.sample_rate_hz_ = left->sample_rate_hz_;
    mixed_.samples_per_channel_ = n;
    for (int i = 0; i < n && 2 * i + 1 < static_cast<int>(AudioFrame::kMaxDataSizeSamples); ++i) {
      mixed_.data_[2 * i] = left->data_[i];
      mixed_.data_[2 * i + 1] = right->data_[i];
    }
    UpdatePositions();
  }
  return ConvertOutput(channels, samples_per_second, destination, capacity, samples_out);
}

void OutputMixer::GetFarendRecordFrame(AudioFrame& frame) {
  CriticalSectionScoped cs(lock_.get());
  frame.CopyFrom(farend_record_);
}

float OutputMixer::PlayoutGain() {
  CriticalSectionScoped cs(lock_.get());
  return gain_ ? gain_->gain() : 1.0f;
}

int OutputMixer::SetMaximumPlayoutDelay(int delay_ms) {
  CriticalSectionScoped cs(lock_.get());
  max_playout_delay_ = delay_ms;
  for (auto& e : players_) e.second->SetMaximumPlayoutDelay(delay_ms);
  return 0;
}

int OutputMixer::SetMinimumPlayoutDelay(int delay_ms) {
  CriticalSectionScoped cs(lock_.get());
  min_playout_delay_ = delay_ms;
  for (auto& e : players_) e.second->SetMinimumPlayoutDelay(delay_ms);
  return 0;
}

int OutputMixer::SetMaximumPlayoutDelay(uint32_t user_id, int delay_ms) {
  if (user_id == 0) return SetMaximumPlayoutDelay(delay_ms);
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  return p ? p->SetMaximumPlayoutDelay(delay_ms) : -1;
}

int OutputMixer::SetMinimumPlayoutDelay(uint32_t user_id, int delay_ms) {
  if (user_id == 0) return SetMinimumPlayoutDelay(delay_ms);
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  return p ? p->SetMinimumPlayoutDelay(delay_ms) : -1;
}

int OutputMixer::SetAudioRouting(int routing) {
  CriticalSectionScoped cs(lock_.get());
  audio_routing_ = routing;
  for (auto& e : players_) e.second->SetAudioRouting(routing);
  return 0;
}

int OutputMixer::SetDtxMode(DtxModes mode) {
  CriticalSectionScoped cs(lock_.get());
  dtx_mode_ = mode;
  for (auto& e : players_) e.second->SetDtxMode(mode);
  return 0;
}

int OutputMixer::SetExternalJitterInfo(uint32_t user_id, int value, bool flag) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  return p ? p->SetExternalJitterInfo(value, flag) : -1;
}

int OutputMixer::SetInitialPlayoutDelay(uint32_t user_id, int delay_ms) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  return p ? p->SetInitialPlayoutDelay(delay_ms) : -1;
}

int OutputMixer::SetOriginalPackSize(uint32_t user_id, int pack_size, int frames, int mode) {
  CriticalSectionScoped cs(lock_.get());
  if (pack_size <= 0) return 0;
  AudioPlayer* p = FindPlayer(user_id);
  return p ? p->SetOriginalPackSize(pack_size, frames, mode) : 0;
}

int OutputMixer::GetPlayoutTimestampNir(uint32_t user_id, uint32_t& timestamp) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  return p ? p->PlayoutTSNir(timestamp) : -1;
}

int OutputMixer::GetJitterBufferDelayMs(uint32_t user_id, int& delay_ms) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  if (!p) return -1;
  delay_ms = p->GetJitterBufferDelayMs();
  return 0;
}

int OutputMixer::GetLastReceivedTimestamp(uint32_t user_id, uint32_t& timestamp) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  if (!p) return -1;
  timestamp = p->GetLastReceivedTimestamp();
  return 0;
}

int OutputMixer::GetLastReceivedTimeMs(uint32_t user_id, uint64_t& time_ms) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  if (!p) return -1;
  time_ms = p->GetLastReceivedTimeMs();
  return 0;
}

int OutputMixer::GetNTP(uint32_t user_id, uint32_t& seconds, uint32_t& fractions) {
  CriticalSectionScoped cs(lock_.get());
  AudioPlayer* p = FindPlayer(user_id);
  if (!p) return -1;
  p->GetNTP(seconds, fractions);
  return 0;
}

int OutputMixer::SetBweEnable(bool enable) {
  CriticalSectionScoped cs(lock_.get());
  for (auto& e : players_) {
    if (!e.second->Expire()) e.second->SetBweEnable(enable);
  }
  return 0;
}

int OutputMixer::SetRecapFunctionEnable(int value) {
  CriticalSectionScoped cs(lock_.get());
  recap_enabled_ = value > 0;
  recap_period_ = ReportPeriod(value);
  if (recap_enabled_) {
    for (auto& e : players_) {
      if (!e.second->Expire()) e.second->SetRecapFunctionEnable(true);
    }
  }
  return 0;
}

int OutputMixer::StartRecapPlaying() {
  CriticalSectionScoped cs(lock_.get());
  if (!recap_enabled_) return 0;
  for (auto& e : players_) {
    if (!e.second->Expire()) e.second->StartRecapPlaying();
  }
  return 0;
}

int OutputMixer::StopRecapPlaying() {
  CriticalSectionScoped cs(lock_.get());
  if (!recap_enabled_) return 0;
  for (auto& e : players_) {
    if (!e.second->Expire()) e.second->StopRecapPlaying();
  }
  return 0;
}

int OutputMixer::SetVolumeReportEnable(int value, int smooth_factor) {
  CriticalSectionScoped cs(lock_.get());
  volume_enabled_ = value > 0;
  conference_->SetVolumeReportOnOff(volume_enabled_);
  conference_->SetVolumeSmoothFactor(smooth_factor);
  volume_period_ = ReportPeriod(value);
  return 0;
}

int OutputMixer::SetPlayoutSignalMultiplier(int percent) {
  CriticalSectionScoped cs(lock_.get());
  const float gain = std::min(4.0f, std::max(0.0f, static_cast<float>(percent) / 100.0f));
  if (!gain_) gain_.reset(new UniversalGainProcessor(gain));
  gain_->set_gain(gain);
  return 0;
}

int OutputMixer::SetFarendRawDataFormat(int sample_rate, int channels, int mode) {
  CriticalSectionScoped cs(lock_.get());
  if (!raw_handler_) raw_handler_.reset(new RawAudioHandler());
  raw_handler_->sample_rate = sample_rate;
  raw_handler_->channels = channels;
  raw_handler_->mode = mode;
  return 0;
}

int OutputMixer::SetFarendRawDataInterval(int samples) {
  CriticalSectionScoped cs(lock_.get());
  if (!raw_handler_) raw_handler_.reset(new RawAudioHandler());
  raw_handler_->samples_per_call = samples;
  return 0;
}

}  // namespace KovraRTC
