/*
 * C-linkage functions through which the engine core makes and releases media engines and trace
 * services, reads versions and profiles, and installs process-wide observers. createChatEngine
 * stores the profile before it builds the engine, and destroyChatEngine hands the object back
 * through release. The data directory set here is process-wide too, and has to be in place before
 * keys that name files can work.
 */
#include "media/audio_engine/chat_engine_entries.h"

#include "media/audio_engine/chat_engine.h"
#include "media/audio_engine/chat_engine_profile.h"
#include "media/audio_engine/che_system.h"
#include "media/video_engine/group_conf_streaming.h"
#include "media/audio_engine/raw_audio/raw_audio_handler.h"
#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "media/audio_file/audio_file_path.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace_service.h"
#include "media/base/system/trace/trace_service_impl.h"

namespace {
constexpr const char kVersion[] = "2.6.11_Unknown";
constexpr int kBuild = 151;
constexpr const char kSourceVersion[] = "Unknown";
}  // namespace

extern "C" {

kovra::media::IChatEngine* createChatEngine(const char* profile,
                                            kovra::rtc::che::chat_engine_context_t* /*context*/) {
  // Must come first: the largeGroupCallMode lookup below reads the process-wide profile that this
  // call sets.
  kovra::profile::SetProfile(profile);
  auto* engine = new kovra::media::ChatEngine();
  engine->streaming()->enableLargeGroupCall(
      kovra::media::DeviceProfile().getAudioEngineBool("largeGroupCallMode", false));
  return engine;
}

void destroyChatEngine(kovra::media::IChatEngine* engine) {
  // The engine deletes itself in release, so the pointer is dead afterwards.
  if (engine != nullptr) engine->release();
}

kovra::media::ITraceService* createTraceService() {
  // The trace's system-log output goes to this platform's system log.
  kovra::media::SetSystemLogWriter(&kovra::media::ns_log);
  return kovra::media::createTraceService();
}

const char* findChatEngineProfile(const char* deviceModel) {
  return kovra::profile::findProfile(deviceModel);
}

const char* getChatEngineVersion() { return kVersion; }

const char* getChatEngineVersionEx(int* build) {
  // The build number is optional; the version text is returned either way and points to static
  // storage, so the caller must not free it.
  if (build) *build = kBuild;
  return kVersion;
}

const char* getChatEngineSourceVersion() { return kSourceVersion; }

int RegisterICMFileObserver(kovra::media::ICMFileObserver* observer) {
  return kovra::media::RegisterICMFileObserver(observer);
}

int registerAudioFrameObserver(kovra::media::IAudioFrameObserver* observer) {
  // One observer for the process: a new registration replaces the previous one.
  kovra::media::ExternalAudioFrameObserver = observer;
  return 0;
}

int setChatEngineDataDirectory(const char* directory) {
  return KovraRTC::SetAudioFileDataDirectory(directory != nullptr ? directory : "");
}

}  // extern "C"
