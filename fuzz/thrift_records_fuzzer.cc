// The readers of the Thrift records: report items and the cache documents
// from memory, and the cache files through their file reader.
// Input: one selector byte, then the bytes under test.
// Coverage targets: engine/report/*.cc engine/services/*.cc
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/report/compact_codec.h"
#include "engine/report/report_item_codec.h"
#include "engine/report/zeldk_report_items_types.h"
#include "engine/services/cache_file.h"
#include "engine/services/cache_items_types.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kovra;
namespace cache = kovra::rtc::cache;

// Whatever was read writes, and reads back as the same record with the
// same bytes.
template <class Record>
void round_trip(const Record& record) {
  std::string bytes;
  if (!report::encodeCompact(record, bytes)) std::abort();
  Record again;
  if (!report::decodeCompact(bytes, again) || !(again == record)) std::abort();
  std::string twice;
  if (!report::encodeCompact(again, twice) || twice != bytes) std::abort();
}

template <class Record>
void from_memory(const uint8_t* data, size_t size) {
  Record record;
  if (report::decodeCompact(data, size, record)) round_trip(record);
}

// The file reader on the bytes as a file, and a failed read leaves nothing.
template <class Document>
void from_file(const uint8_t* data, size_t size) {
  // In memory where the machine has it (the writer's fsyncs are then
  // cheap), one file per process, removed after every input.
  static const std::string path =
      std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
      "/kovra_fuzz_cache_" + std::to_string(::getpid()) + ".dat";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Document document;
  if (cache::readCacheFile(path, document)) {
    round_trip(document);
    if (!cache::writeCacheFile(path, document)) std::abort();
    Document again;
    if (!cache::readCacheFile(path, again) || !(again == document)) std::abort();
  } else if (!(document == Document())) {
    std::abort();
  }
  ::unlink(path.c_str());
  ::unlink((path + ".tmp").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_log();
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  switch (selector % 6) {
    case 0: {
      io::kovra::pimlo::ReportItem item;
      if (report::parseReportItem(data, size, item)) {
        round_trip(item);
      } else if (!(item == io::kovra::pimlo::ReportItem())) {
        std::abort();
      }
      break;
    }
    case 1:
      from_memory<cache::CacheDocument>(data, size);
      break;
    case 2:
      from_memory<cache::ReportCacheDocument>(data, size);
      break;
    case 3:
      from_memory<cache::PolicyDocument>(data, size);
      break;
    case 4:
      from_file<cache::CacheDocument>(data, size);
      break;
    case 5:
      from_file<cache::ReportCacheDocument>(data, size);
      break;
  }
  return 0;
}
