// What the call's parts see of its reporter (engine/report/reporter/
// call_reporter_impl.h is the one the product makes): the call rating sent
// outside a call, the counter table the call's components write by slot and
// the periodic counter report, the two counter records the application hands
// in during a call, the device state report, and the network observer's
// texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {

class RtcContext;

namespace protocol {
struct CmdCallRate;
struct CmdWebAgentVideoStats;
struct CmdReportPimloCounters;
}  // namespace protocol

class CallReporter {
 public:
  // Report record uris.
  static constexpr int kUriCounters = 1000;
  static constexpr int kUriCallRating = 1009;

  virtual ~CallReporter() {}

  // -101 without an application id, -2 without a call id; otherwise sends
  // the rating record (level 20, 5 retries, a header holding only the call
  // id as session id) through the context's report service and returns the
  // send's result.
  static int sendCallRating(RtcContext& context, const protocol::CmdCallRate& rate);

  virtual int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& stats) = 0;
  virtual int sendExternalPimloCounters(const protocol::CmdReportPimloCounters& counters) = 0;
  // The periodic counters that are due (the call statistics' timer).
  virtual void reportCounters() {}

  // The counter table: i32 values by slot number. The reporter sizes it;
  // a component writes a slot only when the table is long enough.
  std::vector<int32_t>& counters() { return counters_; }
  // A device state change report; -7 from a reporter that sends none.
  virtual int sendDeviceStatChange(int deviceType, int state) {
    (void)deviceType;
    (void)state;
    return -7;
  }

  // The network observer's texts (join configuration, web peer, poor
  // device, dual link): -2 for an empty text, else 0 (the item is taken).
  virtual int reportNetObEvent(const std::string& text) { return text.empty() ? -2 : 0; }
  virtual int reportNetObEvent2(std::string&& text) { return text.empty() ? -2 : 0; }
  virtual int reportNetObEvent3(const std::string& text) { return text.empty() ? -2 : 0; }
  virtual int reportNetObEvent4(const std::string& text) { return text.empty() ? -2 : 0; }

 protected:
  std::vector<int32_t> counters_;
};

}  // namespace rtc
}  // namespace kovra
