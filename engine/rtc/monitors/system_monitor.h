// Judges the health of the local endpoint during a call: how regularly audio
// is recorded and played, how busy the processors are, how late the engine
// thread serves its queues and timer, how long the engine spends per packet,
// and how far away the first hop and the public address are. The figures
// become four quality grades (raised as the call's endpointQuality signal),
// counters of the call reporter, and the queue counters the engine gathers
// on the two collect signals. One per call, made and driven by the call
// statistics (onUpdate every 2 s). Engine thread only.
//
// Pinging follows the network monitor's ping settings ("rtc.ping.gateway",
// "rtc.ping.public"), which are off by default: without them the monitor
// sends nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"

namespace kovra {
namespace commons {
class cpu_usage;
class ping_client;
}  // namespace commons

namespace rtc {

class CallContext;

namespace signal {
struct ZelkEventData;  // engine/transport/zelk_client.h
}  // namespace signal

class SystemMonitor : public sigslot::has_slots<> {
 public:
  enum QUALITY_TYPE : int32_t {
    QUALITY_UNKNOWN = 0,
    QUALITY_EXCELLENT = 1,
    QUALITY_GOOD = 2,
    QUALITY_POOR = 3,
    QUALITY_BAD = 4,
    QUALITY_VBAD = 5,
    QUALITY_DOWN = 6,
  };

  static constexpr int kPingIntervalMs = 2000;
  // The round trip an unanswered ping counts as.
  static constexpr int kPingLostMs = 10000;
  static constexpr int kNominalPeriodMs = 2000;

  // Call reporter counter slots written here.
  enum Counter : size_t {
    kCounterTotalCpu = 40,
    kCounterProcessCpu = 41,
    kCounterCpuGrade = 42,
    kCounterCores = 43,
    kCounterOnlineCores = 44,
    kCounterInboundSamples = 46,
    kCounterInboundMaxDelay = 47,
    kCounterInboundQueueLength = 48,
    kCounterTimerDeviation = 49,
    kCounterAudioSendTime = 50,
    kCounterAudioReceiveTime = 51,
    kCounterVideoSendTime = 52,
    kCounterVideoReceiveTime = 53,
    kCounterReportFigure = 56,
    kCounterPublicRoundTrip = 70,
    kCounterGatewayRoundTrip = 71,
  };

  // The audio engine's running totals this monitor turns into rates.
  struct EngineCounters {
    uint32_t recordedFrames = 0;
    uint32_t playedFrames = 0;
    uint32_t encoderTimeTotal = 0;  // ms
    uint32_t decoderTimeTotal = 0;  // ms
    uint32_t frameCount = 0;        // frames the two times cover
  };

  // What the monitor reads and writes of parts of the call that keep their
  // own state. The call statistics connect them; a missing one leaves its
  // figures as they are.
  struct Sources {
    // The media adapter's engine counters; non-zero when unreadable.
    std::function<int(EngineCounters&)> engineCounters;
    // The call reporter's counter table; null while the call is not
    // reported.
    std::function<std::vector<int32_t>*()> counterTable;
    // The report service's percentage figure of its last timer round.
    std::function<int32_t()> reportFigure;
  };

  // Audio engine figures.
  struct ChatEndineData {
    int32_t recordingRate = 0;  // frames per second
    int32_t playoutRate = 0;
    int32_t encoderTime = 0;  // ms per 50 frames
    int32_t decoderTime = 0;
    EngineCounters previous;

    // Reads the counters (a failure leaves every figure as it is) and turns
    // the growth since the previous read into rates over periodMs.
    void update(const Sources& sources, int32_t periodMs);
    void reset() { *this = ChatEndineData(); }
  };

  // How long the engine spends handling packets, per kind.
  struct ProcessTime {
    int32_t packets = 0;
    int32_t time = 0;     // ms in the current period
    int32_t average = 0;  // ms per 50 packets over the last period
    uint8_t figure = 0;   // set by the call statistics (video only)
  };
  struct ProcessTimeData {
    ProcessTime audioSend;
    ProcessTime audioReceive;
    ProcessTime videoSend;
    ProcessTime videoReceive;

    // Averages of the period just ended; starts the next one.
    void update(int32_t periodMs);
  };

  // Recent grades, newest first.
  class QualityItem {
   public:
    void update(int32_t grade, size_t capacity);
    // Largest (worst) non-zero grade among the newest n; 0 when none.
    int32_t getWorstQuality(size_t n) const;
    // Smallest (best) non-zero grade among the newest n; 0 when none.
    int32_t getBestQuality(size_t n) const;
    size_t size() const { return grades_.size(); }

