// The call's client of the control servers. It asks them to create (or look
// up) a channel, which yields the channel id, the user id and the media edge
// servers with their login tickets, or just for an app's media edge servers.
// Requests go over UDP to up to three servers at once and, in the normal
// connection state, over one TCP connection to one of them beside the UDP
// requests. Every answer, error and time-out becomes one ZelkEventData on the
// owner's result signal. Engine thread only; no locks.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/sigslot.h"
#include "engine/commons/net/tcp_client.h"
#include "engine/transport/transport_context.h"
#include "engine/transport/zelk_packets.h"
#include "engine/transport/zelk_selector.h"

namespace kovra {
namespace commons {
class timer_event;
class udp_server;
}  // namespace commons

namespace rtc {
namespace signal {

struct ZelkEventData {
  uint32_t cid = 0;  // 0xFFFFFFFF in find answers
  uint32_t uid = 0;  // 0xFFFFFFFF in find answers
  // The server that answered (the TCP peer for a TCP answer); null in
  // time-out events. Valid during the emission only.
  const commons::ip::sockaddr_t* server = nullptr;
  // Time-out events only; valid during the emission only.
  const std::list<commons::ip::sockaddr_t>* timedOutServers = nullptr;
  std::vector<protocol::zel_address_info> zelList;
  uint32_t count = 0;    // good create-channel answers of this job, this one included
  uint32_t elapsed = 0;  // ms from the job start
  uint32_t code = 0;     // event code
  uint32_t error = 0;    // the server's code
  std::string wanIp;     // the client's public address as the server saw it
};

}  // namespace signal

// Event codes of ZelkEventData.
enum ZelkEventCode : uint32_t {
  kZelkOk = 0,
  kZelkInvalidAppId = 101,
  kZelkInvalidChannelName = 102,
  kZelkNoServers = 103,
  kZelkTimeout = 104,
  kZelkRefused = 105,
  kZelkKeyExpired = 109,
  kZelkInvalidKey = 110,
};

// Result codes of the request operations.
enum ZelkResult : int {
  kZelkErrNoAppId = -101,
  kZelkErrNoChannelName = -102,
  kZelkErrNoServer = -103,
  kZelkErrBind = -13,
  kZelkErrState = -20,
  kZelkErrNoTcp = -3,
};

class ZelkClient : public sigslot::has_slots<>, public commons::tcp_client_listener {
 public:
  using st = sigslot::thread::st;
  struct Context {
    sigslot::signal<st, const ZelkJoinInfo&>* joinSignal = nullptr;
    sigslot::signal<st>* refreshSignal = nullptr;
    sigslot::signal<st, const signal::ZelkEventData&>* resultSignal = nullptr;
    sigslot::signal<st>* findSignal = nullptr;
    sigslot::signal<st, bool, int, int>* networkSignal = nullptr;
  };

  static constexpr uint64_t kRequestIntervalMs = 1000;
  static constexpr uint64_t kAnswerTimeoutMs = 2000;
  static constexpr uint16_t kFindZelPort = 5888;
  static constexpr int kDefaultZelPort = 4001;

  ZelkClient(TransportContext& context, const Context& signals);
  ~ZelkClient() override;
  ZelkClient(const ZelkClient&) = delete;
  ZelkClient& operator=(const ZelkClient&) = delete;

  void onJoinChannel(const ZelkJoinInfo& join);
  void onRefreshZelList();
  void onFindZel();
  void onNetworkChanged(bool changed, int oldType, int newType);
  void onDns6Responsed();
  void onRenewDynamicKey(const std::string& key);

  int selectAndOpenChannels(bool createJob);
  int createChannel();
  int findZel();
  int createChannel_ipv4(const commons::ip::sockaddr_t* server);
  int createChannel_ipv6(const commons::ip::sockaddr_t* server);
  int findZel_ipv4(const commons::ip::sockaddr_t* server);
  int findZel_ipv6(const commons::ip::sockaddr_t* server);
  int createChannelTcp();
  int findZelTcp();
  int selectServer(commons::ip::sockaddr_t& out, bool wantIpv4);
  // One tick of the request timer (every second while a job runs).
  void onTimer(bool createJob);

