#include "media/audio_device/audio_device_buffer.h"

#include <cstring>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/file_wrapper.h"
#include "media/base/system/trace/logging.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// Blocks between two "High audio device delay" lines (5 s).
const int kHighDelayLogInterval = 500;
const int kHighDelayThresholdMs = 301;
}  // namespace

AudioDeviceBuffer::AudioDeviceBuffer()
    : id_(-1),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      crit_sect_cb_(CriticalSectionWrapper::CreateCriticalSection()),
      audio_transport_(nullptr),
      rec_sample_rate_(0),
      play_sample_rate_(0),
      rec_channels_(0),
      play_channels_(0),
      rec_channel_(AudioDeviceModule::kChannelBoth),
      rec_bytes_per_sample_(0),
      play_bytes_per_sample_(0),
      rec_samples_(0),
      rec_size_(0),
      loopback_sample_rate_(0),
      loopback_channels_(0),
      loopback_channel_(AudioDeviceModule::kChannelBoth),
      loopback_bytes_per_sample_(0),
      loopback_samples_(0),
      loopback_size_(0),
      play_samples_(0),
      play_size_(0),
      rec_file_(FileWrapper::Create()),
      play_file_(FileWrapper::Create()),
      current_mic_level_(0),
      new_mic_level_(0),
      typing_status_(false),
      play_delay_ms_(0),
      rec_delay_ms_(0),
      clock_drift_(0),
      high_delay_counter_(kHighDelayLogInterval),
      record_count_(0),
      playout_count_(0) {
  memset(rec_buffer_, 0, sizeof(rec_buffer_));
  memset(loopback_buffer_, 0, sizeof(loopback_buffer_));
  memset(play_buffer_, 0, sizeof(play_buffer_));
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", __FUNCTION__);
}

AudioDeviceBuffer::~AudioDeviceBuffer() {
  {
    CriticalSectionScoped lock(crit_sect_.get());
    rec_file_->Flush();
    rec_file_->CloseFile();
    play_file_->Flush();
    play_file_->CloseFile();
  }
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", __FUNCTION__);
}

int32_t AudioDeviceBuffer::SetId(uint32_t id) {
  id_ = static_cast<int32_t>(id);
  return 0;
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audioCallback) {
  CriticalSectionScoped lock(crit_sect_cb_.get());
  audio_transport_ = audioCallback;
  return 0;
}

int32_t AudioDeviceBuffer::InitPlayout() {
  Trace::Add(kTraceModuleCall, kTraceAudioDevice, id_, "%s", __FUNCTION__);
  return 0;
}

int32_t AudioDeviceBuffer::InitRecording() {
  Trace::Add(kTraceModuleCall, kTraceAudioDevice, id_, "%s", __FUNCTION__);
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  CriticalSectionScoped lock(crit_sect_.get());
  rec_sample_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  CriticalSectionScoped lock(crit_sect_.get());
  play_sample_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackSampleRate(uint32_t fsHz) {
  CriticalSectionScoped lock(crit_sect_.get());
  loopback_sample_rate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingSampleRate() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return static_cast<int32_t>(rec_sample_rate_);
}

int32_t AudioDeviceBuffer::PlayoutSampleRate() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return static_cast<int32_t>(play_sample_rate_);
}

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels) {
  CriticalSectionScoped lock(crit_sect_.get());
  rec_channels_ = channels;
  rec_bytes_per_sample_ = 2 * channels;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels) {
  CriticalSectionScoped lock(crit_sect_.get());
  play_channels_ = channels;
  play_bytes_per_sample_ = 2 * channels;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackChannels(uint8_t channels) {
  CriticalSectionScoped lock(crit_sect_.get());
  loopback_channels_ = channels;
  loopback_bytes_per_sample_ = 2 * channels;
  return 0;
}

uint8_t AudioDeviceBuffer::RecordingChannels() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return rec_channels_;
}

uint8_t AudioDeviceBuffer::PlayoutChannels() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return play_channels_;
}

