// What the Windows network information, reachability and link kind read from
// the IP helper: the adapter list (addresses, DNS servers, kind, metrics) and
// the routing table of both families. The conversions take the system's
// records as they come, so that tests can hand them records of their own.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
// The COM headers' macro for "struct" would rename the routes' field.
#undef interface

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/commons/net/interface_address.h"
#include "engine/commons/net/network_link_kind.h"
#include "engine/commons/net/route_rules.h"

namespace kovra {
namespace commons {
namespace network {

// One adapter as the routes and link kind need it.
struct adapter_info {
  std::string name;  // the friendly name, UTF-8
  bool up = false;
  bool loopback = false;
  link_kind kind = link_kind::unknown;
  uint32_t ipv4_metric = 0;
  uint32_t ipv6_metric = 0;
};

// The adapter list of GetAdaptersAddresses, owned; empty when it cannot be
// read.
class adapter_list {
 public:
  // Reads the system's list (unicast addresses, DNS servers, gateways).
  static adapter_list read();
  // The first adapter, or null.
  const IP_ADAPTER_ADDRESSES* first() const;

 private:
  std::vector<uint64_t> storage_;  // aligned for the records
};

// Every adapter by its LUID.
std::map<uint64_t, adapter_info> adapters_of(const IP_ADAPTER_ADDRESSES* list);

// Every unicast address of every adapter, in list order; an adapter counts as
// Ethernet-framed when it is Ethernet or Wi-Fi.
std::vector<interface_address> interface_addresses_of(const IP_ADAPTER_ADDRESSES* list);

// The DNS servers of the adapters that are up (loopback ones skipped), each
// once, in list order: the IPv4 ones when ipv4, else the IPv6 ones. The
// site-local placeholders fec0:0:0:ffff::1 to ::3 that Windows lists for an
// adapter without IPv6 servers answer nothing and are left out.
std::vector<std::string> dns_servers_of(const IP_ADAPTER_ADDRESSES* list, bool ipv4);

// The route of one row of GetIpForwardTable2 on the given adapters: up while
// its adapter is, through a gateway when its next hop is not all-zero, its
// metric the row's plus the adapter's. False for a row of another family or
// on an adapter not in the map.
bool route_of(const MIB_IPFORWARD_ROW2& row, const std::map<uint64_t, adapter_info>& adapters,
              route_entry& route);

// The routes and addresses as one text, in a fixed order: the network
// monitor compares two readings of it.
std::string network_snapshot();

}  // namespace network
}  // namespace commons
}  // namespace kovra
