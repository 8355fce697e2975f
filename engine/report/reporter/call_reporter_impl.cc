/*
 * Turns a call's signals into report records and hands them, as compact Thrift bytes, to the
 * report service. The constructor connects the handlers; a handler starts one record with its uri
 * and the call's header, fills in what the signal, the call context and the network monitor know,
 * marks the record set in its item and sends it. All sending ends in sendReport, which encodes the
 * item and passes on the level that the handler chose. A call rating takes the same last step
 * without a reporter, and the observer texts stop before it, in lastNetOb_.
 */
#include "engine/report/reporter/call_reporter_impl.h"

#include <memory>
#include <utility>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "engine/commons/clock.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zelk_client.h"

namespace kovra {
namespace rtc {

namespace pimlo = io::kovra::pimlo;
using commons::network::NETWORK_MOBILE_2G;
using commons::network::NETWORK_MOBILE_3G;
using commons::network::NETWORK_MOBILE_4G;
using commons::network::NETWORK_WIFI;

namespace {

// Record uris and their levels / retries.
constexpr int kUriSession = 1001;
// A uri is paired by hand with a ReportItem member where startRecord is called. The compiler
// cannot check the pair, so a change to one side needs the same change to the other.
constexpr int kUriZelk = 1002;
constexpr int kUriZel = 1003;
constexpr int kUriQuit = 1005;
constexpr int kUriPeer = 1006;
constexpr int kUriLocalFrame = 1007;
constexpr int kUriRemoteFrame = 1008;
constexpr int kUriNetOb = 1011;
constexpr int kUriStartStun = 1012;
constexpr int kUriSendData = 1013;
constexpr int kUriJoinIce = 1014;
constexpr int kUriSuccStun = 1015;
constexpr int kUriP2POpen = 1016;
constexpr int kUriP2PSwitch = 1018;
constexpr int kUriStunStat = 1019;
constexpr int kUriNetworkInfo = 1020;
constexpr int kUriNetOb2 = 1021;
constexpr int kUriNetOb3 = 1022;
constexpr int kUriNetOb4 = 1023;
constexpr int kUriRemoteFrameDecoded = 1024;
constexpr int kUriSwitchVideoStream = 1025;
constexpr int kUriDeviceStat = 1026;
// Shared by all records sent from here; what differs between them is the level.
constexpr int kRetries = 5;
// The system's only operating-system code.
constexpr int kOsCode = 8;

// Handlers pass -1 when there is no monitor and read the monitor's rssi without a null check once
// this answers true, so none of the three codes may be -1.
bool mobile(int type) {
  return type == NETWORK_MOBILE_2G || type == NETWORK_MOBILE_3G || type == NETWORK_MOBILE_4G;
}

// For payload fields that are lists of signed bytes. The bits are kept, so a byte above 0x7F turns
// negative: 0xE9 becomes -23.
std::vector<int8_t> bytesOf(const std::string& text) {
  std::vector<int8_t> out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<int8_t>(c));
  return out;
}

}  // namespace

// Stamps the header with the call's sid and the wall clock and, when full, with the names and ids
// known so far. An empty channel name or an id of 0 counts as not known and stays unmarked, which
// lets onZelkEvent fill the ids from its event instead.
void packHeader(pimlo::ZeldkHeader& header, CallContext& context, bool full) {
  header.__set_sid(context.sid());
  header.__set_lts(static_cast<int64_t>(commons::wall_clock_ms()));
  if (!full) return;
  if (!context.channelName().empty()) header.__set_cname(context.channelName());
  if (context.cid() != 0) header.__set_cid(context.cid());
  if (context.uid() != 0) header.__set_uid(context.uid());
}

namespace {

using Item = pimlo::ReportItem;

// Starts the item's record: the uri and the call's full header (marked set);
// the caller fills in the rest and marks the record set in the item.
template <typename Record>
Record& startRecord(Item& item, int uri, Record Item::*record, CallContext& context) {
  // The pointer to member picks which of the item's records is started. The reference returned
  // lies inside item, so it is good only as long as item lives.
  item.__set_uri(uri);
  Record& r = item.*record;
  packHeader(r.header, context, true);
  // The header was filled in place and not through its setter, so its flag is raised by hand. The
  // same holds for the record's flag in the item, which callers raise at the end: Thrift's
  // generated write leaves out an optional member whose flag is down.
  r.__isset.header = true;
  return r;
}

}  // namespace

// Encodes the item into a buffer of its own and gives the bytes to the service. Answers -1 when
// encoding fails, otherwise whatever the service answers. The bytes live only until this call
// returns, so a service that queues them has to copy them.
int sendReport(pimlo::ReportItem& item, ReportService& service, int level, int retries) {
  using apache::thrift::protocol::TCompactProtocol;
  using apache::thrift::transport::TMemoryBuffer;
  std::string bytes;
  try {
    auto buffer = std::make_shared<TMemoryBuffer>();
    TCompactProtocol protocol(buffer);
    // write answers the number of bytes written. Even a struct with no field set writes its field
    // stop, so 0 is not the result of a good write.
    if (item.write(&protocol) == 0) return -1;
    protocol.getTransport()->flush();
    bytes = buffer->getBufferAsString();
  } catch (...) {
    // Thrift reports failures by throwing. Catching everything here keeps an encoding failure from
    // travelling back through a handler into the code that emitted the signal.
    return -1;
  }
  if (bytes.empty()) return -1;
  return service.sendReport(bytes.data(), bytes.size(), level, retries);
}

CallReporterImpl::CallReporterImpl(CallContext& context)
    : context_(context), lastCounterValues_(kCounterSlots, -1) {
  // Counters start at 0 and their last values at -1, so outside the two slots set below the pair
  // differs until one of them is written.
  counters_.assign(kCounterSlots, 0);
  // These two slots start at -1, which keeps a written 0 apart from never written. kCounterSlots
  // must be at least 18 for both indexes to be in range.
  counters_[16] = -1;
  counters_[17] = -1;
  // Connected last, once the counters are in place, because a signal can reach this object from
  // here on. context_ is a reference, so the call context has to outlive the reporter.
  CallSignals& s = context_.signals();
  s.joinChannel.connect(this, &CallReporterImpl::onJoinChannel);
  s.zelkEvent.connect(this, &CallReporterImpl::onZelkEvent);
  s.zelEvent.connect(this, &CallReporterImpl::onZelEvent);
  s.userJoined.connect(this, &CallReporterImpl::onUserJoined);
  s.leaveChannel.connect(this, &CallReporterImpl::onLeaveChannel);
  s.firstVideoFrame.connect(this, &CallReporterImpl::onFirstVideoFrame);
  s.remoteFirstVideoFrameDecoded.connect(this, &CallReporterImpl::onRemoteFirstVideoFrameDecoded);
  s.audioStat.connect(this, &CallReporterImpl::onAudioStat);
  s.videoStat.connect(this, &CallReporterImpl::onVideoStat);
  s.streamListenerStat.connect(this, &CallReporterImpl::onStreamListenerStat);
  s.openP2P.connect(this, &CallReporterImpl::onOpenP2P);
  s.joinIce.connect(this, &CallReporterImpl::onJoinIce);
  s.startStun.connect(this, &CallReporterImpl::onStartStun);
  s.succStun.connect(this, &CallReporterImpl::onSuccStun);
  s.sendDataBeginning.connect(this, &CallReporterImpl::onSendDataBeginning);
  s.p2pSwitch.connect(this, &CallReporterImpl::onP2PSwitch);
  s.networkChanged.connect(this, &CallReporterImpl::onNetworkChanged);
  s.p2pStunStat.connect(this, &CallReporterImpl::onP2PStunStat);
  s.streamMessageError.connect(this, &CallReporterImpl::onStreamMessageError);
  s.switchVideoStreamReport.connect(this, &CallReporterImpl::onSwitchVideoStreamReport);
}

// Disconnects before the members are destroyed, so that a signal emitted later does not call into
// a dead object.
CallReporterImpl::~CallReporterImpl() { disconnect_all(); }

// The signal handlers drop this result, so a record that cannot be encoded is lost without a
// trace; sendDeviceStatChange passes it on to its caller.
int CallReporterImpl::send(pimlo::ReportItem& item, int level, int retries) {
  return sendReport(item, context_.context().getReportService(), level, retries);
}

// Milliseconds since the join request, counted modulo 2^32 so that a wrap of the 32-bit clock does
// no harm: a request at 0xFFFFFF00 and a now of 0x00000100 give 0x200, 512 ms. The signed cast
// turns a request time 5 ms ahead of now into -5 instead of a huge number. It holds for spans
// below 2^31 ms, about 24 days.
int64_t CallReporterImpl::elapseSinceStart() const {
  const uint32_t now = static_cast<uint32_t>(commons::steady_ms());
  return static_cast<int64_t>(static_cast<int32_t>(now - static_cast<uint32_t>(
                                                             context_.joinRequestTs())));
}

// The network's ssid and bssid go into a record only on Wi-Fi and with a region flag of 1. True
// also means that the monitor exists, and the callers rely on that when they read its current
// state without a check.
bool CallReporterImpl::wifiNamesAllowed() const {
  NetworkMonitor* monitor = context_.context().networkMonitor();
  return monitor != nullptr && monitor->networkType() == NETWORK_WIFI &&
         context_.regionFlag() == 1;
}

// The IPv6 address is used only on a network without IPv4. The result is empty when there is no
// monitor; onJoinChannel then leaves the field unmarked, while onNetworkChanged sets it empty.
std::string CallReporterImpl::localAddress() const {
  NetworkMonitor* monitor = context_.context().networkMonitor();
  if (monitor == nullptr) return std::string();
  const commons::network::network_info_t& info = monitor->current();
  return info.ipv6_only() ? info.local_ip6 : info.local_ip4;
}

// ------------------------------------------------------------ event records

void CallReporterImpl::onJoinChannel(const protocol::CmdJoinChannel& cmd) {
  // A new join rearms the report of the first peer, which onUserJoined sends once per join.
  peerJoinReported_ = false;
  RtcContext& engine = context_.context();
  NetworkMonitor* monitor = engine.networkMonitor();
  CallParameterCollection& params = context_.parameters();

  pimlo::ReportItem item;
  auto& s = startRecord(item, kUriSession, &Item::zeldkSession, context_);
  s.__set_vk(engine.appId);
  int sdkBuild = 0;
  const char* sdk = engine.engine.getVersion(&sdkBuild);
  const char* source = engine.engine.getSourceVersion();
  // A std::string must not be built from a null pointer, so a missing half becomes empty. The
  // underscore stays: version 1.2 without a source version gives "1.2_".
  s.__set_ver(std::string(sdk != nullptr ? sdk : "") + "_" + (source != nullptr ? source : ""));
  s.__set_sdkBuildNumber(sdkBuild);
  int cheBuild = 0;
  const char* che = GetChatEngineVersion(&cheBuild);
  const char* cheSource = GetChatEngineSourceVersion();
  s.__set_cheVer(std::string(che != nullptr ? che : "") + "_" +
                 (cheSource != nullptr ? cheSource : ""));
  s.__set_cheBuildNumber(cheBuild);
  const std::string local = localAddress();
  if (!local.empty()) s.__set_localIp(local);
  if (wifiNamesAllowed()) {
    s.__set_ssid(monitor->current().ssid);
    s.__set_bssid(monitor->current().bssid);
  }
  // net1 is the call context's own network type. The type read from the monitor below is not
  // reported here; it only decides whether rssi is.
  s.__set_net1(context_.networkType());
  const int type = monitor != nullptr ? monitor->networkType() : -1;
  s.__set_netSubType(monitor != nullptr ? monitor->current().network_subtype : 0);
  if (mobile(type)) s.__set_rssi(monitor->current().rssi);
  s.__set_siglevel(monitor != nullptr ? monitor->current().level : 0);
  s.__set_os1(kOsCode);
  s.__set_did(engine.deviceId);
  // With the test switched off both figures stay unmarked, so whatever the report cache holds for
  // them is not reported.
  if (params.network.lastmileTest.get()) {
    s.__set_pnq(context_.reportCache().lastmileFigure1);
    s.__set_lost(context_.reportCache().lastmileFigure2);
  }
  s.__set_info(cmd.info);
  s.__set_channelMode(params.network.channelMode.get());
  s.__set_clientType(params.misc.clientType.get());
  s.__set_clientRole(context_.clientRole());
  s.__set_channelProfile(params.misc.channelProfile.get());
  if (!context_.reportCache().unterminatedSid.empty())
    s.__set_lsid(context_.reportCache().unterminatedSid);
  if (!context_.reportCache().unjoinedSid.empty())
    s.__set_fsid(context_.reportCache().unjoinedSid);
  const std::string& installId = engine.cacheManager.getInstallId();
  if (!installId.empty()) s.__set_installId(installId);
  item.__isset.zeldkSession = true;
  send(item, kReportLevelSession, kRetries);
}

void CallReporterImpl::onZelkEvent(const signal::ZelkEventData& event) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriZelk, &Item::zeldkZelk, context_);
  // The header takes the ids from the call context, which may still have 0 when this event already
  // carries them. A value in the context wins over the event's.
  if (context_.cid() == 0 && event.cid != 0) r.header.__set_cid(event.cid);
  if (context_.uid() == 0 && event.uid != 0) r.header.__set_uid(event.uid);
  if (event.error != 0) r.__set_sc(static_cast<int32_t>(event.error));
  // Two different spans: elapse runs from the join request, responseTime is the event's own. A
  // join asked for at 1000 and an event handled at 1900 with an elapsed of 300 give 900 and 300.
  r.header.__set_elapse(elapseSinceStart());
  r.__set_responseTime(static_cast<int32_t>(event.elapsed));
  // The code alone decides between success and failure; a non-zero error fills sc but does not
  // make the record a failure.
  if (event.code != 0) {
    r.__set_ec(static_cast<int32_t>(event.code));
    r.header.__set_success(false);
  } else {
    r.header.__set_success(true);
    // Marked only on a success whose count is 1. Later successes leave the field unmarked; they do
    // not set it to false.
    if (event.count == 1) r.__set_firstSuccess(true);
  }
  // One server takes precedence over the list of those that timed out. With neither, no address
  // field is marked.
  if (event.server != nullptr) {
    r.__set_serverIp(commons::ip::address_text(*event.server));
  } else if (event.timedOutServers != nullptr) {
    std::vector<std::string> list;
    for (const auto& server : *event.timedOutServers)
      list.push_back(commons::ip::address_text(server));
    r.__set_serverIpList(list);
  }
  if (wifiNamesAllowed()) {
    const auto& info = context_.context().networkMonitor()->current();
    r.__set_ssid(info.ssid);
    r.__set_bssid(info.bssid);
  }
  item.__isset.zeldkZelk = true;
  send(item, kReportLevelSession, kRetries);
}