int32_t AudioDeviceBuffer::SetRecordingChannel(const AudioDeviceModule::ChannelType channel) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (rec_channels_ == 1) return -1;
  // One channel of a stereo capture is delivered as a mono block.
  rec_bytes_per_sample_ = channel == AudioDeviceModule::kChannelBoth ? 4 : 2;
  rec_channel_ = channel;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingChannel(AudioDeviceModule::ChannelType& channel) const {
  CriticalSectionScoped lock(crit_sect_.get());
  channel = rec_channel_;
  return 0;
}

void AudioDeviceBuffer::SetCurrentMicLevel(uint32_t level) { current_mic_level_ = level; }
void AudioDeviceBuffer::SetTypingStatus(bool typingStatus) { typing_status_ = typingStatus; }
uint32_t AudioDeviceBuffer::NewMicLevel() const { return new_mic_level_; }

void AudioDeviceBuffer::SetVQEData(int playDelayMS, int recDelayMS, int clockDrift) {
  if (high_delay_counter_ < kHighDelayLogInterval) {
    ++high_delay_counter_;
  } else if (playDelayMS + recDelayMS >= kHighDelayThresholdMs) {
    LOG(LS_WARNING) << "High audio device delay reported (render=" << playDelayMS
                    << " ms, capture=" << recDelayMS << " ms)";
    high_delay_counter_ = 0;
  }
  play_delay_ms_ = playDelayMS;
  rec_delay_ms_ = recDelayMS;
  clock_drift_ = clockDrift;
}

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (rec_bytes_per_sample_ == 0 || audioBuffer == nullptr) return -1;
  const uint64_t size = static_cast<uint64_t>(nSamples) * rec_bytes_per_sample_;
  if (size > kMaxBufferSizeBytes) return -1;

  if (rec_channel_ == AudioDeviceModule::kChannelBoth || rec_channels_ != 2) {
    memcpy(rec_buffer_, audioBuffer, size);
  } else {
    const int16_t* in = static_cast<const int16_t*>(audioBuffer);
    int16_t* out = reinterpret_cast<int16_t*>(rec_buffer_);
    const int offset = rec_channel_ == AudioDeviceModule::kChannelRight ? 1 : 0;
    for (uint32_t i = 0; i < nSamples; ++i) out[i] = in[2 * i + offset];
  }
  rec_samples_ = nSamples;
  rec_size_ = static_cast<uint32_t>(size);
  rec_block_format_.sample_rate = rec_sample_rate_;
  rec_block_format_.bytes_per_sample = rec_bytes_per_sample_;
  rec_block_format_.channels = rec_bytes_per_sample_ / 2;

  if (rec_file_->Open()) rec_file_->Write(rec_buffer_, static_cast<int>(rec_size_));
  return 0;
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  CriticalSectionScoped lock(crit_sect_cb_.get());
  // The block and its format were written together by SetRecordedBuffer on
  // this (the capture) thread.
  const BlockFormat format = rec_block_format_;
  if (format.sample_rate == 0 || rec_samples_ == 0 || format.bytes_per_sample == 0 ||
      format.channels == 0) {
    return -1;
  }
  if (audio_transport_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to deliver recorded data (AudioTransport does not exist)");
    return 0;
  }
  uint32_t newMicLevel = 0;
  const uint32_t totalDelayMS = static_cast<uint32_t>(play_delay_ms_ + rec_delay_ms_);
  const int32_t res = audio_transport_->RecordedDataIsAvailable(
      rec_buffer_, rec_samples_, format.bytes_per_sample, format.channels, format.sample_rate,
      totalDelayMS, clock_drift_, current_mic_level_, typing_status_, newMicLevel);
  ++record_count_;
  if (res != -1) new_mic_level_ = newMicLevel;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackBuffer(const void* audioBuffer, uint32_t nSamples) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (loopback_bytes_per_sample_ == 0 || audioBuffer == nullptr) return -1;
  const uint64_t size = static_cast<uint64_t>(nSamples) * loopback_bytes_per_sample_;
  if (size > kMaxBufferSizeBytes) return -1;
  if (loopback_channel_ == AudioDeviceModule::kChannelBoth || loopback_channels_ != 2) {
    memcpy(loopback_buffer_, audioBuffer, size);
  } else {
    const int16_t* in = static_cast<const int16_t*>(audioBuffer);
    int16_t* out = reinterpret_cast<int16_t*>(loopback_buffer_);
    const int offset = loopback_channel_ == AudioDeviceModule::kChannelRight ? 1 : 0;
    for (uint32_t i = 0; i < nSamples; ++i) out[i] = in[2 * i + offset];
  }
  loopback_samples_ = nSamples;
  loopback_size_ = static_cast<uint32_t>(size);
  loopback_block_format_.sample_rate = loopback_sample_rate_;
  loopback_block_format_.bytes_per_sample = loopback_bytes_per_sample_;
  loopback_block_format_.channels = loopback_bytes_per_sample_ / 2;
  return 0;
}

