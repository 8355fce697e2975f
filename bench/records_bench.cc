// The report and cache records:
// - BM_CounterItemCompact: a counter report of 98 counters encoded with the
//   compact protocol into one reused memory buffer, as the reporter does;
//   BM_CounterItemBinary: the same record through libthrift's binary
//   protocol in the same run, for the ratio;
// - BM_ReportCacheWrite/N: a report cache of N undelivered reports of 300
//   payload bytes written as the cache files are (temporary file, fsync,
//   rename); BM_ReportCachePlainWrite/N: the same bytes with one plain
//   open/write/close over the file, for the ratio; BM_ReportCacheRead/N:
//   reading that file back into a document.
// Files go to a fresh folder under $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/report/compact_codec.h"
#include "engine/report/zeldk_report_items_types.h"
#include "engine/services/cache_file.h"

namespace kovra {
namespace {

using namespace io::kovra::pimlo;
namespace cache = rtc::cache;

ReportItem counterItem() {
  ReportItem item;
  item.__set_uri(1000);
  ZeldkCounter& counter = item.zeldkCounter;
  counter.header.__set_sid("0123456789ABCDEF0123456789ABCDEF");
  counter.header.__set_cid(4294967295LL);
  counter.header.__set_uid(123456789);
  counter.header.__set_lts(1700000000000LL);
  counter.__isset.header = true;
  for (int i = 0; i < 98; ++i) {
    ZeldkCounterItem c;
    c.__set_id(i + 1);
    c.__set_value(i * 37 - 500);
    counter.items.push_back(c);
  }
  counter.__isset.items = true;
  item.__isset.zeldkCounter = true;
  return item;
}

void BM_CounterItemCompact(benchmark::State& state) {
  const ReportItem item = counterItem();
  report::CompactEncoder encoder;
  const uint8_t* data = nullptr;
  size_t size = 0;
  for (auto _ : state) {
    if (!encoder.encode(item, &data, &size)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CounterItemCompact);

void BM_CounterItemBinary(benchmark::State& state) {
  using namespace apache::thrift;
  const ReportItem item = counterItem();
  auto buffer = std::make_shared<transport::TMemoryBuffer>();
  protocol::TBinaryProtocolT<transport::TMemoryBuffer> proto(buffer);
  uint32_t size = 0;
  for (auto _ : state) {
    buffer->resetBuffer();
    item.write(&proto);
    uint8_t* data = nullptr;
    buffer->getBuffer(&data, &size);
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = size;
}
BENCHMARK(BM_CounterItemBinary);

const std::string& benchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kovra_records_XXXXXX";
    if (!::mkdtemp(&pattern[0])) std::abort();
    // Kept apart from the string, which is destroyed before exit handlers run.
    static char removal[600];
    std::snprintf(removal, sizeof removal, "rm -rf '%s'", pattern.c_str());
    std::atexit([] {
      if (std::system(removal) != 0) std::fprintf(stderr, "cannot remove %s\n", removal);
    });
    return pattern;
  }();
  return dir;
}

cache::ReportCacheDocument reportCache(int n) {
  cache::ReportCacheDocument d;
  std::string payload(300, 'p');
  for (int i = 0; i < n; ++i) {
    payload[i % 300] = static_cast<char>('a' + i % 26);
    cache::ReportCacheItem item;
    item.__set_sent_ts(1700000000000LL + i);
    item.__set_payload(payload);
    item.__set_level(10);
    d.reportCacheList[static_cast<int64_t>(i) * 2654435761LL] = item;
  }
  d.__isset.reportCacheList = true;
  return d;
}

void BM_ReportCacheWrite(benchmark::State& state) {
  const cache::ReportCacheDocument doc = reportCache(static_cast<int>(state.range(0)));
  const std::string path = benchDir() + "/kovrareport.dat";
  for (auto _ : state) {
    if (!cache::writeCacheFile(path, doc)) state.SkipWithError("write failed");
  }
  std::string bytes;
  report::encodeCompact(doc, bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReportCacheWrite)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same document's bytes (encoded inside the loop, as the cache write
// does) with a plain in-place write.
void BM_ReportCachePlainWrite(benchmark::State& state) {
  const cache::ReportCacheDocument doc = reportCache(static_cast<int>(state.range(0)));
  const std::string path = benchDir() + "/plain.dat";
  std::string bytes;
  for (auto _ : state) {
    report::encodeCompact(doc, bytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      state.SkipWithError("write failed");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReportCachePlainWrite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_ReportCacheRead(benchmark::State& state) {
  const cache::ReportCacheDocument doc = reportCache(static_cast<int>(state.range(0)));
  const std::string path = benchDir() + "/read.dat";
  if (!cache::writeCacheFile(path, doc)) state.SkipWithError("write failed");
  for (auto _ : state) {
    cache::ReportCacheDocument back;
    if (!cache::readCacheFile(path, back)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back.reportCacheList.size());
  }
}
BENCHMARK(BM_ReportCacheRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kovra

BENCHMARK_MAIN();
