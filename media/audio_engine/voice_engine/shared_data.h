// The modules one voice engine shares between its views: the audio device
// module, the near-end and far-end processing modules, the encoding coding
// module, the output mixer, the module process thread, the last error and
// the API lock.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_engine/voice_engine/statistics.h"
#include "media/base/system/critical_section_wrapper.h"

namespace kovra {
namespace media {
class IAudioFileSink;
}  // namespace media
}  // namespace kovra

namespace KovraRTC {

class AudioCodingModule;
class AudioDeviceModule;
class AudioProcessing;
class Clock;
class Config;
class OutputMixer;
class ProcessThread;

// Incremented for every SharedData; the new value is the engine's id.
extern int32_t _gInstanceCounter;

// What a caller may put into the engine's configuration instead of the
// defaults: a device module (held with one reference, for tests and for an
// application that brings its own) and the clock of the health checks, the
// encode and playout timing and the output mixer's expiry.
struct VoiceEngineEnvironment {
  AudioDeviceModule* audio_device = nullptr;
  Clock* clock = nullptr;
};

class SharedData {
 public:
  explicit SharedData(const Config& config);
  virtual ~SharedData();

  int32_t instance_id() const { return instance_id_; }
  Statistics& statistics() { return statistics_; }
  CriticalSectionWrapper* api_critsect() { return api_critsect_.get(); }
  AudioDeviceModule* audio_device() { return audio_device_; }
  AudioProcessing* audio_processing() { return near_apm_.get(); }
  AudioProcessing* farend_audio_processing() { return far_apm_.get(); }
  AudioCodingModule* audio_coding() { return acm_.get(); }
  OutputMixer* output_mixer() { return output_mixer_; }
  ProcessThread* process_thread() { return process_thread_; }
  Clock* clock() { return clock_; }
  kovra::media::IAudioFileSink* file_sink() { return file_sink_; }
  int32_t audio_device_layer() const { return audio_device_layer_; }
  void set_audio_device_layer(int32_t layer) { audio_device_layer_ = layer; }

  // Trace id of the engine's own lines: (instance id << 16) + 99.
  int32_t TraceId() const { return (instance_id_ << 16) + 99; }

 protected:
  const int32_t instance_id_;
  Statistics statistics_;
  std::unique_ptr<AudioProcessing> near_apm_;
  std::unique_ptr<AudioProcessing> far_apm_;
  ProcessThread* process_thread_ = nullptr;
  std::unique_ptr<AudioCodingModule> acm_;
  OutputMixer* output_mixer_ = nullptr;
  kovra::media::IAudioFileSink* file_sink_ = nullptr;
  int32_t audio_device_layer_ = 0;
  AudioDeviceModule* audio_device_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> api_critsect_;
  Clock* clock_;

 private:
  SharedData(const SharedData&) = delete;
  SharedData& operator=(const SharedData&) = delete;
};

}  // namespace KovraRTC