int32_t AudioDeviceBuffer::DeliverLoopbackData() {
  CriticalSectionScoped lock(crit_sect_cb_.get());
  const BlockFormat format = loopback_block_format_;
  if (format.sample_rate == 0 || loopback_samples_ == 0 || format.bytes_per_sample == 0 ||
      format.channels == 0) {
    return -1;
  }
  if (audio_transport_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to deliver loopback data (AudioTransport does not exist)");
    return 0;
  }
  audio_transport_->LoopbackDataIsAvailable(loopback_buffer_, loopback_samples_,
                                            format.bytes_per_sample, format.channels,
                                            format.sample_rate);
  return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(uint32_t nSamples) {
  uint8_t bytes_per_sample;
  uint8_t channels;
  uint32_t sample_rate;
  {
    CriticalSectionScoped lock(crit_sect_.get());
    bytes_per_sample = play_bytes_per_sample_;
    channels = play_channels_;
    sample_rate = play_sample_rate_;
    if (bytes_per_sample == 0 || sample_rate == 0 || channels == 0) return -1;
    const uint64_t size = static_cast<uint64_t>(nSamples) * bytes_per_sample;
    if (size > kMaxBufferSizeBytes) return -1;
    play_samples_ = nSamples;
    play_size_ = static_cast<uint32_t>(size);
  }

  CriticalSectionScoped lock(crit_sect_cb_.get());
  if (audio_transport_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to feed data to playout (AudioTransport does not exist)");
    return 0;
  }
  uint32_t nSamplesOut = 0;
  const int32_t res = audio_transport_->NeedMorePlayData(nSamples, bytes_per_sample, channels,
                                                         sample_rate, play_buffer_, nSamplesOut);
  ++playout_count_;
  if (res != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "NeedMorePlayData() failed");
  }
  return static_cast<int32_t>(nSamplesOut);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void* audioBuffer) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (play_size_ > kMaxBufferSizeBytes) {
    Trace::Add(kTraceError, kTraceUtility, id_,
               "_playSize %i exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData",
               static_cast<int>(play_size_));
    return -1;
  }
  if (audioBuffer == nullptr) return -1;
  memcpy(audioBuffer, play_buffer_, play_size_);
  if (play_file_->Open()) play_file_->Write(play_buffer_, static_cast<int>(play_size_));
  return static_cast<int32_t>(play_samples_);
}

int32_t AudioDeviceBuffer::StartInputFileRecording(const char fileName[kAdmMaxFileNameSize]) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (fileName == nullptr) return -1;
  rec_file_->Flush();
  rec_file_->CloseFile();
  return rec_file_->OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopInputFileRecording() {
  CriticalSectionScoped lock(crit_sect_.get());
  rec_file_->Flush();
  rec_file_->CloseFile();
  return 0;
}

int32_t AudioDeviceBuffer::StartOutputFileRecording(const char fileName[kAdmMaxFileNameSize]) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (fileName == nullptr) return -1;
  play_file_->Flush();
  play_file_->CloseFile();
  return play_file_->OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopOutputFileRecording() {
  CriticalSectionScoped lock(crit_sect_.get());
  play_file_->Flush();
  play_file_->CloseFile();
  return 0;
}

uint32_t AudioDeviceBuffer::GetRecordCount() const { return record_count_; }
uint32_t AudioDeviceBuffer::GetPlayoutCount() const { return playout_count_; }
void AudioDeviceBuffer::AudioRoutingChange(int) {}

}  // namespace KovraRTC
