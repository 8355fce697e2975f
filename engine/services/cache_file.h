// The two cache files of the data directory: one compact-encoded struct
// each, from byte 0, with no magic, header or length ("kovrasdk.dat" holds
// a CacheDocument, "kovrareport.dat" a ReportCacheDocument).
//
// Reading takes the whole file into memory (at most kMaxCacheFileSize
// bytes) and decodes one struct from its start; whatever follows the
// struct's field stop is ignored, so files written in place by older
// versions, with old bytes behind a shrunk document, still read. A missing,
// empty, oversized or damaged file (cut inside the struct, a length or
// count past its end, an unknown type code) fails the whole read and leaves
// the document empty: nothing of a part-read document survives.
//
// Writing never touches the old file until the new one is complete: the
// encoding goes to "<file>.tmp" in the same directory (mode 0644), is
// flushed to disk and renamed over the file. A crash leaves either the old
// file or the new one, and no bytes of an older document behind the struct.
//
// No exception leaves these functions.
#pragma once

#include <cstddef>
#include <string>

#include "engine/services/cache_items_types.h"

namespace kovra {
namespace rtc {
namespace cache {

// A larger file is taken as damaged (the report cache holds at most a few
// megabytes).
constexpr size_t kMaxCacheFileSize = 64u << 20;

bool readCacheFile(const std::string& path, CacheDocument& document);
bool readCacheFile(const std::string& path, ReportCacheDocument& document);
// False when the file could not be written; the old file then stays as it
// was. A document whose encoding exceeds kMaxCacheFileSize is not written.
bool writeCacheFile(const std::string& path, const CacheDocument& document);
bool writeCacheFile(const std::string& path, const ReportCacheDocument& document);

}  // namespace cache
}  // namespace rtc
}  // namespace kovra
