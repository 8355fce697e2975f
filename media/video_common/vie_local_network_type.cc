// The local network type (the audio engine's low-bandwidth fallback reads it
// too), alone in its file: tests bring their own definition, and a program
// then pulls in only one of the two.
#include "media/video_common/video_engine_globals.h"

namespace KovraRTC {

std::atomic<int> gLocalNetworkType{2};

}  // namespace KovraRTC
