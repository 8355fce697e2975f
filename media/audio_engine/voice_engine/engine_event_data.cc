#include "media/audio_engine/voice_engine/engine_event_data.h"

#include "media/audio_engine/voice_engine/coding_module_file_observer.h"

#include <atomic>

namespace kovra {
namespace media {

namespace {
std::atomic<int32_t> g_engineEvents[ChatEngineEventData::kFieldCount];
std::atomic<ICMFileObserver*> codingModuleFileObserver{nullptr};
}  // namespace

std::atomic<int32_t>* EngineEventFields() { return g_engineEvents; }

ChatEngineEventData GetEngineEventData() {
  ChatEngineEventData data;
  for (int i = 0; i < ChatEngineEventData::kFieldCount; ++i) data.fields[i] = g_engineEvents[i].load();
  return data;
}

int RegisterICMFileObserver(ICMFileObserver* observer) {
  codingModuleFileObserver = observer;
  return 0;
}

ICMFileObserver* CodingModuleFileObserver() { return codingModuleFileObserver; }

}  // namespace media
}  // namespace kovra
