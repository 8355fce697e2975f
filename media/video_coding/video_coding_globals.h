// Process-wide settings the video engine owns and the coding module reads,
// and the seam to the process-wide back-channel manager that the live
// broadcast rate logic asks for its target.
#pragma once

#include <atomic>
#include <cstdint>

namespace KovraRTC {

// true: private packet mode (the default); false: standard RTP mode.
extern std::atomic<bool> g_tv_fec;
// 1 in live broadcast.
extern std::atomic<int> gApplicationMode;

// Counts frames handed to the encoder (diagnostic counter 2501 and friends).
void jtagLockedIncreaseCounter(int counter);
uint64_t jtagCounterValue(int counter);

// What the send side needs of the process-wide back-channel manager. The
// transport installs its manager here; until one is installed the broadcast
// step keeps its own target (see generic_encoder.cc).
class VCMBroadcastBandwidth {
 public:
  virtual ~VCMBroadcastBandwidth() {}
  virtual void SetMaxBandwidthSend(uint32_t kbps) = 0;
  virtual void UpdateBweForBroadcast(uint32_t pixels, int* rtt_ms, int* loss) = 0;
  virtual int GetTargetSendRate() = 0;
  virtual void SetTargetSendRate(int kbps) = 0;
  virtual void GetRttAndLoss(int* rtt_ms, int* loss) = 0;
};

// Not owned; null restores the built-in store.
void SetBroadcastBandwidthManager(VCMBroadcastBandwidth* manager);
VCMBroadcastBandwidth* BroadcastBandwidthManager();

}  // namespace KovraRTC
