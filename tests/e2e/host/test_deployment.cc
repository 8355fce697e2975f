/*
 * Collects loopback addresses and a key pin from the command line in one deployment record, which
 * start hands to the engine and stop replaces with a default one. Each value is checked before it
 * is stored, so a refused option leaves the record as it was. Without an accepted option, start
 * and stop leave the engine's record alone.
 */
#include "tests/e2e/host/test_deployment.h"

#include <cctype>

#include "tests/e2e/host/test_call_setup.h"

namespace kovra {
namespace testhost {

int test_deployment::parse_option(int argc, char** argv, int index, std::string& error) {
  const std::string arg = argv[index];
  if (arg != "--test-recording-directory" && arg != "--test-recording-key-pin" &&
      arg != "--test-policy-server")
    return 0;
  if (index + 1 >= argc || !argv[index + 1]) {
    error = arg + " needs a value";
    return -1;
  }
  const std::string value = argv[index + 1];
  if (arg == "--test-recording-key-pin") {
    bool hex = value.size() == 64;
    // The cast matters: isxdigit is undefined for a negative char. The length was checked first,
    // so 63 valid digits still fail.
    for (char c : value) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) {
      error = arg + " takes 64 hex digits, not \"" + value + "\"";
      return -1;
    }
    values_.recordingKeyPin = value;
    set_ = true;
    return 2;
  }
  // Both remaining options take an endpoint and share this check; port is at most 65535
  // afterwards, so the casts below lose nothing.
  std::string host;
  int port = 0;
  if (!parse_loopback_endpoint(value, host, port)) {
    error = arg + " takes HOST:PORT, HOST inside 127.0.0.0/8, not \"" + value + "\"";
    return -1;
  }
  if (arg == "--test-recording-directory") {
    values_.recordingAddress = host;
    values_.recordingPort = static_cast<uint16_t>(port);
  } else {
    values_.policyAddress = host;
    values_.policyPort = static_cast<uint16_t>(port);
  }
  set_ = true;
  return 2;
}

const char* test_deployment::usage() const {
  return "  --test-recording-directory HOST:PORT  the recording directory (a stand-in;\n"
         "                          HOST inside 127.0.0.0/8)\n"
         "  --test-recording-key-pin HEX  SHA-256 of the recording server key that may\n"
         "                          receive a channel's secret\n"
         "  --test-policy-server HOST:PORT  the policy server (a stand-in; HOST inside\n"
         "                          127.0.0.0/8)\n";
}

int test_deployment::start(agent::rtc_engine_agent&, std::string&) {
  if (set_) rtc::setDeployment(values_);
  return 0;
}

void test_deployment::stop() {
  if (set_) rtc::setDeployment(rtc::Deployment());
}

}  // namespace testhost
}  // namespace kovra
