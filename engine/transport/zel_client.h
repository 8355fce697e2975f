// One UDP link between this client and one media edge server. The link
// controller creates it, hands it a server and a login ticket, and fans the
// call's outgoing media, stream messages, broadcasts and reports out to it.
// The link logs in, keeps itself alive with pings, hands what the server
// sends to the call manager, measures its quality (ZelQos), answers repair
// requests (paced in live broadcasting) and asks the server for the video
// streams this client wants. Engine thread only; no locks.
//
// Only datagrams from the link's server (or from the call's relay when it
// sends through one) are taken; anything else is dropped and counted.
//
// Member functions live in three files: zel_client.cc (login, keep-alive,
// receive and send), zel_client_rexfer.cc (repair requests and live pacing)
// and zel_client_streams.cc (video stream selection).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/sigslot.h"
#include "engine/transport/paced_sender.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace commons {
class packet;
class timer_event;
class udp_server;
class unpacker;
}  // namespace commons

namespace rtc {

class LinkContext;
class ZelQos;
struct audio_packet_t;
struct broadcast_packet_t;
struct data_stream_packet_t;
struct data_stream_sync_packet_t;
struct rtc_packet_t;
struct video_packet_t;

namespace protocol {
struct PKovraRTCPToClient;
struct PPresenterReport;
struct PSpeakerReport;
struct PTestCommand;
struct PVideoDownlinkStat;
}  // namespace protocol

// Events a link emits on the call's link-event signal (ZelEventData).
enum ZelEventCode : uint32_t {
  kZelEventJoined = 0,
  kZelEventLost = 106,          // nothing received for more than 4000 ms
  kZelEventRefused = 107,       // detail: the refusal code
  kZelEventAborted = 109,       // refusal code 2; the call is aborted
  kZelEventRefusedAuth = 119,   // refusal code 3 or 4
};

// Status a link reports to the call manager when it leaves on the channel's
// leave signal.
constexpr int kZelLeaveChannel = 11;

// Results of the link's operations.
enum ZelResult : int {
  kZelOk = 0,
  kZelErrInvalid = -2,       // no login ticket where one is needed; a report too large
  kZelErrNotLoggedIn = -3,
  kZelErrRefused = -5,       // logged in already (join), or forbidden by flags, mute or role
  kZelErrNoRetries = -11,
  kZelErrTooSoon = -12,      // a stream request within 2000 ms of the last one
  kZelErrBind = -13,         // the socket cannot be bound; no login attempt used
  kZelErrAborted = -20,      // the call is aborted: no login is sent
};

class ZelClient : public sigslot::has_slots<>, public pacing::PacedSender::Callback {
 public:
  // Stream flag bits.
  static constexpr uint32_t kStreamAudio = 1;
  static constexpr uint32_t kStreamVideoLow = 2;
  static constexpr uint32_t kStreamVideoHigh = 4;
  static constexpr uint32_t kStreamVideo = kStreamVideoLow | kStreamVideoHigh;

  static constexpr uint64_t kKeepAliveMs = 600;
  static constexpr uint64_t kLoginIntervalMs = 200;
  static constexpr uint64_t kRexferIntervalMs = 20;
  static constexpr uint64_t kRoleChangeIntervalMs = 1000;
  static constexpr uint64_t kLinkLostMs = 4000;
  static constexpr uint64_t kPingSilenceMs = 1000;
  static constexpr uint64_t kPingAgeMs = 2000;
  static constexpr uint64_t kStreamRequestIntervalMs = 2000;
  static constexpr uint64_t kSubscriptionIntervalMs = 2000;
  static constexpr uint64_t kSwitchAnswerTimeoutMs = 9999;
  static constexpr uint64_t kRateIntervalMs = 1001;
  // Room for the frame of one inner report packet.
  static constexpr size_t kUserReportBufferSize = 1024;
  static constexpr int kSocketBufferSize = 1048576;
  static constexpr int kSocketBufferSizeFallback = 524288;
  static constexpr double kInitialSendEstimate = 500000;
  // Warning raised when five role-change retries went unanswered.
  static constexpr int kWarnRoleChangeTimeout = 118;

  // Creates the socket (unbound) and the quality estimator, computes the
  // stream flags, fills the receive table and connects the call's leave,
  // switch-video-stream and enable-video signals.
  ZelClient(LinkContext& context, int linkId);
  // Leaves (status 106) and frees everything.
  ~ZelClient() override;
  ZelClient(const ZelClient&) = delete;
  ZelClient& operator=(const ZelClient&) = delete;

