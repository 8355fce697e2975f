// The call's link controller: turns the control-server client's answers into
// working media edge links and keeps them joined. It owns the call's
// control-server client, the media edge selector and the links (each known
// by a small link id); it gives each link a server, watches the login with a
// join timer, retries it, moves a failing link to the next server and asks
// the control servers for a new list when none is left. It fans every send
// of the call manager out to all links and turns the call's statistics into
// reports for the media edge servers. Engine thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/sigslot.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/transport_context.h"
#include "engine/transport/zel_selector.h"

namespace kovra {
namespace commons {
class packet;
class timer_event;
}  // namespace commons

namespace rtc {

class LinkContext;
class ZelClient;
class ZelkClient;
struct ZelQuality;
struct audio_packet_t;
struct broadcast_packet_t;
struct data_stream_packet_t;
struct data_stream_sync_packet_t;
struct video_packet_t;

namespace signal {
struct AudioReportData2;
struct ZelkEventData;
}  // namespace signal

namespace protocol {
struct CmdJoinChannel;
struct PAudioReport_v4;
struct PStreamMessageNak;
struct simple_receive_stat_data;
}  // namespace protocol

class ZelController : public sigslot::has_slots<> {
 public:
  using st = sigslot::thread::st;

  static constexpr uint64_t kJoinTimerMs = 1000;
  // A server that has not let the link in within this time gets the next
  // login attempt (or is given up).
  static constexpr uint64_t kJoinTimeoutMs = 2000;
  static constexpr int kJoinAttempts = 3;
  // Adding or shutting down a link holds the dual-link decision off this long.
  static constexpr uint64_t kHoldOffMs = 30000;
  // A link silent for longer than this on a network change is taken as broken.
  static constexpr uint64_t kSilentLinkMs = 100;
  // Bound on handling one join time-out again when the retry neither sent
  // a login nor failed in a known way.
  static constexpr int kMaxRehandling = 3;
  // Refused logins in a row that each ask the control server for a new
  // ticket before the server is disabled as refusing.
  static constexpr int kMaxTicketRefreshes = 3;

  // Results of joinZel.
  static constexpr int kJoinLeftAlone = -19;
  static constexpr int kNoServer = -11;

  // Builds the control-server client (with the call's refresh, result, find
  // and network-changed signals and this controller's join signal), an
  // empty selector and no links, and connects the call's signals.
  explicit ZelController(LinkContext& context);
  ~ZelController() override;
  ZelController(const ZelController&) = delete;
  ZelController& operator=(const ZelController&) = delete;

  // ---------------------------------------------------------------- queries

  // Any link joined.
  bool joined() const;
  // The smallest non-zero round-trip time among the active links; 0 when none.
  uint16_t getRtt() const;
  // Links joined and active.
  int getActiveLinkCount() const;

  // ---------------------------------------------------------------- commands

  // Sets the maximum (negative counts as 0), adds or removes links to match
  // and gives every link without a server one (asking for a new list when
  // none is left).
  void setMaxLinkCount(int count);
  // 0, or -2 (and a warning) when no link has the id. Lowers the maximum to
  // the links left when that is smaller.
  int shutdownLink(int linkId);

  // Fan-out: the same call on every link, in link order.
  void sendAudioPacket(audio_packet_t& packet);
  void sendVideoPacket(video_packet_t& packet);
  void sendVideoRexferReq4(uint32_t peerUid, uint32_t requestTag, int count,
                           const uint16_t* seqs, uint8_t streamType);
  void sendStreamMessage(data_stream_packet_t& packet);
  void sendStreamMessageNak(protocol::PStreamMessageNak& packet);
  void sendStreamMessageSync(data_stream_sync_packet_t& packet);
  void sendBroadcastPacket(broadcast_packet_t& packet);
  // Every link gets its own copy of the pre-packed payload.
  void sendBroadcastPacket_compat(const std::string& payload);
  void sendUserReport(const commons::packet& report);
  void sendVideoRtcpPacket(const std::string& rtcp);
  void sendClientRoleChangeReq();

  // ---------------------------------------------------------------- handlers

