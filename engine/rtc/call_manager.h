// The call manager, reduced to what the engine controller uses during a
// call: stream messages out, and the call's reporter.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
namespace rtc {

class CallReporter;

class CallManager {
 public:
  virtual ~CallManager() {}
  virtual int sendStreamMessage(uint16_t streamId, uint32_t seq, const std::string& message) = 0;
  // Null when the call is not reported.
  virtual CallReporter* callReporter() = 0;
};

}  // namespace rtc
}  // namespace kovra
