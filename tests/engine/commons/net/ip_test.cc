#include "engine/commons/net/ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kovra {
namespace commons {
namespace {

TEST(ip, is_ipv4_and_is_ipv6) {
  struct text_case {
    const char* text;
    bool v4;
    bool v6;
  };
  const std::vector<text_case> cases = {
      {"10.1.2.3", true, false},
      {"999.1.1.1", true, false},  // no range check
      {"1..2.3", true, false},     // only the characters and dots count
      {"0.0.0.0", false, false},
      {"", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"a.b.c.d", false, false},
      {"1.2.3.4 ", false, false},
      {"-1.2.3.4", false, false},
      {"fe80::1", false, true},
      {"::", false, true},
      {"::ffff:1.2.3.4", false, true},
      {"host.example", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ip::is_ipv4(c.text), c.v4) << c.text;
    EXPECT_EQ(ip::is_ipv6(c.text), c.v6) << c.text;
  }
}

TEST(ip, to_address_and_to_string) {
  struct address_case {
    const char* text;
    uint16_t port;
    int family;
    const char* printed;
  };
  const std::vector<address_case> cases = {
      {"10.0.0.5", 8000, AF_INET, "10.0.0.5:8000"},
      {"127.0.0.1", 0, AF_INET, "127.0.0.1:0"},
      {"999.1.1.1", 5, AF_INET, "0.0.0.0:5"},  // passes the text test, does not parse
      {"fe80::1", 80, AF_INET6, "fe80::1:80"},
      {"2001:db8::1", 65535, AF_INET6, "2001:db8::1:65535"},
      {"gg::1", 7, AF_INET6, ":::7"},  // IPv6 that does not parse: all-zero address
      {"fe80::1%eth0", 9, AF_INET6, ":::9"},
      {"", 80, AF_UNSPEC, ""},
      {"0.0.0.0", 80, AF_UNSPEC, ""},
      {"host.example", 80, AF_UNSPEC, ""},
  };
  for (const auto& c : cases) {
    const ip::sockaddr_t a = ip::to_address(c.text, c.port);
    EXPECT_EQ(a.family(), c.family) << c.text;
    EXPECT_EQ(ip::to_string(a), c.printed) << c.text;
    if (c.family == AF_UNSPEC) {
      EXPECT_TRUE(a.empty()) << c.text;
      EXPECT_EQ(a.length(), 0u) << c.text;
      EXPECT_EQ(a.port(), 0) << c.text;
    } else {
      EXPECT_EQ(a.port(), c.port) << c.text;
    }
  }
}

TEST(ip, ipv6_address_has_network_port_and_zero_flow_and_scope) {
  const ip::sockaddr_t a = ip::to_address("fe80::1", 80);
  ASSERT_TRUE(a.is_ipv6());
  EXPECT_EQ(a.sin6.sin6_port, htons(80));
  EXPECT_EQ(a.sin6.sin6_flowinfo, 0u);
  EXPECT_EQ(a.sin6.sin6_scope_id, 0u);
  EXPECT_EQ(a.length(), 28u);
  in6_addr expected;
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &expected), 1);
  EXPECT_EQ(0, memcmp(&expected, &a.sin6.sin6_addr, sizeof(expected)));
}

TEST(ip, ipv4_address_layout) {
  const ip::sockaddr_t a = ip::to_address("10.0.0.5", 8000);
  ASSERT_TRUE(a.is_ipv4());
  EXPECT_EQ(a.length(), 16u);
  EXPECT_EQ(a.sin.sin_port, htons(8000));
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&a.sin.sin_addr);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[3], 5);
}

TEST(ip, address_text) {
  struct text_case {
    ip::sockaddr_t address;
    const char* text;
  };
  ip::sockaddr_t other;
  other.sa.sa_family = AF_UNIX;
  const std::vector<text_case> cases = {
      {ip::to_address("1.2.3.4", 80), "1.2.3.4"},
      {ip::to_address("999.0.0.1", 80), ""},  // all-zero IPv4
      {ip::to_address("::", 80), ""},         // all-zero IPv6
      {ip::to_address("::1", 80), "::1"},
      {ip::to_address("2001:DB8::A", 1), "2001:db8::a"},
      {ip::sockaddr_t(), ""},
      {other, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ip::address_text(c.address), c.text) << c.text;
  EXPECT_EQ(ip::to_string(other), "");
}

TEST(ip, normalize) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"10.0.0.1", "10.0.0.1"},
      {"999.1.1.1", "999.1.1.1"},
      {"fe80::1%eth0", "fe80::1"},
      {"fe80::1%", "fe80::1"},
      {"::1", "::1"},
      {"0.0.0.0", ""},
      {"", ""},
      {"host.example", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ip::normalize(c.first), c.second) << c.first;
}

TEST(ip, sockaddr_holds_any_family_and_starts_empty) {
  ip::sockaddr_t a;
  EXPECT_EQ(a.family(), AF_UNSPEC);
  EXPECT_TRUE(a.empty());
  EXPECT_GE(sizeof(ip::sockaddr_t), sizeof(sockaddr_in6));
  a.sin.sin_family = AF_INET;
  a.set_port(443);
  EXPECT_EQ(a.sin.sin_port, htons(443));
  EXPECT_EQ(a.port(), 443);
  EXPECT_EQ(a.get()->sa_family, AF_INET);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
