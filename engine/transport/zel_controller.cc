/*
 * Keeps a set of links to media edge servers, up to a maximum count, and spreads outgoing media,
 * requests and reports over them. A channel join goes to the ZelkClient, whose event brings a
 * server list; the list fills the selector, from which the links take a server and log in. Login
 * results and time-outs come back as events that lead to a retry, another server or a new list.
 * links_ owns the links, and since sending or joining can call back and change it, such loops walk
 * a snapshot and check each link before use.
 */
#include "engine/transport/zel_controller.h"

#include <algorithm>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/net/udp_server.h"
#include "engine/commons/net/network_info.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/link_context.h"
#include "engine/transport/link_signals.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_qos.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_client.h"

namespace kovra {
namespace rtc {

using commons::LOG_DEBUG;
using commons::LOG_DETAIL;
using commons::LOG_ERROR;
using commons::LOG_INFO;
using commons::LOG_WARN;
using commons::log;
using commons::ip::sockaddr_t;

namespace {

std::string text(const sockaddr_t& a) { return commons::ip::to_string(a); }

// Relies on the mobile types lying side by side from 2G to 4G; a type outside that range does not
// count as mobile.
bool isMobile(int type) {
  return type >= commons::network::NETWORK_MOBILE_2G &&
         type <= commons::network::NETWORK_MOBILE_4G;
}

}  // namespace

// The selector gets a callback for the IPv6 prefix instead of a value, so a prefix learned after
// construction can still reach it.
ZelController::ZelController(LinkContext& context)
    : context_(context),
      transport_(context),
      selector_([&context] { return context.ipv6Prefix(); }) {
  auto& signals = context_.linkSignals();
  // The client keeps pointers to these signals, one of them a member of this controller, so they
  // must stay alive as long as the client does.
  ZelkClient::Context zelk;
  zelk.joinSignal = &joinSignal_;
  zelk.refreshSignal = &signals.refreshZelList;
  zelk.resultSignal = &signals.zelkEvent;
  zelk.findSignal = &signals.findZel;
  zelk.networkSignal = &signals.networkChanged;
  // The client connects to the network-changed signal before this
  // controller, so it has started on a new list when the links go.
  zelkClient_ = std::make_unique<ZelkClient>(transport_, zelk);

  signals.joinChannel.connect(this, &ZelController::onJoinChannel);
  signals.zelkEvent.connect(this, &ZelController::onZelkEvent);
  signals.zelEvent.connect(this, &ZelController::onZelEvent);
  signals.audioStat.connect(this, &ZelController::onAudioStat);
  signals.videoStat.connect(this, &ZelController::onVideoStat);
  signals.audioListenerStat.connect(this, &ZelController::onListenerAudioStat);
  signals.videoListenerStat.connect(this, &ZelController::onListenerVideoStat);
  signals.networkChanged.connect(this, &ZelController::onNetworkChanged);
  if (auto* prefixLearned = context_.dns64PrefixLearned())
    prefixLearned->connect(this, &ZelController::onDns64Responsed);
}

ZelController::~ZelController() {
  // The timers go first so that neither can fire into a half-destroyed controller. The links
  // follow while the selector and the client still exist, because a link's leave report may call
  // back here.
  ctrlTimer_.reset();
  joinTimer_.reset();
  removeAllLinks();
  selector_.clearAll();
  zelkClient_.reset();
  disconnect_all();
}

// ------------------------------------------------------------------ queries

bool ZelController::joined() const {
  for (const auto& link : links_)
    if (link->joined()) return true;
  return false;
}

uint16_t ZelController::getRtt() const {
  // 0 stands for no measurement, both in a link and in the result: active links with 0, 80 and 45
  // give 45.
  uint16_t best = 0;
  for (const auto& link : links_) {
    if (!link->isActive()) continue;
    const uint16_t rtt = link->quality().rtt();
    if (rtt != 0 && (best == 0 || rtt < best)) best = rtt;
  }
  return best;
}

// Counts links that are both joined and active; a link that is still logging in is left out.
int ZelController::getActiveLinkCount() const {
  int n = 0;
  for (const auto& link : links_)
    if (link->joined() && link->isActive()) ++n;
  return n;
}

ZelClient* ZelController::findLink(int linkId) const {
  for (const auto& link : links_)
    if (link->linkId() == linkId) return link.get();
  return nullptr;
}

// Compares addresses and never touches the link itself, so it may be asked about a pointer whose
// link is already destroyed. The loops over linkSnapshot depend on that.
bool ZelController::hasLink(const ZelClient* link) const {
  for (const auto& l : links_)
    if (l.get() == link) return true;
  return false;
}

// The pointers own nothing and may dangle after any call that can remove a link; check each with
// hasLink before use.
std::vector<ZelClient*> ZelController::linkSnapshot() const {
  std::vector<ZelClient*> out;
  for (const auto& link : links_) out.push_back(link.get());
  return out;
}

// ------------------------------------------------------------------ link set

void ZelController::setMaxLinkCount(int count) {
  // A negative count becomes 0, which closes every link in the next step.
  maxLinkCount_ = std::max(count, 0);
  reinitializeZeles();
  // A refresh may run anything; links that went meanwhile are skipped.
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) joinZel(link, true);
}

int ZelController::shutdownLink(int linkId) {
  ZelClient* link = findLink(linkId);
  if (link == nullptr) {
    log(LOG_WARN, "[zel] cannot find zel %d to shut down", linkId);
    return -2;
  }
  shutdownZel(link);
  // Lowers the maximum to what is left, otherwise the next reinitializeZeles would open a
  // replacement. With a maximum of 2 and two links, closing one leaves a maximum of 1.
  maxLinkCount_ = std::min(maxLinkCount_, static_cast<int>(links_.size()));
  return 0;
}

// Adds or closes links until their number equals maxLinkCount_. New links are only created here,
// not logged in; callers that want them online call joinZel afterwards.
void ZelController::reinitializeZeles() {
  while (static_cast<int>(links_.size()) < maxLinkCount_) addZel();
  while (static_cast<int>(links_.size()) > maxLinkCount_) {
    ZelClient* victim = nullptr;
    // Searches from the newest link back for one that has not joined, so a working link is given
    // up only when all have joined; then the newest goes. With links 0 joined, 1 joining and 2
    // joined, link 1 is closed.
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if (!(*it)->joined()) {
        victim = it->get();
        break;
      }
    }
    if (victim == nullptr) victim = links_.back().get();
    shutdownZel(victim);
  }
}

