// Cuts a device's audio into 10 ms blocks and hands them to the voice
// engine's AudioTransport. The capture thread calls the recording pair, the
// render thread the playout pair, once per block each.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_defines.h"

namespace KovraRTC {

class CriticalSectionWrapper;
class FileWrapper;

class AudioDeviceBuffer {
 public:
  // Largest 10 ms block either direction takes: 960 stereo or 1920 mono
  // 16-bit samples (96 kHz stereo).
  static const uint32_t kMaxBufferSizeBytes = 3840;

  AudioDeviceBuffer();
  virtual ~AudioDeviceBuffer();

  virtual int32_t RequestPlayoutData(uint32_t nSamples);
  virtual int32_t GetPlayoutData(void* audioBuffer);

  int32_t SetId(uint32_t id);
  int32_t RegisterAudioCallback(AudioTransport* audioCallback);

  int32_t InitPlayout();
  int32_t InitRecording();

  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  int32_t SetLoopbackSampleRate(uint32_t fsHz);
  int32_t RecordingSampleRate() const;
  int32_t PlayoutSampleRate() const;

  int32_t SetRecordingChannels(uint8_t channels);
  int32_t SetPlayoutChannels(uint8_t channels);
  int32_t SetLoopbackChannels(uint8_t channels);
  uint8_t RecordingChannels() const;
  uint8_t PlayoutChannels() const;
  int32_t SetRecordingChannel(const AudioDeviceModule::ChannelType channel);
  int32_t RecordingChannel(AudioDeviceModule::ChannelType& channel) const;

  void SetCurrentMicLevel(uint32_t level);
  void SetTypingStatus(bool typingStatus);
  uint32_t NewMicLevel() const;
  void SetVQEData(int playDelayMS, int recDelayMS, int clockDrift);

  int32_t SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples);
  int32_t DeliverRecordedData();
  int32_t SetLoopbackBuffer(const void* audioBuffer, uint32_t nSamples);
  int32_t DeliverLoopbackData();

  int32_t StartInputFileRecording(const char fileName[kAdmMaxFileNameSize]);
  int32_t StopInputFileRecording();
  int32_t StartOutputFileRecording(const char fileName[kAdmMaxFileNameSize]);
  int32_t StopOutputFileRecording();

  uint32_t GetRecordCount() const;
  uint32_t GetPlayoutCount() const;
  void AudioRoutingChange(int routing);

 private:
  // The format a recorded or loopback block was cut with; kept with the block
  // so that a format change between the cut and the delivery cannot make the
  // delivery describe the block wrongly.
  struct BlockFormat {
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
    uint8_t bytes_per_sample = 0;
  };

  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_cb_;
  AudioTransport* audio_transport_;

  uint32_t rec_sample_rate_;
  uint32_t play_sample_rate_;
  uint8_t rec_channels_;
  uint8_t play_channels_;
  AudioDeviceModule::ChannelType rec_channel_;
  uint8_t rec_bytes_per_sample_;
  uint8_t play_bytes_per_sample_;

  int8_t rec_buffer_[kMaxBufferSizeBytes];
  uint32_t rec_samples_;
  uint32_t rec_size_;
  BlockFormat rec_block_format_;

  uint32_t loopback_sample_rate_;
  uint8_t loopback_channels_;
  AudioDeviceModule::ChannelType loopback_channel_;
  uint8_t loopback_bytes_per_sample_;
  int8_t loopback_buffer_[kMaxBufferSizeBytes];
  uint32_t loopback_samples_;
  uint32_t loopback_size_;
  BlockFormat loopback_block_format_;

  int8_t play_buffer_[kMaxBufferSizeBytes];
  uint32_t play_samples_;
  uint32_t play_size_;

  std::unique_ptr<FileWrapper> rec_file_;
  std::unique_ptr<FileWrapper> play_file_;

  uint32_t current_mic_level_;
  uint32_t new_mic_level_;
  bool typing_status_;

  int play_delay_ms_;
  int rec_delay_ms_;
  int clock_drift_;
  int high_delay_counter_;

  // Read by the module on other threads.
  std::atomic<uint32_t> record_count_;
  std::atomic<uint32_t> playout_count_;
};

}  // namespace KovraRTC
