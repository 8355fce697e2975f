// The report schema's constants record. The schema declares no constants,
// so the Thrift compiler emits no constants files for it; the record and
// its one instance are kept here under the names the compiler would give.
#pragma once

namespace io {
namespace kovra {
namespace pimlo {

class zeldk_report_itemsConstants {
 public:
  zeldk_report_itemsConstants();
};

extern const zeldk_report_itemsConstants g_zeldk_report_items_constants;

}  // namespace pimlo
}  // namespace kovra
}  // namespace io