// Gives the lowest free id, so ids are reused: with links 0 and 2 open, the next one is 1.
int ZelController::allocLinkId() const {
  int id = 0;
  while (findLink(id) != nullptr) ++id;
  return id;
}

ZelClient* ZelController::addZel() {
  auto link = std::make_unique<ZelClient>(context_, allocLinkId());
  link->setManualTimersForTesting(manualTimers_);
  links_.push_back(std::move(link));
  // Every change to the link set pauses onTimerCtrlZel for a while, so it does not judge the links
  // right after a change.
  holdOffUntil_ = commons::steady_ms() + kHoldOffMs;
  return links_.back().get();
}

void ZelController::shutdownZel(ZelClient* link) {
  auto it = std::find_if(links_.begin(), links_.end(),
                         [link](const std::unique_ptr<ZelClient>& l) { return l.get() == link; });
  // A link that is not in the list is ignored, so a repeated shutdown of the same pointer does
  // nothing.
  if (it == links_.end()) return;
  log(LOG_INFO, "[zel] shut down zel %d", link->linkId());
  // Out of the list before it goes: its leave report may call back here.
  std::unique_ptr<ZelClient> owned = std::move(*it);
  links_.erase(it);
  owned.reset();
  holdOffUntil_ = commons::steady_ms() + kHoldOffMs;
}

// Each link leaves the list before it is destroyed, as in shutdownZel. The maximum stays as it
// was, so the next reinitializeZeles can build the set again.
void ZelController::removeAllLinks() {
  while (!links_.empty()) {
    std::unique_ptr<ZelClient> owned = std::move(links_.back());
    links_.pop_back();
    owned.reset();
  }
}

// ------------------------------------------------------------------ joining

void ZelController::onJoinChannel(const protocol::CmdJoinChannel& cmd) {
  // Only asks for servers; the links start when the list arrives in onZelkEvent.
  joinSignal_.emit(context_.joinInfoOf(cmd));
}