void CallReporterImpl::onZelEvent(const signal::ZelEventData& event) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriZel, &Item::zeldkZel, context_);
  r.header.__set_elapse(elapseSinceStart());
  r.__set_responseTime(static_cast<int32_t>(event.elapsed));
  // As in onZelkEvent, one code decides success, here event.event, while detail only fills sc. An
  // event of 0 with loginCount 2 is a success without firstSuccess.
  if (event.event != 0) {
    r.__set_ec(static_cast<int32_t>(event.event));
    r.header.__set_success(false);
  } else {
    r.header.__set_success(true);
    if (event.loginCount == 1) r.__set_firstSuccess(true);
  }
  if (event.detail != 0) r.__set_sc(static_cast<int32_t>(event.detail));
  // Set in any case, empty without a link, unlike in onZelkEvent, where a missing server leaves
  // the field unmarked.
  r.__set_serverIp(event.link != nullptr ? commons::ip::address_text(event.link->server())
                                         : std::string());
  CallManager* manager = context_.callManager();
  r.__set_channelCount(manager != nullptr ? manager->getActiveLinkCount() : 0);
  item.__isset.zeldkZel = true;
  send(item, kReportLevelSession, kRetries);
}

void CallReporterImpl::onUserJoined(uint32_t uid, int32_t elapsed) {
  if (peerJoinReported_) return;
  // Raised before the send, so a failed send is not made up for by the next user who joins; only a
  // new onJoinChannel lowers it.
  peerJoinReported_ = true;
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriPeer, &Item::zeldkPeer, context_);
  // The span comes with the signal here and in the video frame handlers; the peer-to-peer handlers
  // work it out with elapseSinceStart.
  r.header.__set_elapse(elapsed);
  r.__set_peerUid(uid);
  item.__isset.zeldkPeer = true;
  send(item, kReportLevelApplication, kRetries);
}

