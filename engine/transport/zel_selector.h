// The media edge servers the control servers named for the call, and the
// choice of the server for each media edge link that needs one. A server
// handed out stays in use until its link fails; a server on which a join
// failed stays disabled until a control-server answer names it again.
// Engine thread only; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"
#include "engine/transport/zelk_packets.h"

namespace kovra {
namespace rtc {

class ZelSelector {
 public:
  struct Server {
    // IPv4 or IPv6 from the answer's address text; empty (no family) when
    // the text is neither.
    commons::ip::sockaddr_t address;
    std::string ticket;
    // Steady ms when last handed out or last timed out; 0 for a new or
    // recycled server.
    uint64_t time = 0;
    // The address given to the link: the server's own address, or the
    // NAT64 address made for it on an IPv6-only network.
    commons::ip::sockaddr_t handedOut;
  };

  // Why a link gave its server back.
  enum FailureType : int {
    kJoinFailed = 1,    // the server is disabled until an answer names it again
    kShutDown = 2,
    kBroken = 3,
    kNetworkDown = 4,
    // The server refused the login's ticket, which may be stale (the
    // server restarted): it stays selectable and takes the ticket of the
    // next control-server answer.
    kTicketRefused = 5,
  };

  // Gives the network's learned NAT64 prefix (up to 12 bytes), empty when none.
  using PrefixSource = std::function<std::vector<uint8_t>()>;

  explicit ZelSelector(PrefixSource prefix = PrefixSource());
  ~ZelSelector();
  ZelSelector(const ZelSelector&) = delete;
  ZelSelector& operator=(const ZelSelector&) = delete;

  // Servers of one control-server answer go to the front of the available
  // list, in the answer's order; disabled ones named again come back.
  void updateZelList(const std::vector<protocol::zel_address_info>& list);
  // Hands out the first fitting server: with wantIpv4 only IPv4 servers;
  // without it (IPv6-only network) IPv6 servers as they are and IPv4 servers
  // behind the NAT64 prefix.
  bool select(commons::ip::sockaddr_t& address, std::string& ticket, bool wantIpv4);
  // The address is the one handed out (the server's own or its NAT64 form).
  void reportFailure(const commons::ip::sockaddr_t& address, int type);
  void reportSuccess(const commons::ip::sockaddr_t& address);
  // True when the server is in use and was handed out (or last timed out)
  // at least timeoutMs before now; with reset the period starts again now.
  bool timedout(const commons::ip::sockaddr_t& address, uint64_t now, uint64_t timeoutMs,
                bool reset);
  bool isInuse(const commons::ip::sockaddr_t& address) const;
  // Every stored server back to the available list, in stored order.
  void recycleAll();
  // Drops every server.
  void clearAll();
  // First entry with the same family, port and address.
  static std::list<Server*>::iterator find(std::list<Server*>& list,
                                           const commons::ip::sockaddr_t& address);

  // The address an IPv4 server is reached at on an IPv6-only network.
  static commons::ip::sockaddr_t synthesizeIpv6(const commons::ip::sockaddr_t& ipv4,
                                                const std::vector<uint8_t>& prefix);

  size_t storedCount() const { return servers_.size(); }
  size_t availableCount() const { return available_.size(); }
  size_t disabledCount() const { return disabled_.size(); }
  size_t inUseCount() const { return inUse_.size(); }
  // Copies of the lists, front first.
  std::vector<Server> available() const;
  std::vector<Server> disabled() const;
  std::vector<Server> inUse() const;

 private:
  // In-use lookups match the address that was handed out as well as the
  // server's own, so a NAT64 address finds its server.
  std::list<Server*>::iterator findInUse(const commons::ip::sockaddr_t& address);
  std::list<Server*>::const_iterator findInUse(const commons::ip::sockaddr_t& address) const;

  PrefixSource prefix_;
  std::list<Server> servers_;
  std::list<Server*> available_;
  std::list<Server*> disabled_;
  std::list<Server*> inUse_;  // oldest first
};

}  // namespace rtc
}  // namespace kovra