  void onPacket(commons::udp_server* server, const commons::ip::sockaddr_t& from,
                commons::unpacker& frame, uint16_t serviceType, uint16_t uri);
  // tcp_client_listener
  void on_connect(commons::tcp_client* client, bool connected) override;
  void on_packet(commons::tcp_client* client, commons::unpacker& frame, uint16_t serviceType,
                 uint16_t uri) override;
  void on_ping_cycle(commons::tcp_client* client) override;
  void on_socket_error(commons::tcp_client* client) override;

  void onCreateChannelRes_v3(protocol::PCreateChannelAndGetAddrs_Res_v3& res,
                             const commons::ip::sockaddr_t* from, bool udp);
  void onCreateChannelRes_v4(protocol::PCreateChannelAndGetAddrs_Res_v4& res,
                             const commons::ip::sockaddr_t* from, bool udp);
  void onGetZelRes_v1(protocol::PGetZel_Res_v1& res, const commons::ip::sockaddr_t* from,
                      bool udp);
  void onGetZelRes(protocol::PGetZel_Res_v2& res, const commons::ip::sockaddr_t* from, bool udp);

  void initializeZelkList();
  void loadZelkFromConfig(const std::vector<std::string>& hosts);
  void onParsedDns(int error, const std::vector<std::string>& addresses);
  bool loadZelFromConfig(std::vector<protocol::zel_address_info>& list, uint16_t port);
  void loadZelAddressList(std::vector<protocol::zel_address_info>& list,
                          const std::vector<commons::address_info_v2>& addresses);

  // Event code of a create-channel / find error answer.
  static uint32_t mapCreateChannelError(uint32_t code);
  static uint32_t mapFindError(uint32_t code);

  // The host resolved for the control servers when "rtc.zelk_list" is not
  // set; empty (the default) keeps the built-in list and makes no look-up.
  void setBuiltInHost(const std::string& host) { builtInHost_ = host; }

  ZelkSelector& selector() { return selector_; }
  uint32_t uid() const { return uid_; }
  bool working() const { return working_; }
  bool hasTimer() const { return timer_ != nullptr; }
  const commons::tcp_client* tcpClient() const { return tcp_.get(); }
  const commons::udp_server* udpServer() const { return udp_.get(); }

 private:
  struct CreateChannelAnswer {
    uint32_t code, cid, uid;
    uint64_t serverTs;
    const std::map<std::string, std::string>* details;
  };
  void onCreateChannelRes(const CreateChannelAnswer& res,
                          std::vector<protocol::zel_address_info>& list,
                          const commons::ip::sockaddr_t* from, bool udp);
  void handleFindAnswer(uint32_t code, const std::vector<commons::address_info_v2>& list,
                        const commons::ip::sockaddr_t* from, bool udp);
  // True for IPv4, and for IPv6 that carries IPv4.
  bool reachesIpv4(const commons::ip::sockaddr_t& address) const;
  void fillCreateChannel(protocol::PCreateChannelAndGetAddrs_v3& request) const;
  uint32_t elapsedMs() const;

  TransportContext& context_;
  Context signals_;
  ZelkSelector selector_;
  commons::event_dispatcher dispatcher_;
  std::unique_ptr<commons::udp_server> udp_;
  std::unique_ptr<commons::tcp_client> tcp_;
  commons::ip::sockaddr_t tcpPeer_;
  std::unique_ptr<commons::timer_event> timer_;
  std::unique_ptr<TransportRequest> dnsQuery_;
  std::string builtInHost_;

  std::string key_;
  std::string channel_;
  std::string info_;
  uint32_t uid_ = 0;
  uint32_t successCount_ = 0;
  uint64_t jobStart_ = 0;
  bool working_ = false;
  bool createJob_ = true;
};

}  // namespace rtc
}  // namespace kovra
