/*
 * Converts the IP helper's adapter and routing records into the project's own address, adapter and
 * route types. An adapter_list owns the raw buffer, and the functions that take a list walk the
 * linked records inside it, so the buffer has to outlive the walk, while their results hold
 * copies. read_system_routes first maps the adapters by LUID, then joins each routing row to its
 * adapter through route_of. A null list, as after a failed read, gives empty results.
 */
#include "engine/commons/platform/windows/network_windows.h"

#include <algorithm>
#include <cstring>

#include "engine/commons/platform/windows/system_util_windows.h"

namespace kovra {
namespace commons {
namespace network {

namespace {

// Microsoft's advice: start with 15 KB and grow to what the call asks for.
constexpr ULONG kFirstAdapterBuffer = 15 * 1024;
// The size needed can change between two calls, so the retries are bounded rather than repeated
// until one fits.
constexpr int kAdapterReadAttempts = 4;

// The stated length is checked before the copy, so a short record is never read past its end. A
// null, short or foreign record yields a default address, which interface_addresses_of tests for
// with empty().
ip::sockaddr_t address_of(const SOCKET_ADDRESS& socket_address) {
  ip::sockaddr_t address;
  const sockaddr* sa = socket_address.lpSockaddr;
  if (sa == nullptr) return address;
  if (sa->sa_family == AF_INET && socket_address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
    std::memcpy(&address.sin, sa, sizeof(address.sin));
  } else if (sa->sa_family == AF_INET6 &&
             socket_address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
    std::memcpy(&address.sin6, sa, sizeof(address.sin6));
  }
  return address;
}

// SOCKADDR_INET is a union large enough for both families, so the family alone decides which
// member to copy and no length is needed.
ip::sockaddr_t address_of(const SOCKADDR_INET& inet) {
  ip::sockaddr_t address;
  if (inet.si_family == AF_INET) {
    address.sin = inet.Ipv4;
  } else if (inet.si_family == AF_INET6) {
    address.sin6 = inet.Ipv6;
  }
  return address;
}

// Tells an on-link next hop from a real gateway in route_of. An address of neither family counts
// as zero, so it never earns the gateway flag.
bool all_zero(const ip::sockaddr_t& address) {
  if (address.is_ipv4()) return address.sin.sin_addr.s_addr == 0;
  if (address.is_ipv6()) {
    static const uint8_t zero[16] = {};
    return std::memcmp(address.sin6.sin6_addr.s6_addr, zero, sizeof(zero)) == 0;
  }
  return true;
}

// The addresses and the routes both take their names from here, directly or through adapter_info,
// so they can be matched by name. The system's own adapter name serves only when the friendly one
// is absent or empty.
std::string adapter_name(const IP_ADAPTER_ADDRESSES& adapter) {
  if (adapter.FriendlyName != nullptr && adapter.FriendlyName[0] != 0)
    return wideToUtf8(adapter.FriendlyName, -1);
  return adapter.AdapterName != nullptr ? std::string(adapter.AdapterName) : std::string();
}

// Every type other than Wi-Fi and loopback falls to the default and counts as wired, tunnels
// included.
link_kind kind_of(IFTYPE type) {
  switch (type) {
    case IF_TYPE_IEEE80211:
      return link_kind::wireless;
    case IF_TYPE_SOFTWARE_LOOPBACK:
      return link_kind::unknown;
    default:
      return link_kind::wired;
  }
}

// The first 15 bytes must match exactly and the last must be 1 to 3: fec0:0:0:ffff::2 is a
// placeholder, fec0:0:0:ffff::4 is not.
bool is_placeholder_dns(const ip::sockaddr_t& address) {
  if (!address.is_ipv6()) return false;
  static const uint8_t prefix[15] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t* bytes = address.sin6.sin6_addr.s6_addr;
  return std::memcmp(bytes, prefix, sizeof(prefix)) == 0 && bytes[15] >= 1 && bytes[15] <= 3;
}

}  // namespace

adapter_list adapter_list::read() {
  adapter_list list;
  ULONG size = kFirstAdapterBuffer;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_INCLUDE_GATEWAYS;
  for (int attempt = 0; attempt < kAdapterReadAttempts; ++attempt) {
    // Rounds the byte count up to whole 64-bit words: 15360 bytes take 1920 words, 15361 take
    // 1921.
    list.storage_.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    // size goes in as the room available and, on overflow, comes back as the room needed, which
    // the next round allocates.
    ULONG result = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.storage_.data()),
                                        &size);
    if (result == NO_ERROR) return list;
    // The list grew between the size query and the read: once more.
    if (result != ERROR_BUFFER_OVERFLOW) break;
  }
  // Without this, first() would hand out a buffer that holds no valid record.
  list.storage_.clear();
  return list;
}

// The pointer leads into storage_, so it is valid only while this list lives. A temporary list
// lasts to the end of the full expression, long enough for a call that takes first() as its
// argument.
const IP_ADAPTER_ADDRESSES* adapter_list::first() const {
  return storage_.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(storage_.data());
}

// Keyed by LUID because the routing rows carry the same value, whichever family they belong to.
std::map<uint64_t, adapter_info> adapters_of(const IP_ADAPTER_ADDRESSES* list) {
  std::map<uint64_t, adapter_info> adapters;
  for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
    adapter_info info;
    info.name = adapter_name(*a);
    info.up = a->OperStatus == IfOperStatusUp;
    info.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    info.kind = kind_of(a->IfType);
    info.ipv4_metric = a->Ipv4Metric;
    info.ipv6_metric = a->Ipv6Metric;
    adapters[a->Luid.Value] = info;
  }
  return adapters;
}

