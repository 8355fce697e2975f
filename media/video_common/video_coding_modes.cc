// The FEC switch and the application mode, alone in their file: the video
// transport's tests and benchmarks bring their own definitions, and a
// program then pulls in only one of the two.
#include "media/video_common/video_engine_globals.h"

namespace KovraRTC {

std::atomic<bool> g_tv_fec{true};
std::atomic<int> gApplicationMode{0};

}  // namespace KovraRTC
