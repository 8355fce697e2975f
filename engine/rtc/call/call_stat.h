// Traffic figures of one call. Every 2 seconds the bit rates go to the
// application as RtcStats, every 30 seconds a summary line goes to the log,
// and every 5 seconds (or more) a set of counters goes to the call
// reporter's counter table, taken from the media engine's event record, the
// media adapter's trace figures and the figures of the last period. The call
// manager makes one at join, feeds it every media packet and broadcast, and
// drops it at leave; dropping it reports the final RtcStats with the leave.
// Engine thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtc/api/rtc_engine_types.h"
#include "engine/rtc/call/audio_stats.h"

namespace kovra {
namespace commons {
class timer_event;
}  // namespace commons

namespace rtc {

class CallContext;
class IPacketObserverFilter;
class SystemMonitor;
struct audio_packet_t;
struct video_packet_t;

namespace che {

// Trace figures the media adapter gathers from the media engine's remote
// audio reports.
struct RemoteAudioStats {
  std::array<uint16_t, 6> figures{};  // figure n at index n - 1
  int32_t duration = 0;               // ms

  void update(const RemoteAudioStats& other);
  // Figures 2 to 6 become per-second values over the duration.
  void normalize();
};

// Trace figures of the local video sender.
struct LocalVideoStats {
  std::array<uint16_t, 14> figures{};  // figure 5 frames, figure 8 encode time total
  int32_t duration = 0;

  void update(const LocalVideoStats& other);
  void normalize();
};

// Trace figures of the remote video receivers.
struct RemoteVideoStats {
  std::array<uint16_t, 6> figures{};  // figure 3 frames, figure 6 decode time total
  uint8_t lastFlag = 0;
  int32_t duration = 0;

  void update(const RemoteVideoStats& other);
  void normalize();
};

}  // namespace che

class CallStat {
 public:
  static constexpr uint64_t kTimerMs = 2000;
  static constexpr uint32_t kPrintMs = 30000;
  static constexpr uint32_t kCounterMs = 5000;
  // The media engine's event record: 33 counters read by word index.
  using EngineEvents = std::array<uint32_t, 33>;

  // What the statistics read of the rest of the call. Anything left empty
  // reads as absent (no reporter table, no media engine events, 0 bytes).
  struct Hooks {
    std::function<uint64_t()> clock;      // steady ms; null: commons::steady_ms
    std::function<uint64_t()> wallClock;  // wall-clock ms; null: the system clock
    // The call reporter's counter table, or null without a reporter.
    std::function<std::vector<int32_t>*()> counters;
    // Sends the counter table (the reporter's reportCounters).
    std::function<void()> reportCounters;
    // 0 with the media engine's event record.
    std::function<int(EngineEvents&)> engineEvents;
    // The application packet observer's filter, or null.
    std::function<IPacketObserverFilter*()> packetObserverFilter;
    std::function<uint32_t()> reportBytesSent;  // report sender, total bytes
    std::function<uint32_t()> p2pBytesSent;     // peer-to-peer path, total bytes
    std::function<int()> p2pPeerDelay;
    // After every 2-second update (the network observer's onCallStat).
    std::function<void()> onCallStat;
    // Whether to arm the 2-second timer on the engine loop (tests drive onTimer).
    bool startTimer = true;
  };

  // Zeroes the engine loop's traffic counters and starts the 2-second timer.
  explicit CallStat(CallContext& callContext);
  CallStat(CallContext& callContext, Hooks hooks);
  // Final update, the closing log line, and the RtcStats go to the
  // application with the leave-channel event.
  ~CallStat();
  CallStat(const CallStat&) = delete;
  CallStat& operator=(const CallStat&) = delete;

  void onTimer();
  void updateStat(uint32_t elapsedMs);
  void toRtcStats(RtcStats& stats) const;
  void printStat(uint64_t now);
  void updateChatEngineCounters(uint32_t elapsedMs);
  void updateTraceCounters(uint32_t elapsedMs);

  // Packet hooks of the call manager's send and receive paths.
  void onBeginSendAudioPacket(const audio_packet_t& packet);
  // result: what the send path returned (non-zero: the packet did not go).
  void onEndSendAudioPacket(int result, uint32_t elapsedMs);
  void onBeginSendVideoPacket(const video_packet_t& packet);
  void onEndSendVideoPacket(const video_packet_t& packet, int result, uint32_t elapsedMs);
  void onEndRecvAudioPacket(const audio_packet_t& packet, bool dropped, uint32_t elapsedMs);
  void onEndRecvVideoPacket(const video_packet_t& packet, bool dropped, uint32_t elapsedMs);

  void updateAudioTraceStats(const che::RemoteAudioStats& stats);
  void updateVideoTraceStats(const che::LocalVideoStats& local,
                             const che::RemoteVideoStats& remote);

  // "1h2m5s", "2m5s", "5s".
  static std::string convertDuration(uint32_t seconds);
  // "1.512M", "4.904K", "1000": MiB and KiB with the remainder in the next
  // unit as the "decimal".
  static std::string convertNumber(uint32_t n);

  // Bytes of broadcast datagrams in the current period, with their 28 IP
  // and UDP header bytes (the media edge links add to them directly).
  uint32_t broadcastTxBytes = 0;
  uint32_t broadcastRxBytes = 0;

