// The video engine's process-wide settings and counters, as the tests of
// video transport need them before the engine itself exists.
#include <atomic>
#include <map>
#include <mutex>

#include "media/video_common/video_engine_globals.h"

namespace KovraRTC {

std::atomic<bool> g_tv_fec{true};
std::atomic<int> gApplicationMode{0};
std::atomic<int> gVideoStreamType{0};
std::atomic<int> gLocalNetworkType{2};
std::atomic<int> gRemoteNetworkType{2};

namespace {
std::mutex g_counter_lock;
std::map<uint32_t, long> g_decoder_inputs;
}  // namespace

void jtagDecoderInputOneFrame(uint32_t user_id) {
  std::lock_guard<std::mutex> lock(g_counter_lock);
  ++g_decoder_inputs[user_id];
}

}  // namespace KovraRTC