void ZelController::onZelkEvent(const signal::ZelkEventData& event) {
  if (event.code != kZelkOk || event.zelList.empty()) return;
  // An id of 0 means not yet assigned. An id that is already set is kept even if the event carries
  // another.
  if (context_.cid() == 0 && event.cid != 0) context_.setCid(event.cid);
  if (context_.uid() == 0 && event.uid != 0) context_.setUid(event.uid);
  selector_.updateZelList(event.zelList);
  reinitializeZeles();
  // Joining without notify keeps a list that has just arrived from triggering another refresh when
  // it has no server for some link.
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) joinZel(link, false);
}

void ZelController::startJoinTimer() {
  // One timer serves all links and lives until onTimerJoinZel finds none left to join.
  if (joinTimer_) return;
  // A one-shot timer that is never scheduled exists but never fires.
  joinTimer_ = transport_.eventEngine().create_timer([this] { onTimerJoinZel(); }, kJoinTimerMs,
                                                     !manualTimers_);
}

// Returns kJoinLeftAlone for a link that has joined or whose server is still in use, 0 once a
// login was started on a newly selected server, and kNoServer when the selector has nothing to
// offer. A 0 therefore does not mean that the login went out.
int ZelController::joinZel(ZelClient* link, bool notify) {
  if (link->joined() || selector_.isInuse(link->server())) return kJoinLeftAlone;
  sockaddr_t address;
  std::string ticket;
  if (selector_.select(address, ticket, !transport_.ipv6Only())) {
    // What the login attempt gave is handled by the join timer and the
    // link's events.
    link->join(address, ticket, kJoinAttempts);
    startJoinTimer();
    return 0;
  }
  // With notify set, running out of servers asks for a new list; otherwise the caller has to act
  // on kNoServer.
  if (notify) context_.linkSignals().refreshZelList.emit();
  return kNoServer;
}

void ZelController::onTimerJoinZel() {
  const uint64_t now = commons::steady_ms();
  for (ZelClient* link : linkSnapshot()) {
    if (!hasLink(link) || link->joined()) continue;
    // Only links whose server has exceeded the join time-out go on; the others keep waiting for a
    // later tick.
    if (!selector_.timedout(link->server(), now, kJoinTimeoutMs, true)) continue;
    log(LOG_ERROR, "[ch%d] join zel timeout: %s", link->linkId(), text(link->server()).c_str());
    signal::ZelEventData event;
    event.link = link;
    event.loginCount = link->loginCount();
    event.event = kZelEventLost;
    // Calls the handler directly instead of emitting the signal, so a time-out takes the same path
    // as a lost link but other listeners do not see it.
    onZelEvent(event);
  }
  // Handling the time-outs may have added or removed links, so the list is looked at afresh before
  // the timer is dropped.
  bool joining = false;
  for (const auto& link : links_) joining = joining || !link->joined();
  if (!joining) joinTimer_.reset();
}

void ZelController::onZelEvent(const signal::ZelEventData& event) {
  ZelClient* link = event.link;
  // Only this controller's links count.
  if (link == nullptr || !hasLink(link)) return;
  switch (event.event) {
    case kZelEventJoined:
      onJoinZelSuccess(link);
      return;
    case kZelEventRefused:
    case kZelEventAborted:
    case kZelEventRefusedAuth:
      log(LOG_ERROR, "[ch%d] join zel failed, err %d - %s", link->linkId(),
          static_cast<int>(event.detail), text(link->server()).c_str());
      onJoinFailed(link, event.event);
      return;
    case kZelEventLost:
      onJoinFailed(link, event.event);
      return;
    default:
      return;
  }
}

void ZelController::onJoinZelSuccess(ZelClient* link) {
  // The counter is shared by all links, so a success on any of them allows the full number of
  // ticket refreshes again.
  ticketRefreshes_ = 0;
  selector_.reportSuccess(link->server());
  if (LinkReceiver* manager = context_.linkReceiver())
    manager->onJoinChannelSuccess(link->linkId());
}

void ZelController::noRejoin(ZelClient* link) {
  log(LOG_ERROR, "[ch%d] no media edge server left to rejoin", link->linkId());
  if (LinkReceiver* manager = context_.linkReceiver())
    manager->onLinkStatusChanged(link->linkId(), static_cast<int>(kZelEventLost));
}

