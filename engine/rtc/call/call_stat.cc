#include "engine/rtc/call/call_stat.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/report/sender/report_service.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/rtc/monitors/system_monitor.h"

namespace kovra {
namespace rtc {

namespace {

constexpr uint32_t kLargestInterval = INT32_MAX;

uint16_t perSecond16(uint16_t figure, int32_t durationMs) {
  return static_cast<uint16_t>(uint64_t{figure} * 1000 / static_cast<uint32_t>(durationMs));
}

// Rates and bit rates are u16 figures; a rate beyond that range is held at
// the top instead of wrapping into a small number.
uint16_t clamp16(int64_t value) {
  if (value < 0) return 0;
  return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
}

uint16_t kbps(uint32_t bytes, uint32_t elapsedMs) {
  return clamp16(static_cast<int64_t>(bytes * 8.0 / elapsedMs));
}

// Milliseconds between then and now for an interval: 1 when equal, the
// largest signed 32-bit value when the clock went back.
uint32_t intervalSince(uint64_t then, uint64_t now) {
  if (now == then) return 1;
  if (now < then) return kLargestInterval;
  const uint64_t d = now - then;
  return d > kLargestInterval ? kLargestInterval : static_cast<uint32_t>(d);
}

void setSlot(std::vector<int32_t>& counters, size_t slot, int64_t value) {
  if (slot < counters.size()) counters[slot] = static_cast<int32_t>(value);
}

}  // namespace

// ------------------------------------------------------------ trace records

namespace che {

void RemoteAudioStats::update(const RemoteAudioStats& other) {
  for (size_t i = 0; i < figures.size(); ++i)
    figures[i] = static_cast<uint16_t>(figures[i] + other.figures[i]);
  duration += other.duration;
}

void RemoteAudioStats::normalize() {
  if (duration <= 0) return;
  for (size_t i = 1; i < figures.size(); ++i) figures[i] = perSecond16(figures[i], duration);
}

void LocalVideoStats::update(const LocalVideoStats& other) {
  figures[0] = other.figures[0];
  figures[1] = other.figures[1];
  for (size_t i = 2; i < figures.size(); ++i)
    figures[i] = static_cast<uint16_t>(figures[i] + other.figures[i]);
  duration += other.duration;
}

void LocalVideoStats::normalize() {
  if (duration <= 0) return;
  // Encode time per 50 frames, before the frame count becomes a rate.
  if (figures[4] != 0) figures[7] = static_cast<uint16_t>(uint32_t{figures[7]} * 50 / figures[4]);
  for (size_t n : {3, 4, 5, 6, 7, 10, 11, 13, 14})
    figures[n - 1] = perSecond16(figures[n - 1], duration);
  for (size_t n : {9, 12})
    figures[n - 1] = static_cast<uint16_t>(static_cast<int>(figures[n - 1] * 8.0 / duration));
}

void RemoteVideoStats::update(const RemoteVideoStats& other) {
  for (size_t i = 0; i < figures.size(); ++i)
    figures[i] = static_cast<uint16_t>(figures[i] + other.figures[i]);
  lastFlag = other.lastFlag;
  duration += other.duration;
}

void RemoteVideoStats::normalize() {
  if (duration <= 0) return;
  // Decode time per 50 frames, before the frame count becomes a rate.
  if (figures[2] != 0) figures[5] = static_cast<uint16_t>(uint32_t{figures[5]} * 50 / figures[2]);
  for (size_t i = 0; i < 5; ++i) figures[i] = perSecond16(figures[i], duration);
}

}  // namespace che

// ------------------------------------------------------------ life

CallStat::CallStat(CallContext& callContext) : CallStat(callContext, Hooks()) {}

CallStat::CallStat(CallContext& callContext, Hooks hooks)
    : callContext_(callContext), hooks_(std::move(hooks)) {
  startTs_ = wallNow();
  monitor_.reset(new SystemMonitor(&callContext_));
  SystemMonitor::Sources sources;
  sources.engineCounters = [this](SystemMonitor::EngineCounters& out) {
    EngineEvents events{};
    if (!hooks_.engineEvents) return -7;
    const int result = hooks_.engineEvents(events);
    if (result != 0) return result;
    // Recording and playout callbacks, encode and decode time totals and
    // the frames those times cover.
    out.recordedFrames = events[21];
    out.playedFrames = events[22];
    out.frameCount = events[28];
    out.encoderTimeTotal = events[31];
    out.decoderTimeTotal = events[32];
    return 0;
  };
  sources.counterTable = [this] { return counterTable(); };
  // Slot 56: the share of reports the server acknowledged.
  sources.reportFigure = [this]() -> int32_t {
    RtcContext& engine = callContext_.context();
    return engine.hasReportService() ? engine.getReportService().ackRate() : 0;
  };
  monitor_->setSources(std::move(sources));
  commons::event_engine& loop = callContext_.context().eventLoop;
  loop.reset_traffic_counters();
  if (hooks_.startTimer) loop.create_timer([this] { onTimer(); }, kTimerMs, true).swap(timer_);
}

CallStat::~CallStat() {
  timer_.reset();
  updateStat(intervalSince(lastTimerTs_, now()));
  const std::string total = convertNumber(lastTxBytes_ + lastRxBytes_);
  commons::log(commons::LOG_INFO,
               "**CALL STATS: duration %s, tx %s bytes, rx %s bytes, total %s bytes",
               convertDuration(duration_).c_str(), convertNumber(lastTxBytes_).c_str(),
               convertNumber(lastRxBytes_).c_str(), total.c_str());
  RtcStats stats;
  toRtcStats(stats);
  callContext_.context().notification.onLeaveChannel(stats);
  monitor_.reset();
}

uint64_t CallStat::now() const { return hooks_.clock ? hooks_.clock() : commons::steady_ms(); }

uint64_t CallStat::wallNow() const {
  if (hooks_.wallClock) return hooks_.wallClock();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// ------------------------------------------------------------ periodic work

void CallStat::onTimer() {
  const uint64_t now = this->now();
  const uint32_t elapsed = lastTimerTs_ == 0 ? static_cast<uint32_t>(kTimerMs)
                                             : intervalSince(lastTimerTs_, now);
  updateStat(elapsed);

  if (lastPrintTs_ == 0 || static_cast<uint32_t>(now - lastPrintTs_) > kPrintMs) {
    const bool first = lastPrintTs_ == 0;
    lastPrintTs_ = now;
    if (!first) printStat(now);
  }

  if (now != lastCounterTs_) {
    const uint32_t d = now < lastCounterTs_ ? kLargestInterval : intervalSince(lastCounterTs_, now);
    if (d > kCounterMs) {
      const bool first = lastCounterTs_ == 0;
      lastCounterTs_ = now;
      if (!first) {
        updateChatEngineCounters(d);
        updateTraceCounters(d);
        std::vector<int32_t>* counters = counterTable();
        if (counters != nullptr) {
          writeOwnCounters(*counters);
          if (hooks_.reportCounters) hooks_.reportCounters();
        }
      }
    }
  }

  lastTimerTs_ = now;
  RtcStats stats;
  toRtcStats(stats);
  callContext_.context().notification.onRtcStats(stats);
  if (hooks_.onCallStat) hooks_.onCallStat();
}

std::vector<int32_t>* CallStat::counterTable() const {
  return hooks_.counters ? hooks_.counters() : nullptr;
}

void CallStat::updateEndpoint(uint32_t elapsedMs) {
  monitor_->setTimerDeviation(
      std::abs(static_cast<int32_t>(elapsedMs) - static_cast<int32_t>(kTimerMs)));
  monitor_->onUpdate(static_cast<int32_t>(std::min<uint32_t>(elapsedMs, kLargestInterval)));
  endpoint_.printProcessCpu = std::max(endpoint_.printProcessCpu, monitor_->processCpu());
  endpoint_.printTotalCpu = std::max(endpoint_.printTotalCpu, monitor_->totalCpu());
}

void CallStat::updateStat(uint32_t elapsedMs) {
  if (elapsedMs == 0) elapsedMs = 1;
  updateEndpoint(elapsedMs);

  const commons::event_engine& loop = callContext_.context().eventLoop;
  const uint32_t bytesSent = static_cast<uint32_t>(loop.bytes_sent);
  const uint32_t bytesReceived = static_cast<uint32_t>(loop.bytes_received);
  const uint32_t packetsSent = static_cast<uint32_t>(loop.packets_sent);
  const uint32_t packetsReceived = static_cast<uint32_t>(loop.packets_received);
  const uint32_t reportBytes = hooks_.reportBytesSent ? hooks_.reportBytesSent() : 0;

  if (lastTimerTs_ != 0) {
    txKbps_ = kbps(bytesSent - lastTxBytes_, elapsedMs);
    rxKbps_ = kbps(bytesReceived - lastRxBytes_, elapsedMs);
    audioTxKbps_ = kbps(audioTxBytes_, elapsedMs);
    audioRxKbps_ = kbps(audioRxBytes_, elapsedMs);
    videoTxKbps_ = kbps(videoTxBytes_, elapsedMs);
    videoRxKbps_ = kbps(videoRxBytes_, elapsedMs);
    broadcastTxKbps_ = kbps(broadcastTxBytes, elapsedMs);
    broadcastRxKbps_ = kbps(broadcastRxBytes, elapsedMs);
    reportKbps_ = kbps(reportBytes - lastReportBytes_, elapsedMs);
    txPacketRate_ =
        clamp16(static_cast<int64_t>((packetsSent - lastTxPackets_) * 1000.0 / elapsedMs));
    rxPacketRate_ =
        clamp16(static_cast<int64_t>((packetsReceived - lastRxPackets_) * 1000.0 / elapsedMs));
  }
  lastTxBytes_ = bytesSent;
  lastRxBytes_ = bytesReceived;
  lastTxPackets_ = packetsSent;
  lastRxPackets_ = packetsReceived;
  lastReportBytes_ = reportBytes;
  audioTxBytes_ = audioRxBytes_ = videoTxBytes_ = videoRxBytes_ = 0;
  broadcastTxBytes = broadcastRxBytes = 0;

  const uint64_t wall = wallNow();
  duration_ = wall > startTs_ ? static_cast<uint32_t>((wall - startTs_) / 1000) : 0;

  const uint32_t p2pBytes = hooks_.p2pBytesSent ? hooks_.p2pBytesSent() : 0;
  if (lastTimerTs_ != 0) p2pTxKbps_ = kbps(p2pBytes - lastP2pBytes_, elapsedMs);
  lastP2pBytes_ = p2pBytes;

  if (commons::log_enabled(commons::LOG_DEBUG))
    commons::log(commons::LOG_DEBUG, "byte rate (kbps): tx=%u, rx=%u, total=%u", txKbps_, rxKbps_,
                 txKbps_ + rxKbps_);
}

void CallStat::toRtcStats(RtcStats& stats) const {
  stats.duration = duration_;
  stats.txBytes = lastTxBytes_;
  stats.rxBytes = lastRxBytes_;
  stats.txKBitrate = txKbps_;
  stats.rxKBitrate = rxKbps_;
  stats.rxAudioKBitrate = audioRxKbps_;
  stats.txAudioKBitrate = audioTxKbps_;
  stats.rxVideoKBitrate = videoRxKbps_;
  stats.txVideoKBitrate = videoTxKbps_;
  const PeerManager* peers = callContext_.peerManager();
  stats.users = static_cast<uint32_t>((peers ? peers->peerCount() : 0) + 1);
  stats.cpuAppUsage = monitor_->processCpu() / 100.0;
  stats.cpuTotalUsage = monitor_->totalCpu() / 100.0;
}

void CallStat::printStat(uint64_t) {
  const uint32_t app = endpoint_.printProcessCpu;
  const uint32_t total = endpoint_.printTotalCpu;
  endpoint_.printProcessCpu = 0;
  endpoint_.printTotalCpu = 0;
  if (!commons::log_enabled(commons::LOG_INFO)) return;
  commons::log(commons::LOG_INFO,
               "**CALL STATS: duraton %s cpu app/total %u.%u/%u.%u tx/rx: %s/%s kbps %s/%s bytes",
               convertDuration(duration_).c_str(), app / 100, app % 100, total / 100, total % 100,
               convertNumber(txKbps_).c_str(), convertNumber(rxKbps_).c_str(),
               convertNumber(lastTxBytes_).c_str(), convertNumber(lastRxBytes_).c_str());
}

// ------------------------------------------------------------ counters

void CallStat::updateChatEngineCounters(uint32_t d) {
  EngineEvents events{};
  if (d == 0 || !hooks_.engineEvents || hooks_.engineEvents(events) != 0) return;
  // Per-second rate of one event field against the previous record.
  auto rate = [&](size_t field) -> uint32_t {
    return static_cast<uint32_t>(uint64_t{events[field] - lastEvents_[field]} * 1000 / d);
  };
  auto capped = [&](size_t field) { return std::min<uint32_t>(rate(field), 1000); };

  const uint32_t recordingRate = capped(21);
  const uint32_t playoutRate = capped(22);
  eventRate28_ = rate(28);
  eventRate29_ = rate(29);

  std::vector<int32_t>* table = counterTable();
  if (table != nullptr) {
    std::vector<int32_t>& c = *table;
    const size_t eventSlots[][2] = {{3, 11},  {4, 12},  {5, 13},  {6, 14},  {7, 18},
                                    {8, 17},  {9, 19},  {10, 20}, {16, 24}, {17, 25},
                                    {34, 15}, {35, 16}};
    for (const auto& s : eventSlots) setSlot(c, s[0], events[s[1]]);
    setSlot(c, 11, capped(26));
    setSlot(c, 12, capped(27));
    setSlot(c, 13, recordingRate);
    setSlot(c, 14, playoutRate);
    setSlot(c, 15, capped(23));
    const uint32_t frames = events[28] - lastEvents_[28];
    if (frames != 0) {
      const uint32_t encode = events[31] - lastEvents_[31];
      const uint32_t decode = events[32] - lastEvents_[32];
      setSlot(c, 26, uint64_t{encode} * 50 / frames);
      setSlot(c, 27, uint64_t{decode} * 50 / frames);
    }
    setSlot(c, 83, rate(30));
  }

  // A device that delivers some but far too few 10 ms callbacks is failing.
  if (recordingRate >= 1 && recordingRate <= 39)
    callContext_.context().notification.onWarning(1021, "audio recording device is malfunctioning");
  if (playoutRate >= 1 && playoutRate <= 39)
    callContext_.context().notification.onWarning(1020, "audio playout device is malfunctioning");

  lastEvents_ = events;
}

void CallStat::updateTraceCounters(uint32_t d) {
  if (d == 0) d = 1;
  std::vector<int32_t>* table = counterTable();
  if (table != nullptr) {
    std::vector<int32_t>& c = *table;
    remoteAudio_.normalize();
    localVideo_.normalize();
    remoteVideo_.normalize();
    sdk::AudioStats audio = audioStats_;
    audio.normalize(d);

    setSlot(c, 73, unsetFigure73_);
    setSlot(c, 74, unsetFigure74_);
    setSlot(c, 75, eventRate28_);
    setSlot(c, 76, eventRate29_);
    for (size_t i = 0; i < 6; ++i) setSlot(c, 77 + i, remoteAudio_.figures[i]);
    for (size_t i = 0; i < 7; ++i) setSlot(c, 84 + i, localVideo_.figures[i]);
    const size_t localTail[][2] = {{92, 11}, {93, 10}, {94, 9}, {95, 14}, {96, 13}, {97, 12}};
    for (const auto& s : localTail) setSlot(c, s[0], localVideo_.figures[s[1] - 1]);
    const size_t remoteSlots[][2] = {{98, 1}, {99, 2}, {101, 4}, {102, 5}};
    for (const auto& s : remoteSlots) setSlot(c, s[0], remoteVideo_.figures[s[1] - 1]);
    setSlot(c, 103, audio.voicedPacketsSent);
    if (104 < c.size())
      setSlot(c, 104, (int64_t{c[22]} - c[23]) * audio.voicedPacketsSent);
    setSlot(c, 105, audio.silentPacketsSent);
    setSlot(c, 106, audio.packetsReceived);
    setSlot(c, 107, audioSendFailures_);
    setSlot(c, 108, audioPacketsDropped_);
    setSlot(c, 109, uint64_t{videoPacketsSent_} * 1000 / d);
    setSlot(c, 110, uint64_t{videoPacketsReceived_} * 1000 / d);
    setSlot(c, 111, videoSendFailures_);
    setSlot(c, 112, videoPacketsDropped_);
    setSlot(c, 28, localVideo_.figures[7]);
    setSlot(c, 29, remoteVideo_.figures[5]);
  }
  // The observer's figures cover one period whether or not a table takes them.
  IPacketObserverFilter* observer =
      hooks_.packetObserverFilter ? hooks_.packetObserverFilter() : nullptr;
  if (observer != nullptr) {
    std::vector<int32_t> none;
    observer->reportStats(table != nullptr ? *table : none);
  }

  unsetFigure73_ = unsetFigure74_ = 0;
  eventRate28_ = eventRate29_ = 0;
  remoteAudio_ = che::RemoteAudioStats();
  localVideo_ = che::LocalVideoStats();
  remoteVideo_ = che::RemoteVideoStats();
  audioStats_ = sdk::AudioStats();
  audioSendFailures_ = audioPacketsDropped_ = 0;
  videoPacketsSent_ = videoPacketsReceived_ = 0;
  videoSendFailures_ = videoPacketsDropped_ = 0;
}

void CallStat::writeOwnCounters(std::vector<int32_t>& c) {
  CallParameterCollection& p = callContext_.parameters();
  setSlot(c, 18, audioTxKbps_);
  setSlot(c, 19, audioRxKbps_);
  setSlot(c, 20, lastAudioPayloadType_);
  setSlot(c, 21, lastVideoCodecMode_);
  setSlot(c, 36, lastVideoFlag_);
  const int mute = (p.audio.muteMe.get() ? 1 : 0) | (p.audio.mutePeers.get() ? 2 : 0) |
                   (p.video.muteMe.get() ? 4 : 0) | (p.video.mutePeers.get() ? 8 : 0);
  setSlot(c, 39, mute);
  if (p.misc.channelProfile.get() == 1) setSlot(c, 54, callContext_.clientRole());
  setSlot(c, 57, txKbps_);
  setSlot(c, 58, rxKbps_);
  setSlot(c, 59, lastTxBytes_ / 1024);
  setSlot(c, 60, lastRxBytes_ / 1024);
  setSlot(c, 61, txPacketRate_);
  setSlot(c, 62, rxPacketRate_);
  setSlot(c, 63, p2pTxKbps_);
  setSlot(c, 64, hooks_.p2pPeerDelay ? hooks_.p2pPeerDelay() : 0);
  setSlot(c, 65, broadcastTxKbps_);
  setSlot(c, 66, broadcastRxKbps_);
  setSlot(c, 67, reportKbps_);
  const PeerManager* peers = callContext_.peerManager();
  setSlot(c, 68, peers ? peers->peerCount() : 0);
}

// ------------------------------------------------------------ packet hooks

void CallStat::onBeginSendAudioPacket(const audio_packet_t& packet) {
  if (packet.voiced != 0) {
    ++audioStats_.voicedPacketsSent;
    lastAudioPayloadType_ = packet.payloadType;
  } else {
    ++audioStats_.silentPacketsSent;
  }
  audioTxBytes_ += static_cast<uint32_t>(packet.payload.size());
}

void CallStat::onEndSendAudioPacket(int result, uint32_t elapsedMs) {
  if (result != 0) ++audioSendFailures_;
  SystemMonitor::ProcessTime& t = monitor_->processTimes().audioSend;
  ++t.packets;
  t.time += static_cast<int32_t>(elapsedMs);
}

void CallStat::onBeginSendVideoPacket(const video_packet_t& packet) {
  ++videoPacketsSent_;
  lastVideoCodecMode_ = packet.codecMode;
  lastVideoFlag_ = (packet.videoFlags >> 2) & 1;
  videoTxBytes_ += static_cast<uint32_t>(packet.payload.size());
}

void CallStat::onEndSendVideoPacket(const video_packet_t& packet, int result,
                                    uint32_t elapsedMs) {
  if (result != 0) ++videoSendFailures_;
  SystemMonitor::ProcessTime& t = monitor_->processTimes().videoSend;
  ++t.packets;
  t.time += static_cast<int32_t>(elapsedMs);
  t.figure = (packet.videoFlags >> 2) & 1;
}

void CallStat::onEndRecvAudioPacket(const audio_packet_t& packet, bool dropped,
                                    uint32_t elapsedMs) {
  ++audioStats_.packetsReceived;
  if (dropped) ++audioPacketsDropped_;
  audioRxBytes_ += static_cast<uint32_t>(packet.payload.size());
  SystemMonitor::ProcessTime& t = monitor_->processTimes().audioReceive;
  ++t.packets;
  t.time += static_cast<int32_t>(elapsedMs);
}

void CallStat::onEndRecvVideoPacket(const video_packet_t& packet, bool dropped,
                                    uint32_t elapsedMs) {
  ++videoPacketsReceived_;
  if (dropped) ++videoPacketsDropped_;
  SystemMonitor::ProcessTime& t = monitor_->processTimes().videoReceive;
  t.packets += 2;
  t.time += 2 * static_cast<int32_t>(elapsedMs);
  t.figure = (packet.videoFlags >> 2) & 1;
  videoRxBytes_ += static_cast<uint32_t>(packet.payload.size());
}

void CallStat::updateAudioTraceStats(const che::RemoteAudioStats& stats) {
  remoteAudio_.update(stats);
}

void CallStat::updateVideoTraceStats(const che::LocalVideoStats& local,
                                     const che::RemoteVideoStats& remote) {
  localVideo_.update(local);
  remoteVideo_.update(remote);
  // Encode and decode time per 50 frames (0 without frames).
  auto per50 = [](uint16_t total, uint16_t frames) {
    return frames == 0 ? 0 : static_cast<int32_t>(uint32_t{total} * 50 / frames);
  };
  endpoint_.videoEncodeTime = per50(local.figures[7], local.figures[4]);
  endpoint_.videoDecodeTime = per50(remote.figures[5], remote.figures[2]);
  monitor_->processTimes().videoSend.figure = lastVideoFlag_;
  monitor_->processTimes().videoReceive.figure = remote.lastFlag;
  if (commons::log_enabled(commons::LOG_DEBUG))
    commons::log(commons::LOG_DEBUG, "[ep] video encoder/decoder %d/%d ms/10 frames",
                 endpoint_.videoEncodeTime, endpoint_.videoDecodeTime);
}

// ------------------------------------------------------------ texts

std::string CallStat::convertDuration(uint32_t s) {
  char text[48];
  if (s >= 3600)
    std::snprintf(text, sizeof(text), "%uh%um%us", s / 3600, (s % 3600) / 60, s % 60);
  else if (s < 60)
    std::snprintf(text, sizeof(text), "%us", s);
  else
    std::snprintf(text, sizeof(text), "%um%us", s / 60, s % 60);
  return text;
}

std::string CallStat::convertNumber(uint32_t n) {
  const uint32_t m = n >> 20;
  const uint32_t k = (n >> 10) & 1023;
  const uint32_t b = n & 1023;
  char text[32];
  if (m != 0)
    std::snprintf(text, sizeof(text), "%u.%uM", m, k);
  else if (k != 0)
    std::snprintf(text, sizeof(text), "%u.%uK", k, b);
  else
    std::snprintf(text, sizeof(text), "%u", b);
  return text;
}

}  // namespace rtc
}  // namespace kovra
