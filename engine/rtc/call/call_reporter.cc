/*
 * Packs a user's rating of a call into a binary record and passes it to the report service. Input
 * is checked before anything is built, and the service's own result goes back to the caller.
 */
#include "engine/rtc/call/call_reporter.h"

#include <string>

#include "engine/commons/packet.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"

namespace kovra {
namespace rtc {

namespace {
// The rating record: application id, call id as session id, rating and
// description.
struct PCallRating : commons::packet {
  PCallRating() : commons::packet(0, CallReporter::kUriCallRating) {}
  void marshall(commons::packer& p) const override {
    // The base part must be written first and the fields in this fixed order, since the record
    // carries no field names.
    packet::marshall(p);
    p << vendor << sid << rating << description;
  }
  std::string vendor;
  std::string sid;
  int32_t rating = 0;
  std::string description;
};
}  // namespace

int CallReporter::sendCallRating(RtcContext& context, const protocol::CmdCallRate& rate) {
  if (context.appId.empty()) return -101;
  if (rate.callId.empty()) return -2;
  PCallRating record;
  record.vendor = context.appId;
  record.sid = rate.callId;
  record.rating = rate.rating;
  record.description = rate.description;
  commons::packer p;
  // A record that cannot be packed gives the same -2 as an empty call id.
  if (record.pack(p) < 0) return -2;
  return context.getReportService().sendReport(p.data(), p.length(), kReportLevelNormal, 2);
}

}  // namespace rtc
}  // namespace kovra
