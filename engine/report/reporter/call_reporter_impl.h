// The call's reporter: turns the events of one call into report records
// (ReportItem structs in Thrift's compact protocol) and hands them to the
// engine's report sender with a level and a retry count per record. Made by
// the call manager for a call prepared from a join; it connects itself to the
// call's signals when made. The counter records (uri 1000) are in
// report_counters.cc. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/sigslot.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/report/zeldk_report_items_types.h"
#include "engine/rtc/call/call_reporter.h"

namespace kovra {
namespace rtc {

class CallContext;
class ReportService;

namespace protocol {
struct CmdJoinChannel;
struct PAudioReport_v4;
struct PVideoStats;
}  // namespace protocol
namespace signal {
struct AudioReportData2;
struct DataStreamEventData;
struct ZelEventData;
struct ZelkEventData;
}  // namespace signal

// Fills sid and lts; with full also the channel name, cid and uid when set.
void packHeader(io::kovra::pimlo::ZeldkHeader& header, CallContext& context, bool full);
// Serialises the item and hands it to the sender; -1 when nothing was
// written, else the sender's result.
int sendReport(io::kovra::pimlo::ReportItem& item, ReportService& service, int level,
               int retries);

class CallReporterImpl : public CallReporter, public sigslot::has_slots<> {
 public:
  static constexpr size_t kCounterSlots = 113;

  // Which role counter pair getRoleCounterIds looks up.
  enum ROLE_COUNTER_TYPE {
    VIDEO_LOCAL_UPLINK = 0,
    VIDEO_REMOTE_DOWNLINK = 1,
    AUDIO_REMOTE_DOWNLINK = 2,
  };

  explicit CallReporterImpl(CallContext& context);
  ~CallReporterImpl() override;

  int sendDeviceStatChange(int deviceType, int state) override;
  int reportNetObEvent(const std::string& text) override;
  int reportNetObEvent2(std::string&& text) override;
  int reportNetObEvent3(const std::string& text) override;
  int reportNetObEvent4(const std::string& text) override;

  // Counters (report_counters.cc).
  void reportCounters() override;
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& stats) override;
  int sendExternalPimloCounters(const protocol::CmdReportPimloCounters& counters) override;
  bool shouldReport(int slot) const;
  bool shouldPeerReport(uint32_t uid, int32_t id, int32_t value) const;
  void addPeerCounter(uint32_t uid, int32_t id, int32_t value,
                      std::vector<io::kovra::pimlo::ZeldkCounterItem>& items);
  bool getRoleCounterIds(int32_t& first, int32_t& second, ROLE_COUNTER_TYPE type) const;
  const std::vector<int32_t>& lastCounterValues() const { return lastCounterValues_; }

  // The last item built for the network observer (uris 1011, 1021 to 1023),
  // which is not sent.
  const io::kovra::pimlo::ReportItem& lastNetObItem() const { return lastNetOb_; }

  // The signal handlers, in the order they are connected.
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  void onZelkEvent(const signal::ZelkEventData& event);
  void onZelEvent(const signal::ZelEventData& event);
  void onUserJoined(uint32_t uid, int32_t elapsed);
  void onLeaveChannel();
  void onFirstVideoFrame(bool local, uint32_t uid, int32_t width, int32_t height,
                         int32_t elapsed);
  void onRemoteFirstVideoFrameDecoded(uint32_t uid, int32_t width, int32_t height,
                                      int32_t elapsed);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& data);
  void onVideoStat(const protocol::PVideoStats& stats);
  void onStreamListenerStat(uint32_t uid, uint16_t stream,
                            const protocol::simple_receive_stat_data& stat);
  void onOpenP2P();
  void onJoinIce(uint32_t uid, uint64_t openTs,
                 const std::map<commons::address_info_v2, commons::address_info_v2>& external,
                 const std::vector<commons::address_info_v2>& local);
  void onStartStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs);
  void onSuccStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs, uint64_t startStunTs,
                  const std::string& address);
  void onSendDataBeginning(uint32_t uid, uint64_t openTs, uint64_t joinIceTs,
                           uint64_t startStunTs, uint64_t succStunTs);
  void onP2PSwitch(uint16_t status);
  void onNetworkChanged(bool ipv6Changed, int32_t oldType, int32_t newType);
  void onP2PStunStat(uint16_t code, const std::string& stunId, const std::string& resource,
                     const std::string& fromId, const std::string& toId,
                     const std::string& sourceIp, const std::string& destIp);
  void onStreamMessageError(const signal::DataStreamEventData& event);
  void onSwitchVideoStreamReport(uint32_t eventType, uint32_t peerUid, int32_t expectedStream,
                                 int32_t requestId, uint64_t beginTs, uint64_t endTs);

 private:
  int send(io::kovra::pimlo::ReportItem& item, int level, int retries);
  int64_t elapseSinceStart() const;
  // The Wi-Fi names go out only on Wi-Fi in the "CN" region.
  bool wifiNamesAllowed() const;
  std::string localAddress() const;
  int reportLevel() const;
  void doneReportCounters();
  int sendPeerCounters(uint32_t uid, std::vector<io::kovra::pimlo::ZeldkCounterItem>& items,
                       int level, bool withPeer);

  CallContext& context_;
  bool peerJoinReported_ = false;
  std::vector<int32_t> lastCounterValues_;
  std::map<uint32_t, std::map<int32_t, int32_t>> peerCounterValues_;
  io::kovra::pimlo::ReportItem lastNetOb_;
};

}  // namespace rtc
}  // namespace kovra
