// The cache schema's constants record. The schema declares no constants,
// so the Thrift compiler emits no constants files for it; the record and
// its one instance are kept here under the names the compiler would give.
#pragma once

namespace kovra {
namespace rtc {
namespace cache {

class cache_itemsConstants {
 public:
  cache_itemsConstants();
};

extern const cache_itemsConstants g_cache_items_constants;

}  // namespace cache
}  // namespace rtc
}  // namespace kovra
