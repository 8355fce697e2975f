// How the facade makes the video side of the media engine, and the video
// side's diagnostic dump it reads for "che.jtag.data".
#pragma once

#include <string>

#include "media/video_engine/chat_video_engine.h"

namespace kovra {
namespace media {

// A new video engine bound to the observer and the voice engine's
// synchronisation view; none when it cannot be made.
ChatVideoEngine* createChatVideoEngine(IChatEngineObserver* observer,
                                       KovraRTC::VoEVideoSync* sync);

// Tests put a factory of their own in place of the one above (null restores
// it).
using ChatVideoEngineFactory = ChatVideoEngine* (*)(IChatEngineObserver*,
                                                    KovraRTC::VoEVideoSync*);
void SetChatVideoEngineFactoryForTesting(ChatVideoEngineFactory factory);

// The diagnostic counter dump of the video side.
std::string jtagScan(int mode);

}  // namespace media
}  // namespace kovra
