// The local network type, alone in its file: the audio engine may bring
// its own definition, and a program then pulls in only one of the two.
#include "media/video_common/video_engine_globals.h"

namespace KovraRTC {

std::atomic<int> gLocalNetworkType{2};

}  // namespace KovraRTC
