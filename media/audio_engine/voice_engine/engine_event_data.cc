#include "media/audio_engine/voice_engine/engine_event_data.h"

#include "media/audio_engine/voice_engine/coding_module_file_observer.h"

#include <atomic>

namespace kovra {
namespace media {

namespace {
ChatEngineEventData g_engineEvents;
std::atomic<ICMFileObserver*> codingModuleFileObserver{nullptr};
}  // namespace

ChatEngineEventData& GetEngineEventData() { return g_engineEvents; }

int RegisterICMFileObserver(ICMFileObserver* observer) {
  codingModuleFileObserver = observer;
  return 0;
}

ICMFileObserver* CodingModuleFileObserver() { return codingModuleFileObserver; }

}  // namespace media
}  // namespace kovra
