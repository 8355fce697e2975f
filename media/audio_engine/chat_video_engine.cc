#include "media/audio_engine/chat_video_engine.h"

namespace kovra {
namespace media {

namespace {
ChatVideoEngineFactory g_factory = nullptr;
}  // namespace

ChatVideoEngine* createChatVideoEngine(IChatEngineObserver* observer,
                                       KovraRTC::VoEVideoSync* sync) {
  if (g_factory != nullptr) return g_factory(observer, sync);
  // No video engine is part of this program yet.
  return nullptr;
}

void SetChatVideoEngineFactoryForTesting(ChatVideoEngineFactory factory) { g_factory = factory; }

std::string jtagScan(int /*mode*/) { return std::string(); }

}  // namespace media
}  // namespace kovra
