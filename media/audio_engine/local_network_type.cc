// The local network type the audio engine's low-bandwidth fallback reads.
// It stands alone in this file so that a program with its own definition
// (the video engine's, or a test's) never pulls this one in as well.
#include "media/video_engine/video_engine_globals.h"

namespace KovraRTC {

std::atomic<int> gLocalNetworkType{2};

}  // namespace KovraRTC
