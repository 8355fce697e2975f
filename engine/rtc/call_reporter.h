// The call's reporter, reduced to what the engine controller uses: the call
// rating sent outside a call, and the two counter records the application
// hands in during a call.
#pragma once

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
  // the rating record through the context's report service and returns the
  // send's result.
  static int sendCallRating(RtcContext& context, const protocol::CmdCallRate& rate);

  virtual int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& stats) = 0;
  virtual int sendExternalPimloCounters(const protocol::CmdReportPimloCounters& counters) = 0;
};

}  // namespace rtc
}  // namespace kovra
