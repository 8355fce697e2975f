// Control-server addresses of one control-server client and the choice of
// the server for the next request: host lists become addresses on the three
// standard ports, each with a twin of the other IP family for NAT64 networks;
// servers are handed out one at a time, their requests are timed, and
// failing servers are backed off. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace rtc {

// The first 12 bytes of an address in the well-known NAT64 prefix
// 64:ff9b::/96 (RFC 6052), which both selectors synthesise and recognise.
inline constexpr uint8_t kNat64WellKnown[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

// The control-server ports, in the order hosts are spread over them.
extern const uint16_t zelkPorts[3];

class ZelkSelector {
 public:
  struct Server {
    commons::ip::sockaddr_t address;
    bool succeeded = false;
    uint32_t backoff = 0;  // ms, the last back-off period
    // Steady ms: when handed out while in flight; the end of the back-off
    // while backed off; 0 otherwise.
    uint64_t time = 0;
  };

  struct Server2 {
    std::string host;
    uint16_t port = 0;
    bool operator<(const Server2& o) const {
      return host != o.host ? host < o.host : port < o.port;
    }
    bool operator==(const Server2& o) const { return host == o.host && port == o.port; }
  };

  // Gives the network's learned NAT64 prefix (up to 12 bytes), empty when none.
  using PrefixSource = std::function<std::vector<uint8_t>()>;

  static constexpr uint32_t kFirstBackoffMs = 4000;
  static constexpr uint32_t kMaxBackoffMs = 30000;

  explicit ZelkSelector(PrefixSource prefix = PrefixSource());
  ~ZelkSelector();
  ZelkSelector(const ZelkSelector&) = delete;
  ZelkSelector& operator=(const ZelkSelector&) = delete;

  // Drops everything and loads the built-in list again.
  void reinitialize();
  void updateServerList(const std::list<std::string>& hosts);
  void updateServerList(const std::vector<std::string>& hosts);
  // Picks at most three hosts and empties the selector.
  void filterServerList(const std::vector<std::string>& in, std::vector<std::string>& out);
  static bool addCandidate(const std::string& text, std::set<std::string>& known,
                           std::vector<std::string>& out);
  static void selectCandidates(std::vector<std::string> texts, std::vector<std::string>& out,
                               int n);
  static std::vector<Server2> generateServer2List(const std::vector<std::string>& hosts);
  void updateServerList2(const std::vector<Server2>& pairs);

  // Hands out the first fitting server that is not backed off.
  bool select(commons::ip::sockaddr_t& out, bool wantIpv4);
  void reportFailure(const commons::ip::sockaddr_t& address, int error);
  void reportSuccess(const commons::ip::sockaddr_t& address);
  // Returns servers without an answer for `timeoutMs` to the available list.
  int checkTimeout(uint64_t timeoutMs, std::list<commons::ip::sockaddr_t>* timedOut = nullptr);
  void recycleAll();
  void clear();
  static std::list<Server*>::iterator find(std::list<Server*>& list,
                                           const commons::ip::sockaddr_t& address);

  size_t storedCount() const { return servers_.size(); }
  size_t availableCount() const { return available_.size(); }
  size_t inFlightCount() const { return inFlight_.size(); }
  // Whether a request to this address is in flight (answers are taken only
  // from such servers).
  bool isInFlight(const commons::ip::sockaddr_t& address) const;
  // Copies of the lists, front first.
  std::vector<Server> available() const;
  std::vector<Server> inFlight() const;

  // The IPv4 address carried by an IPv6 address (IPv4-mapped, 64:ff9b::/96 or
  // the learned prefix); false when it carries none.
  static bool carriedIpv4(const commons::ip::sockaddr_t& address,
                          const std::vector<uint8_t>& prefix, in_addr* out = nullptr);
  static bool sameAddress(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);
  // The built-in control-server hosts.
  static const std::vector<std::string>& builtInList();

 private:
  std::vector<uint8_t> prefix() const { return prefix_ ? prefix_() : std::vector<uint8_t>(); }
  // Dotted text of the carried IPv4 address, or the server's own text.
  std::string hostText(const Server& s) const;

  PrefixSource prefix_;
  std::list<Server> servers_;  // newest first
  std::list<Server*> available_;
  std::list<Server*> inFlight_;  // oldest first
};

}  // namespace rtc
}  // namespace kovra