  // ---------------------------------------------------------------- commands

  // Keeps the server, ticket and retries, then join(-1). -5 when logged in.
  int join(const commons::ip::sockaddr_t& address, const std::string& ticket, int retries);
  // One login attempt: -5 when logged in; -11 when no attempt is left (a
  // positive retries replaces the count first); -2 in a channel without a
  // ticket and without "rtc.zel_list"; -13 when the socket cannot be bound
  // (this uses up no attempt: the caller must not simply try again at once);
  // otherwise the login send result (-20 in the aborted state), one attempt
  // used.
  int join(int retries);
  // -3 when not logged in; sends the quit, forgets the login and reports the
  // status to the call manager.
  int leave(int reason);
  // Any of audio, low video or high video wanted.
  bool isActive() const;
  // -3 when not logged in; otherwise the send result.
  int ping1();
  int ping1(uint64_t now);
  int ping2(uint64_t ts);

  // Send operations: -3 when not logged in; otherwise the socket's result.
  // -5 when audio (resp. video) is not wanted or muted by "rtc.audio.mute_me"
  // (resp. "rtc.video.mute_me").
  int sendAudioPacket(audio_packet_t& packet);
  int sendVideoPacket(video_packet_t& packet);
  int sendStreamMessage(data_stream_packet_t& packet);
  int sendStreamMessageNak(protocol::PStreamMessageNak& packet);
  int sendStreamMessageSync(data_stream_sync_packet_t& packet);
  // -5 from an audience member in live broadcasting (unless the packet is
  // marked as allowed for the audience).
  int sendBroadcast(broadcast_packet_t& packet);
  int sendBroadcast_compat(std::string&& payload);
  int sendKovraRTCPPacket(const std::string& rtcp);
  // -2 (nothing sent) when the report's frame exceeds 1024 bytes.
  int sendUserReport(const commons::packet& report);
  int sendDownlinkReport(const protocol::PVideoDownlinkStat& report);
  // Live broadcasting: asks the server for the role of "rtc.client_role",
  // retrying every second, five times at most.
  int sendClientRoleChangeRequest();

  // Repair requests: -3 when not logged in, -5 without audio wanted.
  int sendAudioResendReq(uint32_t uid, const std::set<uint16_t>& seqs);
  // The video engine's request for a peer's missing packets: the first
  // count entries of seqs. Checks neither login nor flags.
  int sendVideoRexferReq4(uint32_t peerUid, uint32_t requestTag, int count,
                          const uint16_t* seqs, uint8_t streamType);

  // ---------------------------------------------------------------- streams

  // Slot of the call's enable-video signal.
  void onEnableVideo(bool enabled);
  // Slot of the call's switch-video-stream signal.
  void onSwitchVideoStream(uint32_t uid, int32_t streamType);
  // -3 when not logged in, -12 within 2000 ms of the last request; else the
  // send result.
  int switchVideoStream(uint32_t uid, int streamType);
  // Asks for the stream the peer manager expects from uid when another one
  // arrived.
  void checkVideoStream(uint32_t uid, int streamType);
  // Tells the server the stream flags (not in live broadcasting, at most
  // every 2000 ms).
  void resyncStreamType();
  int requestLiveVideoStream(uint32_t uid, int streamType);
  // "+A"/"-A", then "-V", or "+V" with "L" and/or "H".
  static std::string formatStreamType(uint32_t flags);

  // Keys a server's test command may not set: file and directory names,
  // server lists, the relay and the port range.
  static bool isTestCommandKeyRefused(const std::string& key);

  // The pacer's callback: sends the oldest queued video answer.
  bool TimeToSendPacket(uint32_t ssrc, uint32_t seq, int64_t captureTimeMs) override;

  // "rtc.video.bitrate_limit" when positive, else the device profile's limit
  // (540000 by default) when it marks the application, else -1.
  int getBitrateLimitation();

  // ---------------------------------------------------------------- timer bodies

  // Keep-alive (600 ms), login repeat (200 ms), live tick (20 ms) and role
  // change retry (1000 ms). Public so that tests can run them; the forms
  // with a time take it as the current steady ms.
  void onTimer();
  void onTimer(uint64_t now);
  void onLoginTimer();
  void onRexfer();
  void onRexfer(uint64_t now);
  void onRoleChangeTimer();

  // The socket's datagram handler.
  void onPacket(commons::udp_server* socket, const commons::ip::sockaddr_t& from,
                commons::unpacker& frame, uint16_t serviceType, uint16_t uri);

  // ---------------------------------------------------------------- state