// The failure is reported while link->server() still names the failed server, and before joinZel
// selects again, so the selector can take it into account.
void ZelController::giveUpServer(ZelClient* link) {
  selector_.reportFailure(link->server(), ZelSelector::kJoinFailed);
  joinZel(link, true);
}

// Handles a lost link by logging in again on the same server, and a refusal by asking for a new
// ticket or moving to another server. Apart from the re-handling loop, every path ends with a
// login, a refresh or a server given up.
void ZelController::onJoinFailed(ZelClient* link, uint32_t code) {
  // A retry that neither sends a login nor fails in a known way (the socket
  // cannot be bound, say) uses no attempt; handling the event again would
  // then never end. Such a result counts as a failure of the server, and
  // the re-handling is bounded as well.
  for (int round = 0;; ++round) {
    startJoinTimer();
    reinitializeZeles();
    // reinitializeZeles may just have closed this very link, if there were more than the maximum,
    // so it must be checked before it is used again.
    if (!hasLink(link)) return;

    if (code != kZelEventLost) {
      // A refused login may carry a ticket of a server that has restarted
      // since: ask the control server again (a few times) rather than give
      // up a server that would let the link in with a new ticket.
      if (code != kZelEventAborted && ticketRefreshes_ < kMaxTicketRefreshes) {
        ++ticketRefreshes_;
        log(LOG_INFO, "[zel] login refused by %s, asking for a new ticket (%d of %d)",
            text(link->server()).c_str(), ticketRefreshes_, kMaxTicketRefreshes);
        selector_.reportFailure(link->server(), ZelSelector::kTicketRefused);
        context_.linkSignals().refreshZelList.emit();
        return;
      }
      log(LOG_INFO, "[zel] [rejected] failed to join zel %s", text(link->server()).c_str());
      selector_.reportFailure(link->server(), ZelSelector::kJoinFailed);
      // No refresh is requested here; when no server is left, the receiver is told that the link
      // is lost.
      if (joinZel(link, false) == kNoServer) noRejoin(link);
      return;
    }

    // Taken before the call, because comparing the count afterwards is the only way to see whether
    // join used up an attempt.
    const int attemptsBefore = link->joinRetries();
    const int r = link->join(0);
    if (r == 0) return;
    // These two results point to the local network and not to the server, so it is reported as
    // kNetworkDown and a new list is requested instead of trying the next server.
    if (r == commons::udp_server::kErrNoBuffers || r == commons::udp_server::kErrUnreachable) {
      log(LOG_WARN, "[zel] network is down, err=%d", -r);
      selector_.reportFailure(link->server(), ZelSelector::kNetworkDown);
      context_.linkSignals().refreshZelList.emit();
      return;
    }
    // Another round runs only if join failed with some other error and did use an attempt; then
    // the event is handled again, at most kMaxRehandling times in all.
    const bool noAttemptUsed = link->joinRetries() == attemptsBefore;
    if (r == kZelErrNoRetries || r == kZelErrInvalid || noAttemptUsed ||
        round + 1 >= kMaxRehandling) {
      log(LOG_WARN, "[zel] failed to join zel %s", text(link->server()).c_str());
      giveUpServer(link);
      return;
    }
  }
}

// ------------------------------------------------------------------ network

void ZelController::onNetworkChanged(bool changed, int oldType, int newType) {
  // Moving between mobile generations, such as 2G to 4G, does not count as a change of type, while
  // Wi-Fi to 3G does.
  const bool typeChanged = oldType != newType && !(isMobile(oldType) && isMobile(newType));
  // The silence check runs only if neither kind of change was found. Dropping the links and the
  // selector's records together makes the next list start from nothing.
  if (changed || typeChanged || checkZelConnection()) {
    removeAllLinks();
    selector_.clearAll();
    return;
  }
  onChannelModeChanged();
}

// A single link that has been silent for longer than kSilentLinkMs is enough, even if the others
// still receive.
bool ZelController::checkZelConnection() {
  const uint64_t now = commons::steady_ms();
  for (const auto& link : links_) {
    const uint64_t last = link->lastRecvTick();
    const uint64_t elapsed = now > last ? now - last : 0;
    // The clamp keeps a very long silence from turning negative when it is printed as an int.
    log(LOG_INFO, "[ch%d] elapsed since last rx: %d", link->linkId(),
        static_cast<int>(std::min<uint64_t>(elapsed, 0x7fffffff)));
    if (elapsed > kSilentLinkMs) return true;
  }
  return false;
}

