// The address rules the policy service, the recording client and the report
// sender share: which texts are addresses, and the text an address takes in
// a URL on IPv4, dual-stack and IPv6-only networks (the NAT64 forms checked
// against python's ipaddress).
#include "engine/services/address_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {
namespace address_text_test {

std::string python(const std::string& expression) {
  std::string out;
  FILE* p = popen((std::string(KOVRA_PYTHON) + " -c \"import ipaddress; print(" + expression +
                   ")\"").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), p) != nullptr) out += buffer;
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(AddressTextTest, TextsThatAreAddresses) {
  const struct {
    const char* text;
    bool usable;
  } cases[] = {{"192.0.2.1", true},  {"2001:db8::1", true}, {"::ffff:10.0.0.1", true},
               {"0.0.0.0", false},   {"", false},           {"1.2.3", false},
               {"300.1.1.1", false}, {"host.test", false},  {"1.2.3.4 ", false},
               {"2001:db8::zz", false}};
  for (const auto& c : cases)
    EXPECT_EQ(!addressFromText(c.text, 80).empty(), c.usable) << c.text;
  EXPECT_EQ(addressFromText("192.0.2.1", 8080).port(), 8080);
}

TEST(AddressTextTest, UrlTextsFollowTheNetwork) {
  const std::string synthesised = python(
      "ipaddress.IPv6Address(int(ipaddress.IPv6Address('64:ff9b::')) | "
      "int(ipaddress.IPv4Address('192.0.2.1')))");
  ASSERT_EQ(synthesised, "64:ff9b::c000:201");
  const std::string underShort = python(
      "ipaddress.IPv6Address(int(ipaddress.IPv6Address('2001:db8::')) | "
      "int(ipaddress.IPv4Address('192.0.2.1')))");
  const std::vector<uint8_t> learned = {0x20, 0x01, 0x0d, 0xb8, 0, 0x64, 0, 0, 0, 0, 0, 0};
  // A prefix of four bytes: copied as far as it goes, the rest zero, and
  // matched over its own length on the way back.
  const std::vector<uint8_t> shortPrefix = {0x20, 0x01, 0x0d, 0xb8};
  const struct {
    const char* in;
    bool ipv6Only;
    const std::vector<uint8_t>* prefix;
    std::string out;
  } cases[] = {
      {"192.0.2.1", true, nullptr, "[" + synthesised + "]:80"},
      {"192.0.2.1", true, &learned, "[2001:db8:64::c000:201]:80"},
      {"192.0.2.1", true, &shortPrefix, "[" + underShort + "]:80"},
      {"2001:db8::1", true, nullptr, "[2001:db8::1]:80"},
      {"192.0.2.1", false, nullptr, "192.0.2.1:80"},
      {"64:ff9b::c000:201", false, nullptr, "192.0.2.1:80"},
      {"::ffff:192.0.2.1", false, nullptr, "192.0.2.1:80"},
      {"2001:db8:64::c000:201", false, &learned, "192.0.2.1:80"},
      {"2001:db8:77::c000:201", false, &shortPrefix, "192.0.2.1:80"},
      {"2001:db8::1", false, nullptr, ""},
      {"", false, nullptr, ""},
      {"", true, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convertIpAddress(addressFromText(c.in, 80), c.ipv6Only, c.prefix), c.out)
        << c.in << " " << c.ipv6Only;
}

}  // namespace address_text_test
}  // namespace rtc
}  // namespace kovra
