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

// "audioEngine"."videoRecording" of the profile: received frames go to the
// video file callback and are not decoded.
extern std::atomic<bool> gVideoRecording;

// The receive side's ways out to the video engine and the back channel,
// installed by their owners so that the coding module does not link them:
// the per-user decoder-input counter, and the intra request that the
// process-wide back-channel manager sends for a user (its result; -1 while
// none is installed).
typedef void (*VCMDecoderInputCounter)(uint32_t user_id);
void SetDecoderInputCounter(VCMDecoderInputCounter counter);
void CountDecoderInput(uint32_t user_id);
typedef int (*VCMIntraRequestSender)(uint32_t user_id);
void SetIntraRequestSender(VCMIntraRequestSender sender);
int SendIntraRequest(uint32_t user_id);

// The diagnostic counters the send side raises (2501 frames handed to the
// encoder, 2502 and 2503 VP8 encodes of the high and low stream). The video
// engine installs its diagnostic table's counter when it starts and removes
// it when it ends, as it does the intra request; without one the counts go
// to the coding module's own store, which jtagCounterValue reads.
typedef void (*VCMDiagnosticCounter)(int counter);
void SetDiagnosticCounter(VCMDiagnosticCounter counter);
void IncreaseDiagnosticCounter(int counter);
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
