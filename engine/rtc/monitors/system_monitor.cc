/*
 * Turns raw readings about one call's endpoint into grades, reporter counters and an event.
 * onUpdate drives the main path: processor and memory readings come first, then running totals
 * become rates, rates become grades, queue counters are gathered, the counter table is written and
 * the event is raised. Ping answers take a path of their own, straight into the maxima and the
 * counter table. Signals of the call change which addresses are pinged and clear counters after a
 * report. A larger grade is worse and 0 means unknown, so combining two known grades means taking
 * the larger.
 */
#include "engine/rtc/monitors/system_monitor.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/commons/cpu_usage.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/net/ping_client.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/transport/zelk_client.h"

namespace kovra {
namespace rtc {

namespace {

// Saturates instead of wrapping. The limits are held as int64_t because std::min and std::max need
// both arguments of one type.
int32_t clampToInt32(int64_t value) {
  const int64_t low = std::numeric_limits<int32_t>::min();
  const int64_t high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::max(low, std::min(high, value)));
}

// A plain cast would turn 256 into 0; here it stays 255, and a negative count becomes 0.
uint8_t clampToByte(int value) { return static_cast<uint8_t>(std::max(0, std::min(255, value))); }

// Growth of a running total; a total that went back (the engine started
// over) counts from 0.
int64_t growth(uint32_t now, uint32_t before) {
  // Example: 500 before and 620 now gives 120; 500 before and 30 now gives 30.
  return now >= before ? static_cast<int64_t>(now - before) : static_cast<int64_t>(now);
}

// Any other type, the unknown one included, counts as not mobile, so pinging stays possible on it.
bool isMobile(int type) {
  return type == commons::network::NETWORK_MOBILE_2G ||
         type == commons::network::NETWORK_MOBILE_3G ||
         type == commons::network::NETWORK_MOBILE_4G;
}

// For figures where the latest value counts. Like the two helpers below, it ignores a slot beyond
// the end of the table.
void setCounter(std::vector<int32_t>& table, size_t index, int64_t value) {
  if (index < table.size()) table[index] = clampToInt32(value);
}

// Keeps the peak since the slot was last cleared. The comparison is made on the 64-bit value,
// before clamping.
void raiseCounter(std::vector<int32_t>& table, size_t index, int64_t value) {
  if (index < table.size() && value > table[index]) table[index] = clampToInt32(value);
}

// The sum is formed in 64 bits, so a full slot saturates instead of overflowing.
void addCounter(std::vector<int32_t>& table, size_t index, int64_t value) {
  if (index < table.size()) table[index] = clampToInt32(table[index] + value);
}

}  // namespace

// ---- grading ----

int32_t SystemMonitor::gradeFrameRate(int32_t framesPerSecond) {
  // A rate of 0 grades bad, and that is also the rate while no engine counters have been read.
  if (framesPerSecond >= 49) return QUALITY_EXCELLENT;
  if (framesPerSecond >= 45) return QUALITY_GOOD;
  if (framesPerSecond >= 40) return QUALITY_POOR;
  return QUALITY_BAD;
}

int32_t SystemMonitor::gradeQueueDelay(uint32_t maxDelayMs) {
  if (maxDelayMs <= 10) return QUALITY_EXCELLENT;
  if (maxDelayMs <= 20) return QUALITY_GOOD;
  if (maxDelayMs <= 100) return QUALITY_POOR;
  return QUALITY_BAD;
}

int32_t SystemMonitor::gradeTimerDeviation(int32_t deviationMs) {
  // Widened first because the absolute value of the smallest int32_t does not fit in an int32_t.
  const int64_t deviation = std::llabs(static_cast<int64_t>(deviationMs));
  if (deviation <= 20) return QUALITY_EXCELLENT;
  if (deviation <= 30) return QUALITY_GOOD;
  if (deviation <= 100) return QUALITY_POOR;
  return QUALITY_BAD;
}

int32_t SystemMonitor::gradeThroughput(uint32_t maxDelayMs, int32_t deviationMs) {
  // The worse of the two decides: a delay of 15 ms (good) with a deviation of 40 ms (poor) gives
  // poor.
  return std::max(gradeQueueDelay(maxDelayMs), gradeTimerDeviation(deviationMs));
}

// The scale is a hundred times that of the counter table: a reading of 8500 grades bad here and is
// written there as 85.
int32_t SystemMonitor::gradeCpu(uint32_t processCpu) {
  if (processCpu >= 10000) return QUALITY_VBAD;
  if (processCpu >= 8500) return QUALITY_BAD;
  if (processCpu >= 7000) return QUALITY_POOR;
  if (processCpu >= 5000) return QUALITY_GOOD;
  return QUALITY_EXCELLENT;
}

const char* SystemMonitor::qualityName(int32_t grade) {
  switch (grade) {
    case QUALITY_EXCELLENT: return "excellent";
    case QUALITY_GOOD: return "good";
    case QUALITY_POOR: return "poor";
    case QUALITY_BAD: return "bad";
    case QUALITY_VBAD: return "very bad";
    case QUALITY_DOWN: return "down";
    default: return "unknown";
  }
}

// ---- figures ----

void SystemMonitor::ChatEndineData::update(const Sources& sources, int32_t periodMs) {
  if (!sources.engineCounters) return;
  EngineCounters now;
  if (sources.engineCounters(now) != 0) return;
  // The call statistics never pass a period below 1 ms; a zero one would
  // only divide by zero.
  if (periodMs > 0) {
    // Example: 100 more frames over 2000 ms give 100 * 1000 / 2000 = 50 frames per second, which
    // grades excellent.
    recordingRate =
        clampToInt32(growth(now.recordedFrames, previous.recordedFrames) * 1000 / periodMs);
    playoutRate = clampToInt32(growth(now.playedFrames, previous.playedFrames) * 1000 / periodMs);
  }
  const int64_t frames = growth(now.frameCount, previous.frameCount);
  // Both tests matter. After a restart the count may differ from the previous one and still be 0,
  // which makes the growth 0 and would divide by zero below.
  if (now.frameCount != previous.frameCount && frames > 0) {
    // Example: 30 ms spent on 100 new frames gives 30 * 50 / 100 = 15 ms per 50 frames.
    encoderTime =
        clampToInt32(growth(now.encoderTimeTotal, previous.encoderTimeTotal) * 50 / frames);
    decoderTime =
        clampToInt32(growth(now.decoderTimeTotal, previous.decoderTimeTotal) * 50 / frames);
  } else {
    encoderTime = 0;
    decoderTime = 0;
  }
  commons::log(commons::LOG_DEBUG, "[ep] audio encoder/decoder %d/%d ms/50 frames", encoderTime,
               decoderTime);
  // The base of the next growth moves only after a successful read; the early returns above leave
  // it alone.
  previous = now;
}

void SystemMonitor::ProcessTimeData::update(int32_t periodMs) {
  ProcessTime* groups[] = {&audioSend, &audioReceive, &videoSend, &videoReceive};
  int64_t totalTime = 0;
  for (ProcessTime* group : groups) {
    // Example: 40 ms over 80 packets gives 25. The product is formed in 64 bits, and a kind
    // without packets averages 0.
    group->average = group->packets > 0
                         ? clampToInt32(static_cast<int64_t>(group->time) * 50 / group->packets)
                         : 0;
    totalTime += group->time;
  }
  const int32_t perSecond = periodMs > 0 ? clampToInt32(totalTime * 1000 / periodMs) : 0;
  commons::log(commons::LOG_DEBUG,
               "[ep] sdk audio tx/rx time %d/%d video tx/rx time %d/%d ms/50 frames, total %d ms",
               audioSend.average, audioReceive.average, videoSend.average, videoReceive.average,
               perSecond);
  // Only the running sums start again. The averages stay for the counter table and the event, and
  // figure belongs to the call statistics.
  for (ProcessTime* group : groups) {
    group->packets = 0;
    group->time = 0;
  }
}

void SystemMonitor::QualityItem::update(int32_t grade, size_t capacity) {
  // Without this return, the loop below would call pop_back on an empty deque, since a size of 0
  // already reaches a capacity of 0.
  if (capacity == 0) return;
  while (grades_.size() >= capacity) grades_.pop_back();
  grades_.push_front(grade);
}

// With grades 2, 4 (newest first), n = 1 gives 2 and n = 2 gives 4. An n beyond the stored count
// covers what there is.
int32_t SystemMonitor::QualityItem::getWorstQuality(size_t n) const {
  int32_t worst = 0;
  for (size_t i = 0; i < n && i < grades_.size(); ++i)
    if (grades_[i] != 0 && grades_[i] > worst) worst = grades_[i];
  return worst;
}

int32_t SystemMonitor::QualityItem::getBestQuality(size_t n) const {
  int32_t best = 0;
  for (size_t i = 0; i < n && i < grades_.size(); ++i)
    if (grades_[i] != 0 && (best == 0 || grades_[i] < best)) best = grades_[i];
  return best;
}

// Reads the monitor's members as they stand, so the rates and the processor figure must be updated
// before this call.
void SystemMonitor::QualityCollection::update(const SystemMonitor& monitor) {
  recording.update(gradeFrameRate(monitor.engineData_.recordingRate), kWindow);
  playout.update(gradeFrameRate(monitor.engineData_.playoutRate), kWindow);
  const uint32_t inboundDelay = monitor.inbound_.max_delay;
  const uint32_t outboundDelay = monitor.outbound_.max_delay;
  commons::log(commons::LOG_DEBUG, "[ep] pickup i/o %u/%u timer %d", inboundDelay, outboundDelay,
               monitor.timerDeviation_);
  // The slower direction counts: delays of 8 and 60 ms are graded as 60 ms, so poor at best.
  throughput.update(gradeThroughput(std::max(inboundDelay, outboundDelay), monitor.timerDeviation_),
                    kWindow);
  cpu = gradeCpu(monitor.processCpu_);
}

// ---- the monitor ----

SystemMonitor::SystemMonitor(CallContext* call)
    : call_(call), cpuMeter_(std::make_unique<commons::cpu_usage>()) {
  cores_ = clampToByte(cpuMeter_->get_cores());
  if (call_ != nullptr) {
    auto& signals = call_->signals();
    signals.zelkEvent.connect(this, &SystemMonitor::onZelkEvent);
    signals.networkChanged.connect(this, &SystemMonitor::onNetworkChanged);
    signals.doneReportCounters.connect(this, &SystemMonitor::onDoneReportCounters);
  }
  // Kept as a member because onPingResult recognises a gateway answer by comparing addresses with
  // it.
  gatewayAddress_ = gatewayToPing();
  addPingAddress(gatewayAddress_, kPingIntervalMs);
  emitEvent();
}

// Members are destroyed in reverse order of declaration, so the two address strings that
// onPingResult compares would go before pinger_. The explicit reset makes the pinger go first.
SystemMonitor::~SystemMonitor() {
  // No ping answer may reach a half-destroyed monitor.
  pinger_.reset();
}

std::string SystemMonitor::gatewayToPing() const {
  if (call_ == nullptr) return {};
  const NetworkMonitor* network = call_->context().networkMonitor();
  if (network == nullptr || network->pingGateway().empty()) return {};
  // An address set by the user is returned as written, whatever the network; only "auto" looks at
  // the current snapshot.
  if (network->pingGateway() != NetworkMonitor::kPingAuto) return network->pingGateway();
  const auto& info = network->current();
  return commons::ip::normalize(info.ipv6_only() ? info.gateway_ip6 : info.gateway_ip4);
}

int SystemMonitor::networkType() const {
  if (call_ == nullptr) return commons::network::NETWORK_UNKNOWN;
  const NetworkMonitor* network = call_->context().networkMonitor();
  return network != nullptr ? network->networkType() : commons::network::NETWORK_UNKNOWN;
}

// The table is asked for at each use, because it can be null at one moment and present at another.
// An unset source also gives null; calling an empty std::function would throw.
std::vector<int32_t>* SystemMonitor::counterTable() const {
  return sources_.counterTable ? sources_.counterTable() : nullptr;
}

void SystemMonitor::addPingAddress(const std::string& address, int interval) {
  // IPv6 gateways are not pinged: the pinger speaks ICMP for IPv4 only.
  if (!commons::ip::is_ipv4(address)) return;
  if (!pinger_) {
    if (call_ == nullptr) return;
    // Made on first use, so that a call that pings nothing opens no socket.
    pinger_ = std::make_unique<commons::ping_client>(
        call_->context().eventLoop,
        [this](const std::string& a, int status, int value) { onPingResult(a, status, value); },
        kPingIntervalMs);
  }
  std::string unused;
  pinger_->add_address(address, interval, unused);
}

void SystemMonitor::onZelkEvent(const signal::ZelkEventData& event) {
  if (event.code != kZelkOk) return;
  if (call_ == nullptr) return;
  const NetworkMonitor* network = call_->context().networkMonitor();
  if (network == nullptr || network->pingPublic().empty()) return;
  const std::string address =
      network->pingPublic() == NetworkMonitor::kPingAuto ? event.wanIp : network->pingPublic();
  // A text with a colon passes and is remembered as the public address, but addPingAddress then
  // drops it.
  if (!commons::ip::is_ipv4(address) && address.find(':') == std::string::npos) return;
  // The same address reported again must not be added a second time.
  if (address == publicAddress_ || isMobile(networkType())) return;
  publicAddress_ = address;
  addPingAddress(publicAddress_, kPingIntervalMs);
}

// Old addresses are forgotten first, so a late answer for one of them matches nothing in
// onPingResult. The public address stays empty until the next successful event in onZelkEvent. The
// gateway comes from the network monitor's current snapshot, which must already describe the new
// network.
void SystemMonitor::onNetworkChanged(bool, int32_t, int32_t newType) {
  if (pinger_) pinger_->remove_all_addresses();
  gatewayAddress_.clear();
  publicAddress_.clear();
  if (isMobile(newType)) return;
  std::string gateway = gatewayToPing();
  if (gateway.empty()) return;
  gatewayAddress_ = std::move(gateway);
  addPingAddress(gatewayAddress_, kPingIntervalMs);
}

void SystemMonitor::onPingResult(const std::string& address, int status, int value) {
  // One lost ping lifts the maximum to 10000 ms. The table slot is cleared after each report,
  // while the member keeps its peak.
  const int32_t rtt = status == 0 ? value : kPingLostMs;
  std::vector<int32_t>* table = counterTable();
  if (!gatewayAddress_.empty() && address == gatewayAddress_) {
    maxGatewayRtt_ = std::max(maxGatewayRtt_, rtt);
    if (table != nullptr) raiseCounter(*table, kCounterGatewayRoundTrip, rtt);
  }
  // Not an else branch: when both names hold the same address, one answer counts for both.
  if (!publicAddress_.empty() && address == publicAddress_) {
    maxPublicRtt_ = std::max(maxPublicRtt_, rtt);
    if (table != nullptr) raiseCounter(*table, kCounterPublicRoundTrip, rtt);
  }
}

void SystemMonitor::updateCpuUsage() {
  onlineCores_ = clampToByte(cpuMeter_ ? cpuMeter_->get_online_cores() : 0);
  if (!cpuMeter_) {
    processCpu_ = totalCpu_ = maxProcessCpu_ = maxTotalCpu_ = 0;
    return;
  }
  uint32_t system = 0;
  uint32_t process = 0;
  // A failed reading keeps the previous figures and maxima.
  if (!cpuMeter_->get_usage(system, process)) return;
  totalCpu_ = system;
  processCpu_ = process;
  maxTotalCpu_ = std::max(maxTotalCpu_, totalCpu_);
  maxProcessCpu_ = std::max(maxProcessCpu_, processCpu_);
}

void SystemMonitor::onUpdate(int32_t periodMs) {
  updateCpuUsage();
  uint32_t memory = 0;
  if (commons::getMemoryUsage(memory)) memoryUsage_ = memory;
  engineData_.update(sources_, periodMs);
  processTimes_.update(periodMs);
  // Runs before the queue counters are gathered below, so the throughput grade combines the delays
  // of the previous update with the timer deviation set for this one.
  qualities_.update(*this);

  // Emptied first, so that without a call or a listener no figures of the previous period remain.
  inbound_ = commons::perf_counter_data();
  outbound_ = commons::perf_counter_data();
  if (call_ != nullptr) {
    call_->signals().collectInboundPerfCounters.emit(inbound_);
    call_->signals().collectOutboundPerfCounters.emit(outbound_);
  }

  if (std::vector<int32_t>* table = counterTable()) {
    raiseCounter(*table, kCounterTotalCpu, totalCpu_ / 100);
    raiseCounter(*table, kCounterProcessCpu, processCpu_ / 100);
    // Grades are written in steps of 50: poor (3) becomes 150.
    raiseCounter(*table, kCounterCpuGrade, static_cast<int64_t>(qualities_.cpu) * 50);
    raiseCounter(*table, kCounterCores, cores_);
    raiseCounter(*table, kCounterOnlineCores, onlineCores_);
    addCounter(*table, kCounterInboundSamples, inbound_.samples);
    raiseCounter(*table, kCounterInboundMaxDelay, inbound_.max_delay);
    raiseCounter(*table, kCounterInboundQueueLength, inbound_.queue_length);
    raiseCounter(*table, kCounterTimerDeviation, timerDeviation_);
    setCounter(*table, kCounterAudioSendTime, processTimes_.audioSend.average);
    setCounter(*table, kCounterAudioReceiveTime, processTimes_.audioReceive.average);
    setCounter(*table, kCounterVideoSendTime, processTimes_.videoSend.average);
    setCounter(*table, kCounterVideoReceiveTime, processTimes_.videoReceive.average);
    if (sources_.reportFigure) setCounter(*table, kCounterReportFigure, sources_.reportFigure());
  }

  // The first update fills figures, grades and counters but raises no event; the one from the
  // constructor stands until the second update.
  if (firstUpdate_) {
    firstUpdate_ = false;
    return;
  }
  emitEvent();
}

void SystemMonitor::onDoneReportCounters() {
  std::vector<int32_t>* table = counterTable();
  if (table == nullptr) return;
  // Zeroing lets raised and added slots start a new report interval. The report figure is not in
  // the list; onUpdate overwrites it when its source is connected.
  static const size_t kReset[] = {
      kCounterTotalCpu,         kCounterProcessCpu,        kCounterCpuGrade,
      kCounterCores,            kCounterOnlineCores,       kCounterInboundSamples,
      kCounterInboundMaxDelay,  kCounterInboundQueueLength, kCounterTimerDeviation,
      kCounterAudioSendTime,    kCounterAudioReceiveTime,  kCounterVideoSendTime,
      kCounterVideoReceiveTime, kCounterPublicRoundTrip,   kCounterGatewayRoundTrip};
  for (size_t index : kReset) setCounter(*table, index, 0);
}

void SystemMonitor::emitEvent() {
  signal::EndpointQualityData data;
  // A window of 1 means the newest grade alone; before the first update the histories are empty
  // and give 0.
  data.recordingGrade = qualities_.recording.getWorstQuality(1);
  data.playoutGrade = qualities_.playout.getWorstQuality(1);
  data.throughputGrade = qualities_.throughput.getWorstQuality(1);
  data.cpuGrade = qualities_.cpu;
  data.audioSendTime = processTimes_.audioSend.average;
  data.audioReceiveTime = processTimes_.audioReceive.average;
  data.videoSendTime = processTimes_.videoSend.average;
  data.videoReceiveTime = processTimes_.videoReceive.average;
  data.videoSendBytes = processTimes_.videoSend.figure;
  data.videoReceiveBytes = processTimes_.videoReceive.figure;
  commons::log(commons::LOG_DEBUG, "[ep] A/recoding %s A/playout %s S/CPU %s S/throughput %s",
               qualityName(data.recordingGrade), qualityName(data.playoutGrade),
               qualityName(data.cpuGrade), qualityName(data.throughputGrade));
  if (call_ != nullptr) call_->signals().endpointQuality.emit(data);
}

}  // namespace rtc
}  // namespace kovra
