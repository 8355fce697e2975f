/*
 * Drives the trace service through its application-facing interface and checks the effect on the
 * process-wide trace behind it: the level filter, the output file, the callback and whether a
 * trace exists at all. Tests add lines and then flush before looking, because a writer thread
 * delivers them later. Stopping or releasing a started service must give up its hold on the trace,
 * while a service that was not started must leave another holder's trace alone.
 */
#include "media/base/system/trace/trace_service_impl.h"

#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace kovra {
namespace media {
namespace {

using KovraRTC::testing_util::ReadFile;
using KovraRTC::testing_util::ScopedLevelFilter;
using KovraRTC::testing_util::TempDir;
using KovraRTC::testing_util::WriteFile;

// The mutex is needed because Print can run on the trace's writer thread while the test reads the
// lines.
class RecordingAppCallback : public ITraceCallback {
 public:
  struct Line {
    int level;
    std::string text;
    int length;
  };
  void Print(int level, const char* message, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, message, length});
  }
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<Line> LinesWith(const std::string& marker) const {
    std::vector<Line> found;
    // Works on the copy from lines(), which takes the lock itself; holding mutex_ here as well
    // would lock a non-recursive mutex twice.
    for (const Line& line : lines()) {
      if (line.text.find(marker) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Whether a process-wide trace exists (SetTraceCallback fails without one).
bool TraceExists() { return KovraRTC::Trace::SetTraceCallback(nullptr) == 0; }

// The service is given back through release() instead of delete, so the default deleter of
// unique_ptr will not do.
struct ServiceDeleter {
  void operator()(ITraceService* service) const { service->release(); }
};
using ServicePtr = std::unique_ptr<ITraceService, ServiceDeleter>;

class TraceServiceImplTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the service is released while the directory and
  // filter objects still exist.
  ScopedLevelFilter filter_{KovraRTC::Trace::level_filter()};
  TempDir dir_;
  ServicePtr service_{createTraceService()};
};

TEST_F(TraceServiceImplTest, FileTraceStartAddFlushStop) {
  const std::string path = dir_.File("kovrasdk.log");
  ASSERT_TRUE(service_->startTrace(path.c_str(), 262144, 0x0F));
  EXPECT_EQ(0x0Fu, KovraRTC::Trace::level_filter());
  // The text is never a format: conversions must come out literally.
  service_->addTrace(1, 256, -1, "[rp] odd text %n%s%d%%");
  // 2048 & 0x0F is 0, so this level falls outside the filter given to startTrace.
  service_->addTrace(2048, 256, -1, "filtered out");
  service_->flushTrace();

  const std::string content = ReadFile(path);
  EXPECT_EQ(0u, content.find("Local Date: "));
  const size_t at = content.find("[rp] odd text %n%s%d%%\n");
  ASSERT_NE(std::string::npos, at);
  // Steps back to the newline that ends the previous row; one past it is where the level word
  // begins.
  const size_t line_start = content.rfind('\n', at) + 1;
  EXPECT_EQ("INFO    (", content.substr(line_start, 9));
  EXPECT_EQ(std::string::npos, content.find("filtered out"));

  service_->stopTrace();
  // The probe itself clears the callback, so it belongs after the last delivery a test depends on.
  EXPECT_FALSE(TraceExists());
}

TEST_F(TraceServiceImplTest, CallbackTraceDeliversLines) {
  RecordingAppCallback app;
  ASSERT_TRUE(service_->startTrace(&app, 0x0F));
  service_->addTrace(2, 256, -1, "warned");
  service_->flushTrace();
  const auto lines = app.LinesWith("warned");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(2, lines[0].level);
  EXPECT_EQ(0u, lines[0].text.find("WARN    "));
  // The reported length includes the terminator: a text of 50 characters arrives with 51.
  EXPECT_EQ(static_cast<int>(lines[0].text.size()) + 1, lines[0].length);

  // Removing the application callback stops the delivery.
  EXPECT_EQ(0, service_->setTraceCallback(nullptr));
  service_->addTrace(2, 256, -1, "unheard");
  service_->flushTrace();
  EXPECT_TRUE(app.LinesWith("unheard").empty());

  RecordingAppCallback other;
  EXPECT_EQ(0, service_->setTraceCallback(&other));
  service_->addTrace(4, 256, -1, "heard again");
  service_->flushTrace();
  EXPECT_EQ(1u, other.LinesWith("heard again").size());
  // Ends the trace while both callbacks are still alive; the service is a fixture member and
  // outlives these locals.
  service_->stopTrace();
}

TEST_F(TraceServiceImplTest, SystemLogFlagEchoesToStandardError) {
  ASSERT_TRUE(service_->startTrace("", 0, 0x0F));
  service_->addTrace(1, 256, -1, "before the flag");
  service_->flushTrace();

  ::testing::internal::CaptureStderr();
  // The system log bit is stored in the filter along with the levels, giving 0x800F, and also
  // switches the echo on.
  service_->setTraceFilter(0x8000 | 0x0F);
  EXPECT_EQ(0x800Fu, KovraRTC::Trace::level_filter());
  service_->addTrace(4, 256, -1, "to the system log");
  service_->flushTrace();
  // The flag stays set when the bit is cleared again.
  service_->setTraceFilter(0x0F);
  service_->addTrace(4, 256, -1, "still to the system log");
  service_->flushTrace();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, err.find("before the flag"));
  EXPECT_NE(std::string::npos, err.find("to the system log\n"));
  EXPECT_NE(std::string::npos, err.find("still to the system log\n"));
  // Position 0 means that nothing was echoed ahead of the first error line.
  EXPECT_EQ(0u, err.find("ERROR   ("));

  // An application callback takes precedence over the system log.
  RecordingAppCallback app;
  service_->setTraceCallback(&app);
  ::testing::internal::CaptureStderr();
  service_->addTrace(4, 256, -1, "to the app");
  service_->flushTrace();
  EXPECT_EQ(std::string::npos, ::testing::internal::GetCapturedStderr().find("to the app"));
  EXPECT_EQ(1u, app.LinesWith("to the app").size());
  service_->stopTrace();
}

TEST_F(TraceServiceImplTest, NegativeSizeMeansNoLimit) {
  const std::string path = dir_.File("existing.log");
  WriteFile(path, std::string(4000, 'e') + "\n");
  ASSERT_TRUE(service_->startTrace(path.c_str(), -5, 0x0F));
  service_->addTrace(1, 256, -1, "appended");
  service_->flushTrace();
  const std::string content = ReadFile(path);
  EXPECT_EQ(std::string(4000, 'e'), content.substr(0, 4000));
  EXPECT_NE(std::string::npos, content.find("appended"));

  const std::string other = dir_.File("other.log");
  // The flush above has already put "appended" in the first file, so only lines added from here on
  // belong to the new one.
  EXPECT_EQ(0, service_->setTraceFile(other.c_str(), 262144));
  service_->addTrace(1, 256, -1, "moved");
  service_->flushTrace();
  EXPECT_NE(std::string::npos, ReadFile(other).find("moved"));
  EXPECT_EQ(std::string::npos, ReadFile(path).find("moved"));
  // The directory "no" was not created, so the file cannot be opened and the call reports -1.
  EXPECT_EQ(-1, service_->setTraceFile(dir_.File("no/dir.log").c_str(), 0));
  service_->stopTrace();
}

TEST_F(TraceServiceImplTest, ReleaseWithoutStopLeavesNoTraceBehind) {
  RecordingAppCallback app;
  ASSERT_TRUE(service_->startTrace(&app, 0x0F));
  // Runs ServiceDeleter without a stopTrace before it, and does so while app is still alive.
  service_.reset();
  EXPECT_FALSE(TraceExists());
}

TEST_F(TraceServiceImplTest, StopWithoutStartKeepsOtherHoldersTrace) {
  // This reference belongs to the test and not to the service, so stopTrace must not drop it; the
  // ReturnTrace below gives up the last one.
  KovraRTC::Trace::CreateTrace();
  service_->stopTrace();
  EXPECT_TRUE(TraceExists());
  KovraRTC::Trace::ReturnTrace();
  EXPECT_FALSE(TraceExists());
}

}  // namespace
}  // namespace media
}  // namespace kovra
