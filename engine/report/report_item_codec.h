// A report item's serialised form: the compact encoding of the ReportItem
// struct alone, as the report sender sends it and the report cache keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/report/zeldk_report_items_types.h"

namespace kovra {
namespace report {

// False (out empty) only when the library failed; no exception leaves it.
bool serializeReportItem(const io::kovra::pimlo::ReportItem& item, std::string& out);
// Decodes an item from the start of data, ignoring what follows its field
// stop. On failure item is reset to an empty one and false returned.
bool parseReportItem(const uint8_t* data, size_t size, io::kovra::pimlo::ReportItem& item);

}  // namespace report
}  // namespace kovra
