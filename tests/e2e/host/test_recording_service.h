// A stand-in of the recording service for the end-to-end tests: with
// --test-recording-service the agent's engine is the real engine, except
// that the three recording keys are answered as the service would answer
// them, later and on a thread of its own: "rtc.api.start_recording_service"
// and "rtc.api.stop_recording_service" with onApiCallExecuted (error 0;
// the key "refuse" gives error 2), "rtc.api.query_recording_service_status"
// with onRefreshRecordingServiceStatus (1 while recording, else 0). The
// engine itself refuses these keys until the service exists.
//
// Never shipped: it is built with the tests only.
#pragma once

#include <string>

#include "hosts/linux/host_main.h"

namespace kovra {
namespace testhost {

class test_recording_service final : public host::host_extension {
 public:
  int parse_option(int argc, char** argv, int index, std::string& error) override;
  const char* usage() const override;
  int start(agent::rtc_engine_agent& agent, std::string& error) override;
  void stop() override;

 private:
  bool enabled_ = false;
};

}  // namespace testhost
}  // namespace kovra