  int linkId() const { return linkId_; }
  // Logged in.
  bool joined() const { return loggedIn_; }
  const commons::ip::sockaddr_t& server() const { return server_; }
  const std::string& ticket() const { return ticket_; }
  uint64_t lastRecvTick() const { return lastRecvTick_; }
  uint64_t lastPingTick() const { return lastPingTick_; }
  ZelQos& quality() { return *quality_; }
  const ZelQos& quality() const { return *quality_; }
  uint32_t streamFlags() const { return streamFlags_; }
  int loginCount() const { return loginCount_; }
  int joinRetries() const { return joinRetries_; }
  // The call as the link sees it.
  LinkContext& context() { return context_; }
  LinkContext& link();
  commons::udp_server& socket() { return *socket_; }
  bool pingPending() const { return pingPending_; }
  double sendEstimate() const { return sendEstimate_; }
  uint64_t rexferBytes() const { return rexferBytes_; }
  uint64_t lastRateTick() const { return lastRateTick_; }
  size_t videoRexferQueueSize() const { return videoRexferQueue_.size(); }
  int videoRexferQueuedBytes() const { return videoRexferQueuedBytes_; }
  uint64_t videoRexferAnswered() const { return videoRexferAnswered_; }
  // Audio repair totals, both ways: numbers this client asked its peers
  // for, answers that came back, numbers peers asked of it, answers sent.
  struct AudioRepairCounts {
    uint64_t requested = 0;
    uint64_t repaired = 0;
    uint64_t asked = 0;
    uint64_t answered = 0;
  };
  const AudioRepairCounts& audioRepairCounts() const { return audioRepair_; }
  pacing::PacedSender* pacer() { return pacer_.get(); }
  bool keepAliveRunning() const { return keepAliveTimer_ != nullptr; }
  bool loginTimerRunning() const { return loginTimer_ != nullptr; }
  bool rexferTimerRunning() const { return rexferTimer_ != nullptr; }
  bool roleChangeTimerRunning() const { return roleChangeTimer_ != nullptr; }
  // Datagrams dropped because they came from another address.
  uint64_t foreignDatagrams() const { return foreignDatagrams_; }

  // Timers are then made but never armed; the test runs the timer bodies.
  void setManualTimersForTesting(bool manual) { manualTimers_ = manual; }

 private:
  // The fields every received media record shares: sender, sequence, send
  // time, arrival (the datagram's), payload and this link.
  void fillReceived(rtc_packet_t& packet, uint32_t uid, uint32_t seq, uint64_t sentTs,
                    std::string&& payload) const;
  // A video answer waiting for the pacer.
  struct QueuedRexfer {
    protocol::PVideoRexferRes4 packet;
    int size = 0;      // payload + 72
    uint32_t key = 0;  // seq << 16 | stream type
  };

  // ---- zel_client.cc
  void fillHandlers();
  std::unique_ptr<commons::timer_event> makeTimer(void (ZelClient::*body)(), uint64_t ms);
  int bindSocket();
  int sendLoginRequest();
  int sendLogin();
  int sendRoleChangeRequest();
  // Sends to the server; -3 without a bound socket or a server.
  int send(const commons::packet& message, size_t* frameLength = nullptr);
  bool fromServer(const commons::ip::sockaddr_t& from) const;
  void onLeaveChannel();
  void onJoinSuccess();
  void onJoinFailed(uint32_t code);
  void emitZelEvent(uint32_t event, uint32_t detail);
  bool liveBroadcasting() const;
  bool audioMuted() const;
  bool videoMuted() const;
  uint32_t uid() const;
  uint32_t cid() const;

  void onLoggedIn(protocol::PLoginZelRes_v2& res, const commons::ip::sockaddr_t* from);
  void onPong(protocol::PPong1_v4& pong, const commons::ip::sockaddr_t* from);
  void onAudioData(protocol::PAudioData_v2& data);
  void onVideoData3(protocol::PVideoData3& data);
  void onRecvVideoData(protocol::VideoDataPacket& data);
  void onDataStreamMessage(protocol::PStreamMessage& message, const commons::ip::sockaddr_t*);
  void onDataStreamMessageRexferred(protocol::PStreamMessageRexferred& message,
                                    const commons::ip::sockaddr_t*);
  void onDataStreamMessageSync(protocol::PStreamMessageSync& sync,
                               const commons::ip::sockaddr_t*);
  void onBroadcast(protocol::PBroadcastPacket& packet, const commons::ip::sockaddr_t*);
  void onBroadcast3(protocol::PBroadcastPacket3& packet, const commons::ip::sockaddr_t*);
  void onVideoBitrateRes(protocol::PVideoBitrateRes&, const commons::ip::sockaddr_t*) {}
  void onVideoStreamSubscription(protocol::PStreamSubscriptionRes&,
                                 const commons::ip::sockaddr_t*) {}
  void onTestCommand(protocol::PTestCommand& command, const commons::ip::sockaddr_t* from);
  void onKovraRTCPToClient(protocol::PKovraRTCPToClient& packet, const commons::ip::sockaddr_t*);
  void onClientRoleChangeRes(protocol::PClientRoleChangeRes& res,
                             const commons::ip::sockaddr_t*);
  // Hands a received audio packet (new or retransmitted) to the call and
  // asks for what is missing before it.
  void deliverAudio(protocol::AudioDataPacket& data, bool count);

