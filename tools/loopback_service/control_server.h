// The loopback control server: UDP and TCP on one loopback port. It creates
// (or looks up) channels, assigns user ids, hands out this service's media
// edge server (its one or two ports) with a login ticket, and answers server
// list requests, in the
// control-server wire packets the engine's control-server client speaks.
// Everything runs on the service's loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "tools/loopback_service/service_output.h"
#include "tools/loopback_service/udp_endpoint.h"

struct evconnlistener;

namespace kovra {
namespace loopback {

class TicketAuthority;

// Answer codes of the control server (the engine maps 5 to 101, 7 to 102,
// 9 to 110 and 10 to 109).
constexpr uint32_t kControlCodeInvalidAppId = 5;
constexpr uint32_t kControlCodeInvalidChannel = 7;
constexpr uint32_t kControlCodeInvalidKey = 9;
constexpr uint32_t kControlCodeKeyExpired = 10;

// Request texts that are refused on purpose (besides empty ones).
constexpr const char kBadKeyText[] = "bad-key";
constexpr const char kInvalidKeyText[] = "invalid-key";
constexpr const char kExpiredKeyText[] = "expired-key";
constexpr const char kBadChannelText[] = "bad-channel";

class ControlServer : public commons::bind_listener, public commons::tcp_listener {
 public:
  struct Config {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: a free port
    // The media edge server handed out with every channel.
    std::string edgeHost = "127.0.0.1";
    uint16_t edgePort = 0;
    // The edge's second port, named after the first; 0: none.
    uint16_t secondEdgePort = 0;
    bool dropAnswers = false;
    uint32_t refuseCode = 0;  // non-zero refuses every request with it
  };

  // Open TCP connections beyond this are closed at once.
  static constexpr size_t kMaxTcpConnections = 64;
  // Answer bytes a TCP peer may leave unread before it is closed.
  static constexpr size_t kMaxPendingOutput = 1 << 20;
  // Channel names remembered with their cid; beyond it a cid is still
  // derived from the name, only not kept.
  static constexpr size_t kMaxChannels = 65536;
  static constexpr size_t kMaxRequestedUids = 65536;
  // First user id handed out for a request with uid 0.
  static constexpr uint32_t kFirstAssignedUid = 1000000;
  // The engine sends one join over UDP and TCP at once; a copy on the other
  // transport within this time (by the request time stamps and by the
  // service's clock) is the same join and gets the same uid.
  static constexpr uint64_t kJoinCopyWindowMs = 3000;
  // The two copies of one join are stamped within a few milliseconds of each
  // other; a request stamped further from a join is another client's, even
  // when that join's own copy never came (a lost datagram).
  static constexpr uint64_t kJoinCopyStampGapMs = 20;
  static constexpr size_t kMaxRecentJoins = 1024;

  ControlServer(commons::event_engine& engine, Config config, const TicketAuthority& tickets,
                LineSink sink);
  ~ControlServer() override;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds UDP and TCP on the same port (with port 0 one that is free for
  // both): 0, or -1.
  int start();
  void close();
  uint16_t port() const { return port_; }

  // Nothing is read or answered any more while silent.
  void setSilent(bool silent) { silent_ = silent; }

  // The cid of a channel name: stable for the run, never 0.
  uint32_t channelId(const std::string& channel);

  // The answer to one request frame as the datagram (udp) or TCP path
  // would send it, without a socket; for tests and fuzzing harnesses.
  std::string answerForTesting(const char* data, size_t length,
                               const commons::ip::sockaddr_t& peer, bool udp) {
    return silent_ ? std::string() : handleFrame(data, length, peer, udp);
  }

  // bind_listener
  void on_accept(struct evconnlistener* listener, evutil_socket_t fd, struct sockaddr* peer,
                 int peer_length) override;
  // tcp_listener
  void on_read(struct bufferevent* bev) override;
  void on_write(struct bufferevent* bev) override;
  void on_event(struct bufferevent* bev, short events) override;

 private:
  // The answer frame for one request frame (empty: none), from the peer.
  std::string handleFrame(const char* data, size_t length, const commons::ip::sockaddr_t& peer,
                          bool udp);
  std::string onCreateChannel(const char* data, uint16_t length, uint16_t uri,
                              const commons::ip::sockaddr_t& peer, bool udp);
  std::string onGetZel(const char* data, uint16_t length, uint16_t uri,
                       const commons::ip::sockaddr_t& peer);
  // 0 or the refusal code for a request's key and channel.
  uint32_t refusalFor(const std::string& key, const std::string* channel) const;
  uint32_t assignUid();
  // The uid of a join request with uid 0: the one its copy on the other
  // transport got (*copy set), or a fresh one.
  uint32_t uidForJoin(const commons::ip::sockaddr_t& peer, const std::string& key,
                      const std::string& channel, const std::string& info, uint64_t ts, bool udp,
                      bool* copy);
  void onDatagram(const char* data, size_t length, const commons::ip::sockaddr_t& from);
  void closeConnection(struct bufferevent* bev);
  // The edge's ports, first port first.
  std::vector<uint16_t> edgePorts() const;

  commons::event_engine& engine_;
  Config config_;
  const TicketAuthority& tickets_;
  LineSink sink_;
  UdpEndpoint udp_;
  struct evconnlistener* listener_ = nullptr;
  uint16_t port_ = 0;
  bool silent_ = false;
  // Open TCP connections and their peers.
  std::map<struct bufferevent*, commons::ip::sockaddr_t> connections_;
  std::map<std::string, uint32_t> channels_;
  std::set<uint32_t> usedCids_;
  // Uids that clients asked for themselves, so none is handed out twice.
  std::set<uint32_t> requestedUids_;
  uint32_t nextUid_ = kFirstAssignedUid;
  // Joins answered with an assigned uid whose copy on the other transport
  // may still come.
  struct RecentJoin {
    std::string address;  // the client's address without port
    std::string key, channel, info;
    uint64_t ts = 0;          // the request's time stamp
    uint64_t receivedMs = 0;  // steady clock
    bool udp = false;
    uint32_t uid = 0;
  };
  std::deque<RecentJoin> recentJoins_;
};

}  // namespace loopback
}  // namespace kovra