void CallReporterImpl::onLeaveChannel() {
  ReportService& service = context_.context().getReportService();
  pimlo::ReportItem item;
  // The full header reads the channel name and ids from the context, so the signal has to come
  // before the context clears them.
  auto& r = startRecord(item, kUriQuit, &Item::zeldkQuit, context_);
  r.__set_dnsParsedTime(service.maxDnsParseTime());
  item.__isset.zeldkQuit = true;
  send(item, kReportLevelSession, kRetries);
  service.printStats();
}

// One signal feeds two kinds of record. uid goes only into the remote one; for a local frame it is
// ignored.
void CallReporterImpl::onFirstVideoFrame(bool local, uint32_t uid, int32_t width, int32_t height,
                                         int32_t elapsed) {
  pimlo::ReportItem item;
  if (local) {
    auto& r = startRecord(item, kUriLocalFrame, &Item::zeldkViLocalFrame, context_);
    r.header.__set_elapse(elapsed);
    r.__set_width(width);
    r.__set_height(height);
    item.__isset.zeldkViLocalFrame = true;
  } else {
    auto& r = startRecord(item, kUriRemoteFrame, &Item::zeldkViRemoteFrame, context_);
    r.header.__set_elapse(elapsed);
    r.__set_peerUid(uid);
    r.__set_width(width);
    r.__set_height(height);
    item.__isset.zeldkViRemoteFrame = true;
  }
  send(item, kReportLevelApplication, kRetries);
}

