#include "engine/report/zeldk_report_items_constants.h"

namespace io {
namespace kovra {
namespace pimlo {

const zeldk_report_itemsConstants g_zeldk_report_items_constants;

zeldk_report_itemsConstants::zeldk_report_itemsConstants() {}

}  // namespace pimlo
}  // namespace kovra
}  // namespace io