  // Slot of the call's join signal: hands the join to the control-server
  // client in the form it takes.
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  void onZelkEvent(const signal::ZelkEventData& event);
  void onZelEvent(const signal::ZelEventData& event);
  // One tick of the join timer (every second while a link is joining).
  void onTimerJoinZel();
  // Gives the link a server: 0 when it got one, -19 when it is joined or
  // its server is still in use, -11 when none is left (with notify the call
  // then asks the control servers for a new list).
  int joinZel(ZelClient* link, bool notify);
  // Adds links up to the maximum, or shuts down links above it (the last
  // link not joined first, else the last link).
  void reinitializeZeles();
  ZelClient* addZel();
  // The smallest id no link uses.
  int allocLinkId() const;
  void shutdownZel(ZelClient* link);
  void onNetworkChanged(bool changed, int oldType, int newType);
  // True at the first link that received nothing for more than 100 ms.
  bool checkZelConnection();
  void onChannelModeChanged();
  // The network's NAT64 prefix became known: every link and server goes and
  // the control-server client repeats its last job.
  void onDns64Responsed();

  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& data);
  void onVideoStat(const protocol::PVideoStats& stats);
  void onListenerAudioStat(uint32_t peerUid, const protocol::simple_receive_stat_data& stat);
  void onListenerVideoStat(uint32_t peerUid, const protocol::simple_receive_stat_data& stat);

  // ---------------------------------------------------------------- dual link
  // The decision between one and two links. Nothing in the engine drives
  // it: no timer or caller runs onTimerCtrlZel, so the maximum link count
  // changes only through setMaxLinkCount and shutdownLink.

  void onTimerCtrlZel();
  // second may be null (only one joined link).
  void ctrlDualZel(ZelClient* first, ZelClient* second);
  // LAN or Wi-Fi, and "rtc.channel_mode" 2.
  bool isAllowedDualZel() const;
  // Holds the decision off for ms from now; 0 lifts the hold-off.
  void disableAutoZelControl(uint64_t ms);
  // The code-0 branch of onZelEvent.
  void onJoinZelSuccess(ZelClient* link);

  // ---------------------------------------------------------------- state

  const std::vector<std::unique_ptr<ZelClient>>& links() const { return links_; }
  ZelClient* findLink(int linkId) const;
  ZelSelector& selector() { return selector_; }
  ZelkClient& zelkClient() { return *zelkClient_; }
  int maxLinkCount() const { return maxLinkCount_; }
  uint64_t holdOffUntil() const { return holdOffUntil_; }
  bool joinTimerRunning() const { return joinTimer_ != nullptr; }
  // The join signal the control-server client listens to.
  sigslot::signal<st, const ZelkJoinInfo&>& joinSignal() { return joinSignal_; }

  // Timers (the controller's and its links') are then made but never armed;
  // the test runs the timer bodies on its driven clock.
  void setManualTimersForTesting(bool manual) { manualTimers_ = manual; }

 private:
  // Handles a join time-out or refusal of the link (codes 106, 107, 109, 119).
  void onJoinFailed(ZelClient* link, uint32_t code);
  // Gives up the link's server (disabled) and moves the link on.
  void giveUpServer(ZelClient* link);
  // No server is left for the link and none will be asked for: the call
  // manager learns that the link is down, so the application is told.
  void noRejoin(ZelClient* link);
  void startJoinTimer();
  bool hasLink(const ZelClient* link) const;
  void removeAllLinks();
  std::vector<ZelClient*> linkSnapshot() const;
  void sendListenerReport(bool audio, uint32_t peerUid,
                          const protocol::simple_receive_stat_data& stat);

  LinkContext& context_;
  TransportContext& transport_;
  // Declared before the client, which connects to it.
  sigslot::signal<st, const ZelkJoinInfo&> joinSignal_;
  std::unique_ptr<ZelkClient> zelkClient_;
  ZelSelector selector_;
  std::vector<std::unique_ptr<ZelClient>> links_;
  std::unique_ptr<commons::timer_event> joinTimer_;
  // Slot of the dual-link control timer; never armed (see above).
  std::unique_ptr<commons::timer_event> ctrlTimer_;
  uint64_t holdOffUntil_ = 0;
  int maxLinkCount_ = 1;
  // Ticket refreshes since a link last logged in.
  int ticketRefreshes_ = 0;
  bool manualTimers_ = false;
};

}  // namespace rtc
}  // namespace kovra