void CallReporterImpl::onRemoteFirstVideoFrameDecoded(uint32_t uid, int32_t width,
                                                      int32_t height, int32_t elapsed) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriRemoteFrameDecoded, &Item::zeldkViRemoteFrameDecoded, context_);
  r.header.__set_elapse(elapsed);
  r.__set_peerUid(uid);
  r.__set_width(width);
  r.__set_height(height);
  item.__isset.zeldkViRemoteFrameDecoded = true;
  send(item, kReportLevelApplication, kRetries);
}

void CallReporterImpl::onOpenP2P() {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriP2POpen, &Item::zeldkP2POpen, context_);
  r.header.__set_elapse(elapseSinceStart());
  item.__isset.zeldkP2POpen = true;
  send(item, kReportLevelApplication, kRetries);
}

// Reports the addresses as text. The external map is keyed by the text of its first address, so if
// two keys print alike, the later one in map order replaces the earlier.
void CallReporterImpl::onJoinIce(
    uint32_t uid, uint64_t openTs,
    const std::map<commons::address_info_v2, commons::address_info_v2>& external,
    const std::vector<commons::address_info_v2>& local) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriJoinIce, &Item::zeldkJoinIce, context_);
  r.header.__set_elapse(elapseSinceStart());
  r.__set_peerUid(uid);
  // Thrift has no unsigned integers, hence the casts of time stamps here and below; values under
  // 2^63 arrive unchanged.
  r.__set_openTs(static_cast<int64_t>(openTs));
  std::map<std::string, std::string> addresses;
  for (const auto& entry : external) addresses[entry.first.to_string()] = entry.second.to_string();
  r.__set_externalAddresses(addresses);
  std::vector<std::string> locals;
  for (const auto& address : local) locals.push_back(address.to_string());
  r.__set_localAddress(locals);
  item.__isset.zeldkJoinIce = true;
  send(item, kReportLevelApplication, kRetries);
}