void ZelController::onChannelModeChanged() {
  if (context_.channelMode() == 0) return;
  ctrlTimer_.reset();
  reinitializeZeles();
}

// Links and server records are dropped before the client is told, so whatever it does next meets
// an empty set.
void ZelController::onDns64Responsed() {
  removeAllLinks();
  selector_.clearAll();
  zelkClient_->onDns6Responsed();
}

// ------------------------------------------------------------------ fan-out

void ZelController::sendAudioPacket(audio_packet_t& packet) {
  // A send may end in a callback that removes links, so iterating over links_ itself could break.
  // The same pattern serves all the send methods below.
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendAudioPacket(packet);
}

void ZelController::sendVideoPacket(video_packet_t& packet) {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendVideoPacket(packet);
}

void ZelController::sendVideoRexferReq4(uint32_t peerUid, uint32_t requestTag, int count,
                                        const uint16_t* seqs, uint8_t streamType) {
  // The same request goes out over every link and the results are ignored, so one failing link
  // does not stop the others.
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendVideoRexferReq4(peerUid, requestTag, count, seqs, streamType);
}

void ZelController::sendStreamMessage(data_stream_packet_t& packet) {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendStreamMessage(packet);
}

void ZelController::sendStreamMessageNak(protocol::PStreamMessageNak& packet) {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendStreamMessageNak(packet);
}

void ZelController::sendStreamMessageSync(data_stream_sync_packet_t& packet) {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendStreamMessageSync(packet);
}

void ZelController::sendBroadcastPacket(broadcast_packet_t& packet) {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendBroadcast(packet);
}

void ZelController::sendBroadcastPacket_compat(const std::string& payload) {
  // Each link gets its own copy of the payload, so what one does with it cannot affect the next.
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendBroadcast_compat(std::string(payload));
}

void ZelController::sendUserReport(const commons::packet& report) {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendUserReport(report);
}

void ZelController::sendVideoRtcpPacket(const std::string& rtcp) {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendKovraRTCPPacket(rtcp);
}

void ZelController::sendClientRoleChangeReq() {
  for (ZelClient* link : linkSnapshot())
    if (hasLink(link)) link->sendClientRoleChangeRequest();
}

// ------------------------------------------------------------------ statistics

void ZelController::onAudioStat(const protocol::PAudioReport_v4& report,
                                const signal::AudioReportData2&) {
  sendUserReport(report);
}

void ZelController::onVideoStat(const protocol::PVideoStats& stats) {
  LinkPeers* peers = context_.linkPeers();
  for (const auto& remote : stats.remotes) {
    // The peer's record is updated before getVideoReceivedBytes is read below, so the report is
    // built after this round's figures are in.
    if (peers != nullptr) peers->updateVideoStats(remote);
    protocol::PVideoDownlinkStat report;
    report.cid = context_.cid();
    report.uid = context_.uid();
    report.peerUid = remote.uid;
    // The record's leading local figure, as the byte the report carries.
    report.statByte = static_cast<uint8_t>(stats.local.f1);
    // Without a peer table the reports still go out, with 0 received bytes.
    report.receivedBytes = peers != nullptr ? peers->getVideoReceivedBytes(remote.uid) : 0;
    for (ZelClient* link : linkSnapshot())
      if (hasLink(link)) link->sendDownlinkReport(report);
  }
}

void ZelController::onListenerAudioStat(uint32_t peerUid,
                                        const protocol::simple_receive_stat_data& stat) {
  sendListenerReport(true, peerUid, stat);
}

void ZelController::onListenerVideoStat(uint32_t peerUid,
                                        const protocol::simple_receive_stat_data& stat) {
  sendListenerReport(false, peerUid, stat);
}