  // ---- zel_client_rexfer.cc
  void onAudioRexferReq(protocol::PAudioRexferReq_v2& req, const commons::ip::sockaddr_t*);
  void onAudioDataRexfer(protocol::PAudioRexferRes_v2& res, const commons::ip::sockaddr_t*);
  void onVideoRexferReq4(protocol::PVideoRexferReq4& req, const commons::ip::sockaddr_t*);
  void onVideoRexferRes4(protocol::PVideoRexferRes4& res);
  void onDataStreamMessageNak(protocol::PStreamMessageNak& nak, const commons::ip::sockaddr_t*);
  // Login in live broadcasting: a fresh pacer, empty queues, the live tick.
  void startLivePacing();
  int pacerKbps() const;

  // ---- zel_client_streams.cc
  void onVideoStreamSwitchRes(protocol::PVideoStreamSwitchRes& res,
                              const commons::ip::sockaddr_t*);
  void onVideoSwitchStream(protocol::PVideoSwitchStreamReq& req, const commons::ip::sockaddr_t*);
  void reportSwitch(int kind, uint32_t uid, int streamType, uint16_t requestId,
                    uint64_t requestMs, uint64_t answerMs);

  LinkContext& context_;
  const int linkId_;
  commons::event_dispatcher handlers_;
  std::unique_ptr<commons::udp_server> socket_;
  std::unique_ptr<ZelQos> quality_;

  commons::ip::sockaddr_t server_;
  std::string ticket_;
  int joinRetries_ = 0;
  uint64_t joinStartTick_ = 0;
  uint32_t streamFlags_ = kStreamAudio;
  bool loggedIn_ = false;
  bool pingPending_ = false;
  int loginCount_ = 0;
  int loginSendsLeft_ = 0;
  uint64_t lastRecvTick_ = 0;
  uint64_t lastPingTick_ = 0;
  uint16_t pingSeq_ = 0;
  uint16_t lastAudioSeq_ = 0xFFFF;
  uint16_t roleSeq_ = 0;
  uint16_t roleRetries_ = 0;
  uint64_t foreignDatagrams_ = 0;
  bool manualTimers_ = false;

  std::unique_ptr<commons::timer_event> keepAliveTimer_;
  std::unique_ptr<commons::timer_event> loginTimer_;
  std::unique_ptr<commons::timer_event> rexferTimer_;
  std::unique_ptr<commons::timer_event> roleChangeTimer_;

  // Retransmission and live pacing.
  double sendEstimate_ = kInitialSendEstimate;  // bit/s
  uint64_t videoBytesSent_ = 0;
  uint64_t videoBytesAtLastRate_ = 0;
  uint64_t lastRateTick_ = 0;
  uint64_t rexferBytes_ = 0;
  uint64_t rexferBytesAtLastRate_ = 0;
  std::unique_ptr<pacing::PacedSender> pacer_;
  std::deque<QueuedRexfer> videoRexferQueue_;
  std::set<uint32_t> videoRexferKeys_;
  int videoRexferQueuedBytes_ = 0;
  // Video repair totals for the link's last line: numbers peers asked for,
  // answers sent, numbers no longer cached.
  uint64_t videoRexferAsked_ = 0;
  uint64_t videoRexferAnswered_ = 0;
  uint64_t videoRexferUncached_ = 0;
  AudioRepairCounts audioRepair_;

  // Stream selection.
  uint64_t lastSubscriptionTick_ = 0;
  uint64_t lastSwitchTick_ = 0;
  uint16_t switchRequestId_ = 0;
  uint64_t switchRequestTick_ = 0;
  uint64_t switchAnswerTick_ = 0;
};

}  // namespace rtc
}  // namespace kovra
