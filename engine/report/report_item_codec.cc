#include "engine/report/report_item_codec.h"

#include "engine/report/compact_codec.h"

namespace kovra {
namespace report {

bool serializeReportItem(const io::kovra::pimlo::ReportItem& item, std::string& out) {
  return encodeCompact(item, out);
}

bool parseReportItem(const uint8_t* data, size_t size, io::kovra::pimlo::ReportItem& item) {
  if (decodeCompact(data, size, item)) return true;
  // Nothing of a part-read item survives.
  io::kovra::pimlo::ReportItem empty;
  swap(item, empty);
  return false;
}

}  // namespace report
}  // namespace kovra
