// The video engine's process-wide settings that video transport and the VP8
// wrapper read, as the tests need them before the engine itself provides
// them (the coding module's library defines the private-mode switch and the
// counters).
#include <atomic>
#include <cstdint>

namespace KovraRTC {

std::atomic<int> gVideoStreamType{0};
std::atomic<int> gLocalNetworkType{2};
std::atomic<int> gRemoteNetworkType{2};

}  // namespace KovraRTC
