// The loopback peer-to-peer (ICE) server: UDP ports 3000 to 3003 of one
// loopback address (a client picks 3000 + cid mod 4). It registers the
// members of a channel ("appId-channel" resource), answers keep-alive pings
// with the member list, and on a connection request sends both peers the
// other's candidate addresses ("start stun"): the address it saw the peer's
// datagrams come from, then the peer's own announced addresses, loopback
// ones only. Options let tests make it silent, refuse joins, or report
// extra members. Everything runs on the service's loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"
#include "engine/commons/packet.h"
#include "tools/loopback_service/frame_reader.h"
#include "tools/loopback_service/service_output.h"
#include "tools/loopback_service/udp_endpoint.h"

struct event_base;

namespace kovra {
namespace loopback {

class P2PServer {
 public:
  static constexpr uint16_t kPortBase = 3000;
  static constexpr int kPortCount = 4;

  struct Config {
    std::string host = "127.0.0.1";
    uint16_t portBase = kPortBase;
    // Reads everything and answers nothing.
    bool silent = false;
    // Non-zero: every join is answered with this code.
    uint32_t refuseCode = 0;
    // Made-up members added to every member list (uids 900000 + n).
    int extraMembers = 0;
    // The delay threshold sent with "start stun" (ms).
    uint32_t rtt = 100;
  };

  P2PServer(struct event_base* base, Config config, LineSink sink);
  ~P2PServer();
  P2PServer(const P2PServer&) = delete;
  P2PServer& operator=(const P2PServer&) = delete;

  // Binds the four ports: 0, or -1 (nothing left open).
  int start();
  void close();
  // Any thread.
  void setSilent(bool silent) { silent_.store(silent); }

  // Members of a resource, in uid order (for tests).
  std::vector<uint32_t> members(const std::string& resource) const;
  // Start-stun messages sent so far.
  size_t startStunsSent() const { return startStunsSent_; }

 private:
  struct Member {
    std::string peerId;
    uint32_t uid = 0;
    commons::ip::sockaddr_t from{};
    UdpEndpoint* socket = nullptr;
    std::vector<commons::address_info_v2> announced;  // ports in host order
  };
  using Channel = std::map<uint32_t, Member>;

  void onDatagram(UdpEndpoint& socket, const char* data, size_t length,
                  const commons::ip::sockaddr_t& from);
  void onJoin(UdpEndpoint& socket, const char* frame, const FrameHeader& header,
              const commons::ip::sockaddr_t& from);
  void onPing(UdpEndpoint& socket, const char* frame, const FrameHeader& header,
              const commons::ip::sockaddr_t& from);
  void onQuit(UdpEndpoint& socket, const char* frame, const FrameHeader& header,
              const commons::ip::sockaddr_t& from);
  void onStunRequest(const char* frame, const FrameHeader& header,
                     const commons::ip::sockaddr_t& from);
  // The member that sent from this address under that resource and uid, or
  // null: a member speaks for itself only.
  Member* memberAt(const std::string& resource, uint32_t uid, const commons::ip::sockaddr_t& from);
  template <class P>
  std::vector<P> peerList(const Channel& channel) const;
  void sendTo(UdpEndpoint& socket, const commons::ip::sockaddr_t& to,
              const commons::packet& message);
  void sendStartStun(const std::string& resource, const Member& to, const Member& remote,
                     const std::string& stunId);

  struct event_base* base_;
  Config config_;
  LineSink sink_;
  std::vector<std::unique_ptr<UdpEndpoint>> sockets_;
  std::map<std::string, Channel> channels_;
  std::atomic<bool> silent_{false};
  size_t startStunsSent_ = 0;
  uint64_t stunCounter_ = 0;
};

}  // namespace loopback
}  // namespace kovra
