// The video engine's settings that the back-channel manager reads, for the
// coding module's tests, which run without the engine. The coding module
// itself defines the packet mode and application mode.
#include <atomic>
#include <cstdint>

namespace KovraRTC {

std::atomic<int> gVideoStreamType{0};
std::atomic<int> gLocalNetworkType{2};
std::atomic<int> gRemoteNetworkType{2};

void jtagDecoderInputOneFrame(uint32_t) {}

}  // namespace KovraRTC
