#include "media/audio_engine/chat_video_engine_factory.h"

#include "media/video_engine/chat_video_engine_adapter.h"
#include "media/video_engine/vie_jtag.h"

namespace kovra {
namespace media {

namespace {
ChatVideoEngineFactory g_factory = nullptr;
}  // namespace

ChatVideoEngine* createChatVideoEngine(IChatEngineObserver* observer,
                                       KovraRTC::VoEVideoSync* sync) {
  if (g_factory != nullptr) return g_factory(observer, sync);
  return createRealChatVideoEngine(observer, sync);
}

void SetChatVideoEngineFactoryForTesting(ChatVideoEngineFactory factory) { g_factory = factory; }

std::string jtagScan(int mode) { return KovraRTC::jtagScan(mode); }

}  // namespace media
}  // namespace kovra
