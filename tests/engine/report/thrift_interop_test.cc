// Our records against python3-thrift's classes generated from the same two
// schemas (build tree gen/py): one of every record type, every field set
// to a distinct value, written by us and read by Python, and written by
// Python and read back by us (thrift_interop.py beside this file).
#include <gtest/gtest.h>
#include <thrift/protocol/TVirtualProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/report/compact_codec.h"
#include "engine/report/zeldk_report_items_types.h"
#include "engine/services/cache_items_types.h"
#include "tests/support/test_paths.h"

namespace kovra {
namespace report {
namespace {

using ::apache::thrift::protocol::TType;
using namespace ::apache::thrift::protocol;

// Fills any record through its own read(): it offers every field id of a
// range with every wire type in turn and skips nothing, so each field the
// record defines takes exactly one value, in ascending id order, depth
// first; the values come from a counter as thrift_interop.py makes them.
class FillProtocol : public TVirtualProtocol<FillProtocol> {
 public:
  // Ids offered at the top struct; nested structs are offered 1 to 32 (the
  // highest id of a nested record is 30).
  explicit FillProtocol(std::vector<int16_t> topIds)
      : TVirtualProtocol<FillProtocol>(
            std::make_shared<::apache::thrift::transport::TMemoryBuffer>()),
        topIds_(std::move(topIds)) {}

  uint32_t readStructBegin(std::string&) {
    Frame f;
    if (frames_.empty() && !topIds_.empty()) {
      f.ids = topIds_;
    } else {
      for (int16_t id = 1; id <= 32; ++id) f.ids.push_back(id);
    }
    frames_.push_back(f);
    return 0;
  }
  uint32_t readStructEnd() {
    frames_.pop_back();
    return 0;
  }
  uint32_t readFieldBegin(std::string&, TType& type, int16_t& id) {
    static const TType kTypes[] = {T_BOOL, T_BYTE,   T_I16, T_I32, T_I64, T_DOUBLE,
                                   T_STRING, T_STRUCT, T_MAP, T_SET, T_LIST};
    Frame& f = frames_.back();
    if (f.type == std::size(kTypes)) {
      f.type = 0;
      ++f.index;
    }
    if (f.index >= f.ids.size()) {
      type = T_STOP;
      id = 0;
      return 0;
    }
    id = f.ids[f.index];
    type = kTypes[f.type++];
    return 0;
  }
  uint32_t readFieldEnd() { return 0; }
  uint32_t readListBegin(TType& elem, uint32_t& size) {
    elem = T_STOP;  // the records do not look at it
    size = 2;
    return 0;
  }
  uint32_t readListEnd() { return 0; }
  uint32_t readSetBegin(TType& elem, uint32_t& size) { return readListBegin(elem, size); }
  uint32_t readSetEnd() { return 0; }
  uint32_t readMapBegin(TType& key, TType& value, uint32_t& size) {
    key = value = T_STOP;
    size = 2;
    return 0;
  }
  uint32_t readMapEnd() { return 0; }
  uint32_t readBool(bool& v) {
    v = next() % 2 == 1;
    return 0;
  }
  uint32_t readBool(std::vector<bool>::reference v) {
    v = next() % 2 == 1;
    return 0;
  }
  uint32_t readByte(int8_t& v) {
    v = static_cast<int8_t>(next() % 127);
    return 0;
  }
  uint32_t readI16(int16_t& v) {
    v = static_cast<int16_t>((next() * 3) % 32000);
    return 0;
  }
  uint32_t readI32(int32_t& v) {
    v = static_cast<int32_t>(next() * 100003);
    return 0;
  }
  uint32_t readI64(int64_t& v) {
    v = next() * 4294967311LL;
    return 0;
  }
  uint32_t readDouble(double&) {
    ADD_FAILURE() << "no record has a double";
    return 0;
  }
  uint32_t readString(std::string& v) {
    char text[32];
    std::snprintf(text, sizeof text, "v%06lld", static_cast<long long>(next()));
    v = text;
    return 0;
  }
  uint32_t readBinary(std::string& v) { return readString(v); }
  uint32_t skip(TType) { return 0; }

 private:
  struct Frame {
    std::vector<int16_t> ids;
    size_t index = 0;
    size_t type = 0;
  };
  int64_t next() { return ++count_; }

