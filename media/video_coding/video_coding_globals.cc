#include "media/video_coding/video_coding_globals.h"

#include <map>
#include <mutex>

namespace KovraRTC {

std::atomic<bool> gVideoRecording{false};

namespace {
std::atomic<VCMDecoderInputCounter> g_decoder_input_counter{nullptr};
std::atomic<VCMIntraRequestSender> g_intra_request_sender{nullptr};
std::atomic<VCMDiagnosticCounter> g_diagnostic_counter{nullptr};
}  // namespace

void SetDecoderInputCounter(VCMDecoderInputCounter counter) { g_decoder_input_counter = counter; }

void CountDecoderInput(uint32_t user_id) {
  VCMDecoderInputCounter counter = g_decoder_input_counter;
  if (counter != nullptr) counter(user_id);
}

void SetIntraRequestSender(VCMIntraRequestSender sender) { g_intra_request_sender = sender; }

int SendIntraRequest(uint32_t user_id) {
  VCMIntraRequestSender sender = g_intra_request_sender;
  return sender != nullptr ? sender(user_id) : -1;
}

namespace {

std::mutex g_counter_mutex;
std::map<int, uint64_t>& Counters() {
  static std::map<int, uint64_t> counters;
  return counters;
}

// Used while no transport manager is installed: keeps the target and the
// maximum, reports no round trip and no loss.
class LocalBroadcastBandwidth : public VCMBroadcastBandwidth {
 public:
  void SetMaxBandwidthSend(uint32_t kbps) override { max_kbps_ = kbps; }
  void UpdateBweForBroadcast(uint32_t, int* rtt_ms, int* loss) override {
    if (rtt_ms) *rtt_ms = 0;
    if (loss) *loss = 0;
  }
  int GetTargetSendRate() override { return target_; }
  void SetTargetSendRate(int kbps) override { target_ = kbps; }
  void GetRttAndLoss(int* rtt_ms, int* loss) override {
    if (rtt_ms) *rtt_ms = 0;
    if (loss) *loss = 0;
  }

 private:
  std::atomic<uint32_t> max_kbps_{0};
  std::atomic<int> target_{0};
};

LocalBroadcastBandwidth g_local_manager;
std::atomic<VCMBroadcastBandwidth*> g_manager{nullptr};

}  // namespace

void SetDiagnosticCounter(VCMDiagnosticCounter counter) { g_diagnostic_counter = counter; }

void IncreaseDiagnosticCounter(int counter) {
  VCMDiagnosticCounter installed = g_diagnostic_counter;
  if (installed != nullptr) {
    installed(counter);
    return;
  }
  std::lock_guard<std::mutex> lock(g_counter_mutex);
  ++Counters()[counter];
}

uint64_t jtagCounterValue(int counter) {
  std::lock_guard<std::mutex> lock(g_counter_mutex);
  auto it = Counters().find(counter);
  return it == Counters().end() ? 0 : it->second;
}

void SetBroadcastBandwidthManager(VCMBroadcastBandwidth* manager) { g_manager = manager; }

VCMBroadcastBandwidth* BroadcastBandwidthManager() {
  VCMBroadcastBandwidth* m = g_manager.load();
  return m ? m : &g_local_manager;
}

}  // namespace KovraRTC