// From onJoinIce to onSendDataBeginning each record repeats the time stamps of the steps before it
// and adds one more. A single record thus gives the length of the earlier steps even when their
// own records were lost: an openTs of 100 and a joinIceTs of 140 mean 40 between the two.
void CallReporterImpl::onStartStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriStartStun, &Item::zeldkStartStun, context_);
  r.header.__set_elapse(elapseSinceStart());
  r.__set_peerUid(uid);
  r.__set_openTs(static_cast<int64_t>(openTs));
  r.__set_joinIceTs(static_cast<int64_t>(joinIceTs));
  item.__isset.zeldkStartStun = true;
  send(item, kReportLevelApplication, kRetries);
}

void CallReporterImpl::onSuccStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs,
                                  uint64_t startStunTs, const std::string& address) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriSuccStun, &Item::zeldkSuccStun, context_);
  r.header.__set_elapse(elapseSinceStart());
  r.__set_peerUid(uid);
  r.__set_openTs(static_cast<int64_t>(openTs));
  r.__set_joinIceTs(static_cast<int64_t>(joinIceTs));
  r.__set_startStunTs(static_cast<int64_t>(startStunTs));
  r.__set_peerAddr(address);
  item.__isset.zeldkSuccStun = true;
  send(item, kReportLevelApplication, kRetries);
}

