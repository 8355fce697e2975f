#include "media/audio_engine/voice_engine/shared_data.h"

#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "media/audio_engine/voice_engine/output_mixer.h"
#include "media/audio_processing/audio_processing.h"
#include "media/base/system/clock.h"
#include "media/base/data/config.h"
#include "media/base/system/process_thread.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

int32_t _gInstanceCounter = 0;

namespace {
// The counter is process-wide and engines may be created on any thread.
int32_t NextInstanceId() {
  static std::atomic<int32_t> counter{0};
  const int32_t id = ++counter;
  _gInstanceCounter = id;
  return id;
}
}  // namespace

SharedData::SharedData(const Config& config)
    : instance_id_(NextInstanceId()),
      statistics_(static_cast<uint32_t>(instance_id_)),
      api_critsect_(CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::CreateTrace();
  const VoiceEngineEnvironment& environment = config.Get<VoiceEngineEnvironment>();
  clock_ = environment.clock != nullptr ? environment.clock : Clock::GetRealTimeClock();
  near_apm_.reset(AudioProcessing::Create(instance_id_));
  far_apm_.reset(AudioProcessing::Create(instance_id_));
  process_thread_ = ProcessThread::CreateProcessThread("AudioProcessThread");
  acm_.reset(AudioCodingModule::Create(instance_id_, clock_));
  if (OutputMixer::Create(output_mixer_, static_cast<uint32_t>(instance_id_), clock_) == 0 &&
      output_mixer_ != nullptr) {
    output_mixer_->SetAudioProcessingModule(near_apm_.get());
    output_mixer_->SetEngineInformation(statistics_);
  }
  if (kovra::media::ICMFileObserver* observer = kovra::media::CodingModuleFileObserver()) {
    file_sink_ = observer->getFileSink(0);
    if (file_sink_ != nullptr && acm_ != nullptr) acm_->RegisterAudioFileCallback(file_sink_);
  }
  audio_device_ = environment.audio_device != nullptr
                      ? environment.audio_device
                      : CreateAudioDeviceModule(instance_id_, AudioDeviceModule::kPlatformDefaultAudio);
  if (audio_device_ != nullptr) audio_device_->AddRef();
}

SharedData::~SharedData() {
  OutputMixer::Destroy(output_mixer_);
  if (acm_ != nullptr && file_sink_ != nullptr) acm_->RegisterAudioFileCallback(nullptr);
  acm_.reset();
  if (audio_device_ != nullptr) {
    audio_device_->Release();
    audio_device_ = nullptr;
  }
  api_critsect_.reset();
  if (process_thread_ != nullptr) {
    ProcessThread::DestroyProcessThread(process_thread_);
    process_thread_ = nullptr;
  }
  Trace::ReturnTrace();
  far_apm_.reset();
  near_apm_.reset();
}

}  // namespace KovraRTC
