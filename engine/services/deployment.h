// Where this installation's servers are: the values a deployment sets and
// the code never builds in. One process-wide record, set before an engine
// starts (the test host takes them as options); empty by default, so that a
// stock build sends no report anywhere. Read under a lock from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {

struct Deployment {
  // The report sender's endpoint list: address texts (IPv4 dotted quads or
  // IPv6), one chosen at random as the first destination.
  std::vector<std::string> reportAddresses;
  // Looked up at start and after each network change; its addresses go to
  // the front of the endpoint list. Empty: no lookup.
  std::string reportHost;
  uint16_t reportPort = 8000;
};

Deployment deployment();
void setDeployment(const Deployment& values);

}  // namespace rtc
}  // namespace kovra