void CallReporterImpl::onSendDataBeginning(uint32_t uid, uint64_t openTs, uint64_t joinIceTs,
                                           uint64_t startStunTs, uint64_t succStunTs) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriSendData, &Item::zeldkSendDataBeginning, context_);
  r.header.__set_elapse(elapseSinceStart());
  r.__set_peerUid(uid);
  r.__set_openTs(static_cast<int64_t>(openTs));
  r.__set_joinIceTs(static_cast<int64_t>(joinIceTs));
  r.__set_startStunTs(static_cast<int64_t>(startStunTs));
  r.__set_succStunTs(static_cast<int64_t>(succStunTs));
  item.__isset.zeldkSendDataBeginning = true;
  send(item, kReportLevelApplication, kRetries);
}

void CallReporterImpl::onP2PSwitch(uint16_t status) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriP2PSwitch, &Item::zeldkP2PSwitch, context_);
  r.header.__set_elapse(elapseSinceStart());
  // The field is a signed 16-bit one, so a status above 32767 is reported as negative: 40000
  // becomes -25536. Masking with 0xFFFF gives it back.
  r.__set_status(static_cast<int16_t>(status));
  // Read apart from the header's own time stamp, so the two can differ slightly.
  r.__set_reportTs(static_cast<int64_t>(commons::wall_clock_ms()));
  item.__isset.zeldkP2PSwitch = true;
  send(item, kReportLevelNormal, kRetries);
}

// The signal's arguments are ignored and the state is read from the monitor, so the record shows
// the network as it is when the handler runs. Without a monitor it still goes out, with type -1,
// subtype and level 0 and an empty address.
void CallReporterImpl::onNetworkChanged(bool, int32_t, int32_t) {
  NetworkMonitor* monitor = context_.context().networkMonitor();
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriNetworkInfo, &Item::zeldkNetworkInformation, context_);
  r.__set_localIp(localAddress());
  if (wifiNamesAllowed()) {
    r.__set_ssid(monitor->current().ssid);
    r.__set_bssid(monitor->current().bssid);
  }
  const int type = monitor != nullptr ? monitor->networkType() : -1;
  r.__set_networkType(type);
  r.__set_networkSubType(monitor != nullptr ? monitor->current().network_subtype : 0);
  if (mobile(type)) r.__set_rssi(monitor->current().rssi);
  r.__set_siglevel(monitor != nullptr ? monitor->current().level : 0);
  item.__isset.zeldkNetworkInformation = true;
  send(item, kReportLevelApplication, kRetries);
}

void CallReporterImpl::onP2PStunStat(uint16_t code, const std::string& stunId,
                                     const std::string& resource, const std::string& fromId,
                                     const std::string& toId, const std::string& sourceIp,
                                     const std::string& destIp) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriStunStat, &Item::zeldkP2PStunStat, context_);
  r.header.__set_elapse(elapseSinceStart());
  // Signed 16 bits as in onP2PSwitch, so a code above 32767 turns negative.
  r.__set_code(static_cast<int16_t>(code));
  r.__set_stunId(stunId);
  r.__set_resource(resource);
  r.__set_fromId(fromId);
  r.__set_toId(toId);
  r.__set_sourceIp(sourceIp);
  r.__set_destIp(destIp);
  item.__isset.zeldkP2PStunStat = true;
  send(item, kReportLevelNormal, kRetries);
}

void CallReporterImpl::onSwitchVideoStreamReport(uint32_t eventType, uint32_t peerUid,
                                                 int32_t expectedStream, int32_t requestId,
                                                 uint64_t beginTs, uint64_t endTs) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriSwitchVideoStream, &Item::zeldkSwitchVideoStream, context_);
  // The peer goes into the header here; the other records with a peer keep it in a peerUid field
  // of their own.
  r.header.__set_peer(peerUid);
  r.header.__set_elapse(elapseSinceStart());
  // Both casts keep 16 bits, so event type and stream have to lie between -32768 and 32767 to
  // arrive unchanged.
  r.__set_eventType(static_cast<int16_t>(eventType));
  r.__set_expectedStream(static_cast<int16_t>(expectedStream));
  r.__set_requestId(requestId);
  r.__set_beginTs(static_cast<int64_t>(beginTs));
  r.__set_endTs(static_cast<int64_t>(endTs));
  item.__isset.zeldkSwitchVideoStream = true;
  send(item, kReportLevelApplication, kRetries);
}

