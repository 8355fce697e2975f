// The deployment record of the end-to-end tests: where the recording
// directory and the policy server of a test are (stand-ins on loopback),
// and the recording key the channel secret may be encrypted to. Without
// these options the record stays empty, as in the shipped program.
//
// Never shipped: it is built with the tests only.
#pragma once

#include <string>

#include "engine/services/deployment.h"
#include "hosts/linux/host_main.h"

namespace kovra {
namespace testhost {

class test_deployment final : public host::host_extension {
 public:
  int parse_option(int argc, char** argv, int index, std::string& error) override;
  const char* usage() const override;
  int start(agent::rtc_engine_agent& agent, std::string& error) override;
  void stop() override;

 private:
  rtc::Deployment values_;
  bool set_ = false;
};

}  // namespace testhost
}  // namespace kovra