   private:
    std::deque<int32_t> grades_;
  };

  struct QualityCollection {
    static constexpr size_t kWindow = 2;

    QualityItem recording;
    QualityItem playout;
    QualityItem throughput;
    int32_t cpu = 0;

    void update(const SystemMonitor& monitor);
  };

  // The grading rules.
  static int32_t gradeFrameRate(int32_t framesPerSecond);
  static int32_t gradeQueueDelay(uint32_t maxDelayMs);
  static int32_t gradeTimerDeviation(int32_t deviationMs);
  static int32_t gradeThroughput(uint32_t maxDelayMs, int32_t deviationMs);
  static int32_t gradeCpu(uint32_t processCpu);
  static const char* qualityName(int32_t grade);

  // Connects to the call's signals, starts pinging the gateway (when the
  // settings allow) and raises one endpointQuality with every grade 0.
  explicit SystemMonitor(CallContext* call);
  ~SystemMonitor() override;
  SystemMonitor(const SystemMonitor&) = delete;
  SystemMonitor& operator=(const SystemMonitor&) = delete;

  void setSources(Sources sources) { sources_ = std::move(sources); }

  // One update period of periodMs has ended.
  void onUpdate(int32_t periodMs);
  void updateCpuUsage();
  void onZelkEvent(const signal::ZelkEventData& event);
  void onNetworkChanged(bool ipv6Changed, int32_t oldType, int32_t newType);
  void onPingResult(const std::string& address, int status, int value);
  // Pings an IPv4 address; anything else is ignored.
  void addPingAddress(const std::string& address, int interval);
  void onDoneReportCounters();
  void emitEvent();

  // |actual update period - 2000| in ms, stored by the call statistics
  // before each update.
  void setTimerDeviation(int32_t deviationMs) { timerDeviation_ = deviationMs; }
  ProcessTimeData& processTimes() { return processTimes_; }

  const ChatEndineData& engineData() const { return engineData_; }
  const QualityCollection& qualities() const { return qualities_; }
  uint32_t processCpu() const { return processCpu_; }
  uint32_t totalCpu() const { return totalCpu_; }
  uint32_t maxProcessCpu() const { return maxProcessCpu_; }
  uint32_t maxTotalCpu() const { return maxTotalCpu_; }
  uint8_t cores() const { return cores_; }
  uint8_t onlineCores() const { return onlineCores_; }
  // Resident memory of the process at the last update (bytes, low 32 bits).
  uint32_t memoryUsage() const { return memoryUsage_; }
  int32_t timerDeviation() const { return timerDeviation_; }
  int32_t maxGatewayRtt() const { return maxGatewayRtt_; }
  int32_t maxPublicRtt() const { return maxPublicRtt_; }
  const commons::perf_counter_data& inboundPerfCounters() const { return inbound_; }
  const commons::perf_counter_data& outboundPerfCounters() const { return outbound_; }
  const std::string& gatewayAddress() const { return gatewayAddress_; }
  const std::string& publicAddress() const { return publicAddress_; }
  commons::ping_client* pinger() { return pinger_.get(); }

 private:
  // The gateway to ping on the current network, by the settings; empty when
  // none.
  std::string gatewayToPing() const;
  // The current network type; -1 when unknown.
  int networkType() const;
  std::vector<int32_t>* counterTable() const;

  CallContext* call_;
  Sources sources_;
  ChatEndineData engineData_;
  ProcessTimeData processTimes_;
  uint32_t processCpu_ = 0;
  uint32_t totalCpu_ = 0;
  uint32_t maxProcessCpu_ = 0;
  uint32_t maxTotalCpu_ = 0;
  uint8_t cores_ = 0;
  uint8_t onlineCores_ = 0;
  uint32_t memoryUsage_ = 0;
  int32_t timerDeviation_ = 0;
  int32_t maxGatewayRtt_ = 0;
  int32_t maxPublicRtt_ = 0;
  commons::perf_counter_data inbound_;
  commons::perf_counter_data outbound_;
  QualityCollection qualities_;
  bool firstUpdate_ = true;
  std::unique_ptr<commons::cpu_usage> cpuMeter_;
  std::unique_ptr<commons::ping_client> pinger_;
  std::string gatewayAddress_;
  std::string publicAddress_;
};

}  // namespace rtc
}  // namespace kovra
