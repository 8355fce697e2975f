// The trace's lines on Windows: its formats use the C99 forms (%zu, %zd,
// %lld, %llu), which the old run time's printf does not read; the tree's C
// library choice (mingw's own printf) must print them as on Linux.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace {

class Lines : public TraceCallback {
 public:
  void Print(TraceLevel, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  std::vector<std::string> With(const std::string& marker) {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_)
      if (line.find(marker) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Formatted through a function of its own, so that the compiler's format
// check (which on mingw follows the old run time) has no say.
std::string Printed(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

TEST(TraceFormatWindows, SizeAndLongLongFormsPrintTheirValues) {
  Trace::CreateTrace();
  Lines lines;
  ASSERT_EQ(Trace::SetTraceCallback(&lines), 0);
  const size_t big = (static_cast<size_t>(1) << 40) + 7;
  const ptrdiff_t negative = -(static_cast<ptrdiff_t>(1) << 33);
  const long long ll = -1234567890123LL;
  const unsigned long long ull = 18446744073709551615ULL;
  // Each conversion reads its own argument: a %zu read as 32 bits would
  // shift every value after it.
  // (The compiler's check of this call reads the old run time's forms and
  // warns; what runs is mingw's printf.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  Trace::Add(kTraceInfo, kTraceUtility, 0, "fmt-marker %zu %zd %lld %llu %u %s", big, negative, ll,
             ull, 42u, "end");
#pragma GCC diagnostic pop
  const std::vector<std::string> found = lines.With("fmt-marker");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("fmt-marker 1099511627783 -8589934592 -1234567890123 "
                          "18446744073709551615 42 end"),
            std::string::npos)
      << found[0];
  EXPECT_EQ(Printed("%zu|%zd|%llu", big, negative, ull),
            "1099511627783|-8589934592|18446744073709551615");
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

}  // namespace
}  // namespace KovraRTC
