// The cache files' rules: one compact struct from byte 0, read whole and
// leniently, refused as a whole when damaged, and replaced (never
// rewritten in place) on every write.
#include "engine/services/cache_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "engine/report/compact_codec.h"
#include "tests/fakes/engine_test_support.h"

// The largest single request made through operator new in this program.
// Requests above kRefusedAllocation fail at once, so that a reader that
// sizes a container from a damaged count shows here instead of taking the
// machine's memory.
namespace {
std::atomic<size_t> g_largestAllocation{0};
constexpr size_t kRefusedAllocation = size_t(256) << 20;

void* allocate(size_t size) {
  size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
  }
  if (size > kRefusedAllocation) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

// The replaced operators pair malloc with free by design; the compiler sees
// operator new's call sites and takes each free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kovra {
namespace rtc {
namespace cache {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

std::string encoded(const ::apache::thrift::TBase& record) {
  std::string out;
  EXPECT_TRUE(report::encodeCompact(record, out));
  return out;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A report cache of n entries with payloads of the given size.
ReportCacheDocument reports(int n, size_t payload) {
  ReportCacheDocument d;
  for (int i = 0; i < n; ++i) {
    ReportCacheItem item;
    item.__set_sent_ts(1700000000000LL + i);
    item.__set_payload(std::string(payload, static_cast<char>('a' + i % 26)));
    item.__set_level(10);
    d.reportCacheList[1000 + i] = item;
  }
  d.__isset.reportCacheList = true;
  return d;
}

class CacheFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.path() + "/kovrareport.dat"; }
  fakes::scratch_dir dir;
};

TEST_F(CacheFileTest, DocumentsRoundTripThroughTheirFiles) {
  const mode_t old = ::umask(022);
  CacheDocument doc;
  doc.__set_lastSid("S1");
  doc.__set_installId("0123456789ABCDEF0123456789ABCDEF");
  doc.dnsList2["net"]["host"].__set_ipList({"127.0.0.1", "::1"});
  doc.__isset.dnsList2 = true;
  const std::string file = dir.path() + "/kovrasdk.dat";
  ASSERT_TRUE(writeCacheFile(file, doc));
  ::umask(old);
  // The struct alone, from byte 0.
  EXPECT_EQ(readBytes(file), encoded(doc));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(::access((file + ".tmp").c_str(), F_OK), 0);

  CacheDocument back;
  ASSERT_TRUE(readCacheFile(file, back));
  EXPECT_TRUE(back == doc);

  const ReportCacheDocument r = reports(3, 40);
  ASSERT_TRUE(writeCacheFile(path(), r));
  ReportCacheDocument rback;
  ASSERT_TRUE(readCacheFile(path(), rback));
  EXPECT_TRUE(rback == r);
}

TEST_F(CacheFileTest, AnOlderDnsMapIsWrittenBackUnchanged) {
  CacheDocument doc;
  DnsItem old;
  old.__set_expired(5);
  old.__set_ipList({0x7F000001, -1});
  doc.dnsList["net"]["host"] = old;
  doc.__isset.dnsList = true;
  const std::string file = dir.path() + "/kovrasdk.dat";
  ASSERT_TRUE(writeCacheFile(file, doc));

  CacheDocument read;
  ASSERT_TRUE(readCacheFile(file, read));
  read.__set_lastSid("S2");
  ASSERT_TRUE(writeCacheFile(file, read));
  CacheDocument again;
  ASSERT_TRUE(readCacheFile(file, again));
  EXPECT_TRUE(again.dnsList == doc.dnsList);
  EXPECT_TRUE(again.__isset.dnsList);

  // A document that never held it writes no field 1.
  CacheDocument fresh;
  fresh.__set_lastSid("S3");
  EXPECT_EQ(encoded(fresh)[0], 0x28);
}

TEST_F(CacheFileTest, AShrunkDocumentLeavesNoOldBytesBehind) {
  ASSERT_TRUE(writeCacheFile(path(), reports(20, 300)));
  const ReportCacheDocument small = reports(1, 10);
  ASSERT_TRUE(writeCacheFile(path(), small));
  // Delivered reports do not linger behind the struct.
  EXPECT_EQ(readBytes(path()), encoded(small));
}

TEST_F(CacheFileTest, ACrashWhileWritingLeavesTheOldFile) {
  const ReportCacheDocument before = reports(4, 200);
  ASSERT_TRUE(writeCacheFile(path(), before));
  const std::string old = readBytes(path());
  const ReportCacheDocument after = reports(40, 200);

  // The writer dies inside its write: the file size limit stops it part of
  // the way, with SIGXFSZ's default action (the process ends there).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = old.size() + 500;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_DFL);
    writeCacheFile(path(), after);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write was not interrupted";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_EQ(readBytes(path()), old);
  ReportCacheDocument read;
  ASSERT_TRUE(readCacheFile(path(), read));
  EXPECT_TRUE(read == before);
  // The next write replaces what the crash left.
  ASSERT_TRUE(writeCacheFile(path(), after));
  EXPECT_EQ(readBytes(path()), encoded(after));
  EXPECT_NE(::access((path() + ".tmp").c_str(), F_OK), 0);
}

TEST_F(CacheFileTest, AWriteThatCannotBeMadeFails) {
  EXPECT_FALSE(writeCacheFile(dir.path() + "/missing/kovrasdk.dat", CacheDocument()));
  EXPECT_FALSE(writeCacheFile("", CacheDocument()));
}

// What reading makes of each kind of file. The document read into holds
// something beforehand: nothing of it, or of a part-read file, may survive
// a failed read.
TEST_F(CacheFileTest, DamagedFilesFailTheWholeRead) {
  const std::string entry1 = encoded(reports(2, 30));
  CacheDocument thirty;
  thirty.__set_lastSid(std::string(27, 'x'));  // 1 + 1 + 27 + 1 bytes
  const std::string thirtyBytes = encoded(thirty);
  ASSERT_EQ(thirtyBytes.size(), 30u);
  const std::string twentyOld = encoded(reports(1, 40)).substr(0, 20);

  const struct Case {
    const char* what;
    bool present;
    std::string data;
    bool ok;
  } cases[] = {
      {"missing", false, "", false},
      {"empty", true, "", false},
      {"cut inside an entry", true, entry1.substr(0, entry1.size() - 12), false},
      // reportCacheList of 5 entries holding one.
      {"a count past the end", true,
       bytes({0x1B, 0x05, 0x6C, 0x02, 0x16, 0x02, 0x28, 0x01, 0x61, 0x15, 0x14, 0x00, 0x00}),
       false},
      {"an unknown type code", true, bytes({0x2D, 0x01, 0x61, 0x00}), false},
      {"a 30-byte document followed by 20 old bytes", true, thirtyBytes + twentyOld, true},
      // dnsList2 with 2^31 entries (negative as the count's 32 bits).
      {"a count of 2^31", true, bytes({0x5B, 0x80, 0x80, 0x80, 0x80, 0x08, 0x8C, 0x00}), false},
      // dnsList2 with 2^31 - 1 entries.
      {"a count of 2^31 - 1", true, bytes({0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x8C, 0x00}),
       false},
      // One host whose answer lists 99,999,999 addresses: under the
      // library's own message limit, so only the bytes present refuse it.
      {"an address count under the library's limit", true,
       bytes({0x5B, 0x01, 0x8B, 0x01, 0x6B, 0x01, 0x8C, 0x01, 0x68, 0x16, 0x00, 0x19, 0xF8,
              0xFF, 0xC1, 0xD7, 0x2F, 0x00, 0x00}),
       false},
      // lastSid of 2^31 - 1 bytes.
      {"a string length of 2^31 - 1", true, bytes({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x61}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.path() + "/kovrasdk.dat";
    ::unlink(file.c_str());
    if (c.present) writeBytes(file, c.data);
    CacheDocument doc;
    doc.__set_failedSid("stale");
    g_largestAllocation = 0;
    EXPECT_EQ(readCacheFile(file, doc), c.ok);
    EXPECT_LT(g_largestAllocation.load(), size_t(1) << 20);
    if (c.ok) {
      EXPECT_TRUE(doc == thirty);
    } else {
      EXPECT_TRUE(doc == CacheDocument());
      EXPECT_EQ(encoded(doc), bytes({0x00}));
    }
  }
}

TEST_F(CacheFileTest, AReportCacheCutInsideItsSecondEntryKeepsNothing) {
  const std::string whole = encoded(reports(2, 30));
  writeBytes(path(), whole.substr(0, whole.size() - 10));
  ReportCacheDocument doc = reports(1, 5);
  EXPECT_FALSE(readCacheFile(path(), doc));
  EXPECT_FALSE(doc.__isset.reportCacheList);
  EXPECT_TRUE(doc.reportCacheList.empty());
}

TEST_F(CacheFileTest, AFileLargerThanTheLimitIsDamaged) {
  // Sparse: no disk is used for it.
  {
    std::FILE* f = std::fopen(path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(::truncate(path().c_str(), static_cast<off_t>(kMaxCacheFileSize) + 1), 0);
  ReportCacheDocument doc = reports(1, 5);
  g_largestAllocation = 0;
  EXPECT_FALSE(readCacheFile(path(), doc));
  EXPECT_LT(g_largestAllocation.load(), size_t(1) << 20);
  EXPECT_TRUE(doc.reportCacheList.empty());
  // A directory in the file's place reads as nothing.
  EXPECT_FALSE(readCacheFile(dir.path(), doc));
}

}  // namespace
}  // namespace cache
}  // namespace rtc
}  // namespace kovra
