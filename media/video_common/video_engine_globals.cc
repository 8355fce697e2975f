// The settings the engine sets for the coding and transport layers
// (g_tv_fec and gApplicationMode live in video_coding_modes.cc, the local
// network type in vie_local_network_type.cc).
#include "media/video_common/video_engine_globals.h"

namespace KovraRTC {

std::atomic<int> gVideoStreamType{0};
std::atomic<int> gRemoteNetworkType{2};

}  // namespace KovraRTC