// ------------------------------------------------------------ direct calls

int CallReporter::sendCallRating(RtcContext& context, const protocol::CmdCallRate& rate) {
  // Checked first, so a missing app id answers -101 even when the call id is empty too.
  if (context.appId.empty()) return -101;
  if (rate.callId.empty()) return -2;
  pimlo::ReportItem item;
  item.__set_uri(kUriCallRating);
  // Built by hand because startRecord needs a CallContext, and none is at hand here. The header
  // therefore carries no time stamp, channel name or ids besides the sid.
  pimlo::ZeldkRating& r = item.zeldkRating;
  // The rating may come long after the call: only its id identifies it.
  r.header.__set_sid(rate.callId);
  r.__isset.header = true;
  r.__set_vk(context.appId);
  r.__set_rating(rate.rating);
  r.__set_description(rate.description);
  item.__isset.zeldkRating = true;
  return sendReport(item, context.getReportService(), kReportLevelNormal, kRetries);
}

// Called directly and not through a signal, so the caller gets the result: -1 when encoding
// failed, otherwise the service's answer.
int CallReporterImpl::sendDeviceStatChange(int deviceType, int state) {
  pimlo::ReportItem item;
  auto& r = startRecord(item, kUriDeviceStat, &Item::zeldkDeviceStatChange, context_);
  r.__set_deviceType(deviceType);
  r.__set_StateType(state);
  item.__isset.zeldkDeviceStatChange = true;
  return send(item, kReportLevelApplication, kRetries);
}

// The observer's records are built but not sent: what the report server
// makes of them is not settled.
int CallReporterImpl::reportNetObEvent(const std::string& text) {
  // Refused before lastNetOb_ is touched, so an empty text leaves the record of the previous event
  // in place.
  if (text.empty()) return -2;
  // A fresh item drops the flags of the last event. Without this, reportNetObEvent followed by
  // reportNetObEvent2 would leave two records marked under one uri.
  lastNetOb_ = pimlo::ReportItem();
  auto& r = startRecord(lastNetOb_, kUriNetOb, &Item::zeldkNetOb, context_);
  r.__set_payload(text);
  lastNetOb_.__isset.zeldkNetOb = true;
  return 0;
}

// Takes the text over instead of copying it, so the caller must not count on its content after a
// 0. After -2 it is untouched, because the check comes before the move.
int CallReporterImpl::reportNetObEvent2(std::string&& text) {
  if (text.empty()) return -2;
  lastNetOb_ = pimlo::ReportItem();
  auto& r = startRecord(lastNetOb_, kUriNetOb2, &Item::zeldkNetOb2, context_);
  // Assigned directly because the generated setter takes a const reference and would copy; the
  // flag that the setter would raise is raised on the next line.
  r.payload = std::move(text);
  r.__isset.payload = true;
  lastNetOb_.__isset.zeldkNetOb2 = true;
  return 0;
}

int CallReporterImpl::reportNetObEvent3(const std::string& text) {
  if (text.empty()) return -2;
  lastNetOb_ = pimlo::ReportItem();
  auto& r = startRecord(lastNetOb_, kUriNetOb3, &Item::zeldkNetOb3, context_);
  // The payload of this record and of the next is a list of bytes, not a string, hence the element
  // by element conversion.
  r.__set_payload(bytesOf(text));
  lastNetOb_.__isset.zeldkNetOb3 = true;
  return 0;
}

// Differs from reportNetObEvent3 only in its uri and record member; the uri, the member and the
// flag have to name the same record.
int CallReporterImpl::reportNetObEvent4(const std::string& text) {
  if (text.empty()) return -2;
  lastNetOb_ = pimlo::ReportItem();
  auto& r = startRecord(lastNetOb_, kUriNetOb4, &Item::zeldkNetOb4, context_);
  r.__set_payload(bytesOf(text));
  lastNetOb_.__isset.zeldkNetOb4 = true;
  return 0;
}

}  // namespace rtc
}  // namespace kovra
