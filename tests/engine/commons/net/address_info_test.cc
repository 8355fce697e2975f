#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/commons/packet.h"

namespace kovra {
namespace commons {
namespace {

ip::sockaddr_t ipv4(const char* text, uint16_t port) {
  ip::sockaddr_t a;
  a.sin.sin_family = AF_INET;
  a.sin.sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, text, &a.sin.sin_addr), 1) << text;
  return a;
}

ip::sockaddr_t ipv6(const char* text, uint16_t port) {
  ip::sockaddr_t a;
  a.sin6.sin6_family = AF_INET6;
  a.sin6.sin6_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6.sin6_addr), 1) << text;
  return a;
}

TEST(address_info_v2, made_from_socket_addresses) {
  struct from_case {
    const char* name;
    ip::sockaddr_t address;
    std::string text;
    std::vector<uint16_t> ports;
    std::string printed;
  };
  ip::sockaddr_t unix_family;
  unix_family.sa.sa_family = AF_UNIX;
  const std::vector<from_case> cases = {
      {"ipv4", ipv4("10.0.0.5", 8000), "10.0.0.5", {8000}, "10.0.0.5:8000"},
      {"ipv4 any", ipv4("0.0.0.0", 8000), "", {8000}, ""},
      {"ipv6", ipv6("2001:db8::1", 443), "2001:db8::1", {443}, "2001:db8::1:443"},
      {"ipv6 any", ipv6("::", 443), "", {443}, ""},
      {"no family", ip::sockaddr_t(), "", {0}, ""},
      {"other family", unix_family, "", {0}, ""},
  };
  for (const auto& c : cases) {
    const address_info_v2 r(c.address);
    EXPECT_EQ(r.address, c.text) << c.name;
    EXPECT_EQ(r.ports, c.ports) << c.name;
    EXPECT_EQ(r.to_string(), c.printed) << c.name;
  }
}

TEST(address_info_v2, to_string_cases) {
  const std::vector<std::pair<address_info_v2, std::string>> cases = {
      {address_info_v2("fe80::1", {443}), "fe80::1:443"},
      {address_info_v2("10.0.0.1", {80, 443}), "10.0.0.1:80"},  // first port only
      {address_info_v2("10.0.0.1", {}), "10.0.0.1:0"},
      {address_info_v2("999.1.1.1", {5}), "0.0.0.0:5"},
      {address_info_v2("gg::1", {5}), ":::5"},
      {address_info_v2("", {80}), ""},
      {address_info_v2("0.0.0.0", {80}), ""},
      {address_info_v2("host.example", {80}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.first.to_string(), c.second) << c.first.address;
    std::ostringstream os;
    os << c.first;
    EXPECT_EQ(os.str(), c.second) << c.first.address;
  }
}

TEST(address_info_v2, ordering) {
  struct order_case {
    address_info_v2 a;
    address_info_v2 b;
    bool a_before_b;
    bool b_before_a;
  };
  const std::vector<order_case> cases = {
      {{"10.0.0.1", {80}}, {"10.0.0.10", {80}}, true, false},  // prefix first
      {{"10.0.0.2", {1}}, {"10.0.0.10", {1}}, false, true},    // bytewise, not numeric
      {{"a", {80}}, {"a", {80, 443}}, true, false},
      {{"a", {80, 443}}, {"a", {443}}, true, false},
      {{"a", {}}, {"a", {0}}, true, false},
      {{"a", {80}}, {"a", {80}}, false, false},  // equivalent
      {{"", {9}}, {"0", {1}}, true, false},
      {{"\xC3\xA9", {1}}, {"z", {1}}, false, true},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a < c.b, c.a_before_b) << c.a.address << " vs " << c.b.address;
    EXPECT_EQ(c.b < c.a, c.b_before_a) << c.a.address << " vs " << c.b.address;
  }
}

TEST(address_info_v2, usable_as_map_key) {
  std::map<address_info_v2, int> m;
  m[address_info_v2("10.0.0.1", {80})] = 1;
  m[address_info_v2("10.0.0.1", {80, 443})] = 2;
  m[address_info_v2("10.0.0.1", {80})] = 3;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->second, 3);
}

TEST(address_info_v2, copy_and_self_assignment) {
  address_info_v2 a("1.2.3.4", {80, 90});
  address_info_v2 b;
  b = a;
  EXPECT_EQ(b, a);
  address_info_v2& alias = b;
  b = alias;
  EXPECT_EQ(b.address, "1.2.3.4");
  EXPECT_EQ(b.ports, (std::vector<uint16_t>{80, 90}));
  const address_info_v2 c(a);
  EXPECT_EQ(c, a);
}

TEST(address_info_v2, vector_prints_a_comma_after_every_element) {
  const std::vector<std::pair<std::vector<address_info_v2>, std::string>> cases = {
      {{}, "[]"},
      {{address_info_v2("1.2.3.4", {80})}, "[1.2.3.4:80,]"},
      {{address_info_v2("1.2.3.4", {80}), address_info_v2("5.6.7.8", {90})},
       "[1.2.3.4:80,5.6.7.8:90,]"},
      {{address_info_v2("", {80})}, "[,]"},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    os << c.first;
    EXPECT_EQ(os.str(), c.second);
  }
}

TEST(address_info_v2, wire_round_trip_replaces_the_record) {
  packer p(8, 0);
  p << address_info_v2("fe80::1", {443, 8443}) << address_info_v2("", {});
  unpacker u(p.data(), p.position());
  address_info_v2 a("old", {1, 2, 3});
  address_info_v2 b("old", {1});
  u >> a >> b;
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(a, address_info_v2("fe80::1", {443, 8443}));
  EXPECT_EQ(b, address_info_v2("", {}));
}

TEST(address_info_v1, made_from_socket_addresses_and_encoded) {
  const address_info_v1 r(ipv4("10.0.0.5", 8000));
  EXPECT_EQ(r.port, 8000);
  EXPECT_EQ(r.address, ipv4("10.0.0.5", 0).sin.sin_addr.s_addr);
  EXPECT_EQ(r.to_string(), "10.0.0.5:8000");

  packer p(8, 0);
  p << r;
  ASSERT_EQ(p.position(), 6);
  const uint8_t expected[] = {10, 0, 0, 5, 0x40, 0x1F};
  EXPECT_EQ(0, memcmp(p.data(), expected, 6));

  unpacker u(p.data(), p.position());
  address_info_v1 back;
  u >> back;
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(back, r);

  const address_info_v1 none(ipv6("::1", 80));
  EXPECT_EQ(none.address, 0u);
  EXPECT_EQ(none.port, 0);
  const address_info_v1 any(ipv4("0.0.0.0", 53));
  EXPECT_EQ(any.address, 0u);
  EXPECT_EQ(any.port, 53);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