  // Figures of the last update, for inspection.
  uint32_t duration() const { return duration_; }
  uint16_t txKbps() const { return txKbps_; }
  uint16_t rxKbps() const { return rxKbps_; }
  uint16_t audioTxKbps() const { return audioTxKbps_; }
  uint16_t audioRxKbps() const { return audioRxKbps_; }
  uint16_t videoTxKbps() const { return videoTxKbps_; }
  uint16_t videoRxKbps() const { return videoRxKbps_; }
  uint16_t broadcastTxKbps() const { return broadcastTxKbps_; }
  uint16_t broadcastRxKbps() const { return broadcastRxKbps_; }
  uint16_t reportKbps() const { return reportKbps_; }
  uint16_t p2pTxKbps() const { return p2pTxKbps_; }
  uint16_t txPacketRate() const { return txPacketRate_; }
  uint16_t rxPacketRate() const { return rxPacketRate_; }
  uint32_t lastTxBytes() const { return lastTxBytes_; }
  uint32_t lastRxBytes() const { return lastRxBytes_; }
  uint64_t lastTimerTs() const { return lastTimerTs_; }
  uint64_t lastPrintTs() const { return lastPrintTs_; }
  uint64_t lastCounterTs() const { return lastCounterTs_; }
  const sdk::AudioStats& audioTrace() const { return audioStats_; }
  uint32_t audioSendFailures() const { return audioSendFailures_; }
  uint32_t audioPacketsDropped() const { return audioPacketsDropped_; }
  uint32_t videoPacketsSent() const { return videoPacketsSent_; }
  uint32_t videoPacketsReceived() const { return videoPacketsReceived_; }
  uint32_t videoSendFailures() const { return videoSendFailures_; }
  uint32_t videoPacketsDropped() const { return videoPacketsDropped_; }

  // Figures of this class beside the system monitor's: the video encode
  // and decode times of the last trace report, and the largest CPU figures
  // (hundredths of a percent) since the last summary line.
  struct EndpointFigures {
    int32_t videoEncodeTime = 0;  // ms per 50 frames
    int32_t videoDecodeTime = 0;
    uint32_t printProcessCpu = 0;
    uint32_t printTotalCpu = 0;
  };
  const EndpointFigures& endpoint() const { return endpoint_; }
  // The call's endpoint health judge, driven by each update.
  SystemMonitor& systemMonitor() { return *monitor_; }

 private:
  uint64_t now() const;
  uint64_t wallNow() const;
  void updateEndpoint(uint32_t elapsedMs);
  std::vector<int32_t>* counterTable() const;
  void writeOwnCounters(std::vector<int32_t>& counters);

  CallContext& callContext_;
  Hooks hooks_;
  std::unique_ptr<commons::timer_event> timer_;
  uint64_t startTs_ = 0;

  uint32_t duration_ = 0;
  uint32_t lastTxBytes_ = 0;
  uint32_t lastRxBytes_ = 0;
  uint16_t txKbps_ = 0;
  uint16_t rxKbps_ = 0;
  uint32_t lastTxPackets_ = 0;
  uint32_t lastRxPackets_ = 0;
  uint16_t txPacketRate_ = 0;
  uint16_t rxPacketRate_ = 0;
  uint32_t lastReportBytes_ = 0;
  uint16_t broadcastTxKbps_ = 0;
  uint16_t broadcastRxKbps_ = 0;
  uint16_t reportKbps_ = 0;
  uint32_t audioTxBytes_ = 0;
  uint32_t audioRxBytes_ = 0;
  uint32_t videoTxBytes_ = 0;
  uint32_t videoRxBytes_ = 0;
  uint16_t audioTxKbps_ = 0;
  uint16_t audioRxKbps_ = 0;
  uint16_t videoTxKbps_ = 0;
  uint16_t videoRxKbps_ = 0;
  uint32_t lastP2pBytes_ = 0;
  uint16_t p2pTxKbps_ = 0;

  // Trace figures, back to 0 after each counter report.
  uint32_t unsetFigure73_ = 0;
  uint32_t unsetFigure74_ = 0;
  uint32_t eventRate28_ = 0;
  uint32_t eventRate29_ = 0;
  che::RemoteAudioStats remoteAudio_;
  che::LocalVideoStats localVideo_;
  che::RemoteVideoStats remoteVideo_;
  sdk::AudioStats audioStats_;
  uint32_t audioSendFailures_ = 0;
  uint32_t audioPacketsDropped_ = 0;
  uint32_t videoPacketsSent_ = 0;
  uint32_t videoPacketsReceived_ = 0;
  uint32_t videoSendFailures_ = 0;
  uint32_t videoPacketsDropped_ = 0;

  EngineEvents lastEvents_{};
  EndpointFigures endpoint_;
  std::unique_ptr<SystemMonitor> monitor_;

  uint8_t lastAudioPayloadType_ = 0;
  uint8_t lastVideoCodecMode_ = 0;
  uint8_t lastVideoFlag_ = 0;

  uint64_t lastTimerTs_ = 0;
  uint64_t lastPrintTs_ = 0;
  uint64_t lastCounterTs_ = 0;
};

}  // namespace rtc
}  // namespace kovra