void ZelController::sendListenerReport(bool audio, uint32_t peerUid,
                                       const protocol::simple_receive_stat_data& stat) {
  // With no links there is nobody to report to, so neither the log line nor the packet is made.
  if (links_.empty()) return;
  log(LOG_DETAIL, "[%s] peer uid:%u n.delay:%u n.j95:%u n.j100:%u n.lost:%u,%u,%u n.b/w:%u",
      audio ? "A" : "V", peerUid, static_cast<unsigned>(stat.delay),
      static_cast<unsigned>(stat.jitter.j95), static_cast<unsigned>(stat.jitter.j100),
      static_cast<unsigned>(stat.loss.lost_400), static_cast<unsigned>(stat.loss.lost_800),
      static_cast<unsigned>(stat.loss.lost), static_cast<unsigned>(stat.bandwidth));
  // Both packets are created but only one is filled and sent. The casts to the shared base give
  // both branches the same type, so report refers to the chosen object itself and not to a copy.
  protocol::PListenerAudioReport_v2 audioReport;
  protocol::PListenerVideoReport videoReport;
  protocol::ListenerReportPacket& report =
      audio ? static_cast<protocol::ListenerReportPacket&>(audioReport)
            : static_cast<protocol::ListenerReportPacket&>(videoReport);
  report.cid = context_.cid();
  report.uid = context_.uid();
  report.peerUid = peerUid;
  report.stat = stat;
  // One address pair per link in list order, including links that have not joined, and every link
  // receives the same complete list.
  for (const auto& link : links_) {
    // Address and port as they sit in the socket address (network order);
    // a server of another family is reported as 0, 0.
    const sockaddr_t& server = link->server();
    if (server.is_ipv4()) {
      report.addresses.emplace_back(server.sin.sin_addr.s_addr, server.sin.sin_port);
    } else {
      report.addresses.emplace_back(0, 0);
    }
  }
  sendUserReport(report);
}

// ------------------------------------------------------------------ dual link

void ZelController::disableAutoZelControl(uint64_t ms) {
  // 0 ends a pause at once; any other value counts from now. Adding or closing a link later
  // replaces the value with its own pause.
  holdOffUntil_ = ms == 0 ? 0 : commons::steady_ms() + ms;
}

void ZelController::onTimerCtrlZel() {
  if (holdOffUntil_ > commons::steady_ms()) return;
  ZelClient* first = nullptr;
  ZelClient* second = nullptr;
  // Takes the first two joined links in list order; links that are still logging in are not
  // judged. With only one joined, second stays null.
  for (const auto& link : links_) {
    if (!link->joined()) continue;
    if (first == nullptr) {
      first = link.get();
    } else {
      second = link.get();
      break;
    }
  }
  if (first != nullptr) ctrlDualZel(first, second);
}

bool ZelController::isAllowedDualZel() const {
  const commons::network::network_info_t* network = context_.currentNetwork();
  // Without a known network the type is -1, which matches neither LAN nor Wi-Fi, so the answer is
  // no.
  const int type = network != nullptr ? network->network_type : -1;
  return (type == commons::network::NETWORK_LAN || type == commons::network::NETWORK_WIFI) &&
         context_.channelMode() == 2;
}

// With two links, one is closed once the other has been excellent for at least 5 counts; the first
// is tested first, so it stays when both qualify. With a single link, a level of kQualityBad or
// worse for at least 2 counts leads to filling up the link set.
void ZelController::ctrlDualZel(ZelClient* first, ZelClient* second) {
  ZelQuality* q1 = first->quality().getQuality(nullptr);
  log(LOG_DEBUG, "[ch%d] quality: %s, count: %d", first->linkId(), ZelQuality::desc(q1->level),
      q1->count);
  if (second != nullptr) {
    ZelQuality* q2 = second->quality().getQuality(nullptr);
    log(LOG_DEBUG, "[ch%d] quality: %s, count: %d", second->linkId(),
        ZelQuality::desc(q2->level), q2->count);
    if (q1->level == kQualityExcellent && q1->count >= 5) {
      shutdownZel(second);
      // Resets the quality of the link that stays, so its old count cannot trigger the next
      // decision. The other link is already destroyed here, and its quality must not be touched.
      q1->reset();
    } else if (q2->level == kQualityExcellent && q2->count >= 5) {
      shutdownZel(first);
      q2->reset();
    }
    return;
  }
  // Higher levels are worse, so this also takes in everything beyond kQualityBad.
  if (q1->level >= kQualityBad && q1->count >= 2) {
    log(LOG_INFO, "[zel] enable dual channel");
    reinitializeZeles();
    q1->reset();
  }
}

}  // namespace rtc
}  // namespace kovra