std::vector<interface_address> interface_addresses_of(const IP_ADAPTER_ADDRESSES* list) {
  std::vector<interface_address> addresses;
  for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
    const std::string name = adapter_name(*a);
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      interface_address entry;
      entry.name = name;
      entry.ethernet = a->IfType == IF_TYPE_ETHERNET_CSMACD || a->IfType == IF_TYPE_IEEE80211;
      entry.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      entry.address = address_of(u->Address);
      // Drops records that address_of could not convert, so callers get only usable addresses.
      if (entry.address.empty()) continue;
      addresses.push_back(entry);
    }
  }
  return addresses;
}

std::vector<std::string> dns_servers_of(const IP_ADAPTER_ADDRESSES* list, bool ipv4) {
  std::vector<std::string> servers;
  for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (const IP_ADAPTER_DNS_SERVER_ADDRESS* d = a->FirstDnsServerAddress; d != nullptr;
         d = d->Next) {
      ip::sockaddr_t address = address_of(d->Address);
      // The family test also drops records that address_of could not convert, as they are neither
      // IPv4 nor IPv6.
      if ((ipv4 ? !address.is_ipv4() : !address.is_ipv6()) || is_placeholder_dns(address))
        continue;
      std::string text = ip::address_text(address);
      if (text.empty() || std::find(servers.begin(), servers.end(), text) != servers.end())
        continue;
      servers.push_back(text);
    }
  }
  return servers;
}

// On an unknown adapter route is left as it was; for an unsupported family it has already been
// reset. Callers use it only after true.
bool route_of(const MIB_IPFORWARD_ROW2& row, const std::map<uint64_t, adapter_info>& adapters,
              route_entry& route) {
  auto adapter = adapters.find(row.InterfaceLuid.Value);
  if (adapter == adapters.end()) return false;
  // Starts from a fresh entry because the flags below are added with OR and would otherwise keep
  // bits from an earlier use.
  route = route_entry();
  route.destination = address_of(row.DestinationPrefix.Prefix);
  if (route.destination.empty()) return false;
  route.destination.set_port(0);
  const int max_length = route.destination.is_ipv4() ? 32 : 128;
  // The row's length is a byte and could exceed the family's width: 40 on an IPv4 row becomes 32.
  route.prefix_length = std::min<int>(row.DestinationPrefix.PrefixLength, max_length);
  route.gateway = address_of(row.NextHop);
  // A next hop of another family is replaced by a blank one of the destination's family, so the
  // two families in a route always agree.
  if (route.gateway.family() != route.destination.family()) {
    route.gateway = ip::sockaddr_t();
    route.gateway.sa.sa_family = route.destination.sa.sa_family;
  }
  route.gateway.set_port(0);
  route.interface = adapter->second.name;
  route.loopback = adapter->second.loopback || row.Loopback;
  if (adapter->second.up) route.flags |= kRouteUp;
  if (!all_zero(route.gateway)) route.flags |= kRouteGateway;
  // Windows ranks routes by the sum of both metrics, and an adapter has one per family: a row
  // metric of 256 on an adapter with 25 gives 281.
  const uint32_t interface_metric =
      route.destination.is_ipv4() ? adapter->second.ipv4_metric : adapter->second.ipv6_metric;
  route.metric = row.Metric + interface_metric;
  return true;
}

// Rows that route_of refuses are left out without failing the call; false means that the table
// itself could not be read.
bool read_system_routes(std::vector<route_entry>& routes) {
  const auto adapters = adapters_of(adapter_list::read().first());
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) return false;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    route_entry route;
    if (route_of(table->Table[i], adapters, route)) routes.push_back(route);
  }
  // The system allocated the table, so it goes back through its own function, after the last row
  // has been converted.
  FreeMibTable(table);
  return true;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