  std::vector<int16_t> topIds_;
  std::vector<Frame> frames_;
  int64_t count_ = 0;
};

template <class Record>
void fill(Record& r, std::vector<int16_t> topIds = {}) {
  FillProtocol p(std::move(topIds));
  r.read(&p);
}

// One record per row: its name in the files and how to fill, encode,
// decode and compare it.
struct Row {
  std::string name;
  std::function<std::string()> filledBytes;
  std::function<::testing::AssertionResult(const std::string&)> readsBackEqual;
};

template <class Record>
Row row(const std::string& name, std::function<void(Record&)> make) {
  Row r;
  r.name = name;
  r.filledBytes = [make]() {
    Record rec;
    make(rec);
    std::string out;
    EXPECT_TRUE(encodeCompact(rec, out));
    return out;
  };
  r.readsBackEqual = [make](const std::string& wire) -> ::testing::AssertionResult {
    Record want;
    make(want);
    Record got;
    std::string error;
    if (!decodeCompact(wire, got, &error)) return ::testing::AssertionFailure() << error;
    std::string again;
    encodeCompact(got, again);
    if (!(got == want)) return ::testing::AssertionFailure() << "records differ";
    if (again != wire) return ::testing::AssertionFailure() << "encodes to other bytes";
    return ::testing::AssertionSuccess();
  };
  return r;
}

std::vector<Row> rows() {
  using io::kovra::pimlo::ReportItem;
  namespace cache = ::kovra::rtc::cache;
  std::vector<Row> out;
  const int16_t members[] = {900,  1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009,
                             1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020,
                             1021, 1022, 1023, 1024, 1025, 1026, 2000, 2001, 2002, 2003, 2004,
                             2005, 2006, 2101, 2102, 2103, 2104, 2105, 3000, 3001, 4000};
  for (int16_t id : members) {
    out.push_back(row<ReportItem>("ReportItem." + std::to_string(id), [id](ReportItem& item) {
      fill(item, {id});
      item.__set_uri(id);
    }));
  }
  out.push_back(row<cache::DnsItem>("DnsItem", [](cache::DnsItem& r) { fill(r); }));
  out.push_back(row<cache::DnsItem2>("DnsItem2", [](cache::DnsItem2& r) { fill(r); }));
  out.push_back(row<cache::Policy>("Policy", [](cache::Policy& r) { fill(r); }));
  out.push_back(row<cache::CacheDocument>("CacheDocument", [](cache::CacheDocument& r) { fill(r); }));
  out.push_back(
      row<cache::PolicyDocument>("PolicyDocument", [](cache::PolicyDocument& r) { fill(r); }));
  out.push_back(
      row<cache::ReportCacheItem>("ReportCacheItem", [](cache::ReportCacheItem& r) { fill(r); }));
  out.push_back(row<cache::ReportCacheDocument>("ReportCacheDocument",
                                                [](cache::ReportCacheDocument& r) { fill(r); }));
  return out;
}

// gen/py of the build tree this test program was built in.
std::string generatedPythonDir() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));  // tests/
  return path.substr(0, path.rfind('/')) + "/gen/py";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ThriftInteropTest, FillerSetsEveryFieldOfARecord) {
  // The filler reaches every field: every optional flag of the session
  // record is set and the values differ.
  io::kovra::pimlo::ZeldkSession s;
  fill(s);
  std::ostringstream printed;
  printed << s;
  EXPECT_EQ(printed.str().find("<null>"), std::string::npos) << printed.str();
  EXPECT_NE(s.net1, s.net2);
  EXPECT_NE(s.header.sid, s.header.cname);
}

TEST(ThriftInteropTest, PythonReadsOurRecordsAndWeReadPythons) {
  const std::string py = generatedPythonDir();
  ASSERT_EQ(::access((py + "/zeldk_report_items/ttypes.py").c_str(), R_OK), 0) << py;
  char dir[] = "/tmp/kovra_thrift_interop_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::vector<Row> table = rows();
  for (const Row& r : table) {
    std::ofstream out(std::string(dir) + "/" + r.name + ".cpp.bin", std::ios::binary);
    out << r.filledBytes();
  }
  const std::string command = std::string(KOVRA_PYTHON) + " " + kovra_test::SourceDir() +
                              "/tests/engine/report/thrift_interop.py " + py + " " + dir + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) output += line;
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("checked " + std::to_string(table.size()) + " records"), std::string::npos)
      << output;

  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    const std::string wire = readFile(std::string(dir) + "/" + r.name + ".py.bin");
    ASSERT_FALSE(wire.empty());
    EXPECT_TRUE(r.readsBackEqual(wire));
  }
  std::string cleanup = std::string("rm -rf ") + dir;
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace report
}  // namespace kovra
