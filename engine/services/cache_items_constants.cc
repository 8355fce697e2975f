#include "engine/services/cache_items_constants.h"

namespace kovra {
namespace rtc {
namespace cache {

const cache_itemsConstants g_cache_items_constants;

cache_itemsConstants::cache_itemsConstants() {}

}  // namespace cache
}  // namespace rtc
}  // namespace kovra
