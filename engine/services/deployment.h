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

  // The policy server: its address text (used until the host lookup
  // answers), its host name (looked up, and the Host header of its
  // requests) and port. Both empty: no policy is fetched.
  std::string policyAddress;
  std::string policyHost;
  uint16_t policyPort = 80;
  // The byte that every byte of a policy file's compressed profile is
  // XORed with; it must match what the policy server publishes and what
  // earlier runs cached.
  uint8_t policyScramble = kDefaultPolicyScramble;

  // The recording directory, as for the policy server.
  std::string recordingAddress;
  std::string recordingHost;
  uint16_t recordingPort = 80;
  // SHA-256 (64 hex digits) of the DER SubjectPublicKeyInfo of the only
  // recording server key that the channel secret is encrypted to. Empty:
  // none is, and encrypted channels are recorded without their secret.
  std::string recordingKeyPin;

  static constexpr uint8_t kDefaultPolicyScramble = 0xA7;
};

Deployment deployment();
void setDeployment(const Deployment& values);

}  // namespace rtc
}  // namespace kovra
