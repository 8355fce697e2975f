#include "media/base/system/trace/trace.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace_impl.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

using testing_util::PrintedLine;
using testing_util::ReadFile;
using testing_util::RecordingCallback;
using testing_util::ScopedLevelFilter;
using testing_util::SplitLines;
using testing_util::TempDir;
using testing_util::WriteFile;

// Holds the process-wide trace for one test. The filter keeps INFO out unless
// a test asks for it, so the writer thread's own start line stays away.
class TraceTest : public ::testing::Test {
 protected:
  TraceTest() : filter_(kTraceDebug | kTraceWarning) {}
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    Trace::CreateTrace();
  }
  void TearDown() override {
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
  }

  // Adds "line <first>" .. "line <last>", flushing every 400 lines so that no
  // batch overflows a bank.
  static void AddNumberedLines(int first, int last) {
    for (int n = first; n <= last; ++n) {
      Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", n);
      if ((n - first + 1) % 400 == 0) Trace::Flush();
    }
    Trace::Flush();
  }

  // The numbers of the "line <n>" lines of a file, in order.
  static std::vector<int> NumbersInFile(const std::string& path) {
    std::vector<int> numbers;
    for (const std::string& line : SplitLines(ReadFile(path))) {
      const size_t at = line.find("; line ");
      if (at != std::string::npos) numbers.push_back(atoi(line.c_str() + at + 7));
    }
    return numbers;
  }

  static std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
  }

  static size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++count;
    }
    return count;
  }

  ScopedLevelFilter filter_;
  TempDir dir_;
  RecordingCallback recorder_;
};

TEST_F(TraceTest, LevelOutsideFilterProducesNothing) {
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder_));
  Trace::Add(kTraceError, kTraceUtility, -1, "dropped");
  Trace::Add(kTraceDebug, kTraceUtility, -1, "kept");
  Trace::Flush();
  const std::vector<PrintedLine> lines = recorder_.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].text.find("kept"));
}

TEST_F(TraceTest, LineHasLevelWordTimeStampThreadIdAndMessage) {
  Trace::set_level_filter(0xFFFF);
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder_));
  struct Case {
    TraceLevel level;
    const char* word;
  };
  const Case cases[] = {
      {kTraceInfo, "INFO    "},       {kTraceWarning, "WARN    "}, {kTraceError, "ERROR   "},
      {kTraceCritical, "FATAL   "},   {kTraceApiCall, "APICALL "}, {kTraceModuleCall, "MODCALL "},
      {kTraceMemory, "MEMORY  "},     {kTraceTimer, "TIMER   "},   {kTraceStream, "STREAM  "},
      {kTraceDebug, "DEBUG   "},      {kTraceDebugInfo, "DBGINFO "},
      {kTraceTerseInfo, "        "},  {static_cast<TraceLevel>(0x4000), ""},
  };
  for (const Case& c : cases) {
    Trace::Add(c.level, kTraceVoice, 7, "marker %s %d", c.word, 42);
  }
  Trace::Flush();

  char thread_id[16];
  snprintf(thread_id, sizeof(thread_id), "%6u; ", ThreadWrapper::GetThreadId());
  const std::regex time_stamp(R"(\([ 0-9]{2}:[ 0-9]{2}:[ 0-9]{2}:[ 0-9]{3} \|[ 0-9]{5}\) )");
  std::vector<PrintedLine> lines;
  for (const PrintedLine& line : recorder_.lines()) {
    if (line.text.find("marker") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].word);
    const std::string& text = lines[i].text;
    const size_t word_length = strlen(cases[i].word);
    EXPECT_EQ(cases[i].level, lines[i].level);
    EXPECT_EQ(cases[i].word, text.substr(0, word_length));
    EXPECT_TRUE(std::regex_match(text.substr(word_length, 22), time_stamp)) << text;
    EXPECT_EQ(thread_id, text.substr(word_length + 22, strlen(thread_id)));
    EXPECT_EQ(std::string("marker ") + cases[i].word + " 42",
              text.substr(word_length + 22 + strlen(thread_id)));
    // The length counts the text plus its terminator.
    EXPECT_EQ(static_cast<int>(text.size()) + 1, lines[i].length);
  }
}

TEST_F(TraceTest, LongMessageIsCutToFitTheLine) {
  const std::string path = dir_.File("trace.txt");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str()));
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder_));
  const std::string message(250, 'x');
  Trace::Add(kTraceDebug, kTraceUtility, -1, "%s", message.c_str());
  Trace::Flush();

  char thread_id[16];
  snprintf(thread_id, sizeof(thread_id), "%6u; ", ThreadWrapper::GetThreadId());
  // Level word, time stamp and thread id: 38 characters for a 6-digit id.
  const size_t prefix = 8 + 22 + strlen(thread_id);
  const std::string content = ReadFile(path);
  EXPECT_EQ(std::string::npos, content.find('\0'));
  const size_t start = content.find("DEBUG   ");
  ASSERT_NE(std::string::npos, start);
  const std::string line = content.substr(start);
  // Prefix + (253 - prefix) message characters + newline: 254 bytes.
  ASSERT_EQ(254u, line.size());
  EXPECT_EQ('\n', line.back());
  EXPECT_EQ(std::string(253 - prefix, 'x'), line.substr(prefix, 253 - prefix));

  const std::vector<PrintedLine> printed = recorder_.lines();
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ(253u, printed[0].text.size());
  EXPECT_EQ(254, printed[0].length);
}

TEST_F(TraceTest, WithoutConsumerOnlyNewestQuarterSurvivesOverflow) {
  for (int n = 1; n <= 600; ++n) Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", n);
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder_));
  Trace::Flush();

  const std::vector<PrintedLine> lines = recorder_.lines();
  ASSERT_EQ(226u, lines.size());
  std::vector<std::string> expected;
  for (int n = 376; n <= 499; ++n) expected.push_back("; line " + std::to_string(n));
  expected.push_back("WARNING MISSING TRACE MESSAGES\n");
  for (int n = 500; n <= 600; ++n) expected.push_back("; line " + std::to_string(n));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    ASSERT_GE(text.size(), expected[i].size());
    EXPECT_EQ(expected[i], text.substr(text.size() - expected[i].size())) << "entry " << i;
  }
  EXPECT_EQ(kTraceWarning, lines[124].level);
  EXPECT_EQ(31, lines[124].length);
}

// Blocks the writer inside its first Print until released, so that the test
// can fill a bank while the writer is busy.
class BlockingCallback : public TraceCallback {
 public:
  void Print(TraceLevel, const char*, int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (entered_) return;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(TraceTest, WithFileSetFullBankDropsNewLinesAndWarns) {
  const std::string path = dir_.File("trace.txt");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str()));
  BlockingCallback blocker;
  ASSERT_EQ(0, Trace::SetTraceCallback(&blocker));
  Trace::Add(kTraceDebug, kTraceUtility, -1, "first");
  ASSERT_TRUE(blocker.WaitEntered());
  for (int n = 1; n <= 600; ++n) Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", n);
  blocker.Release();
  Trace::Flush();

  EXPECT_EQ(Range(1, 499), NumbersInFile(path));
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("WARNING MISSING TRACE MESSAGES", lines.back());
  EXPECT_EQ(1u, CountOf(ReadFile(path), "; first\n"));
}

TEST_F(TraceTest, SizeModeKeepsOneRolledOverGeneration) {
  const std::string path = dir_.File("trace.log");
  const std::string rolled = dir_.File("trace_1.log");
  WriteFile(rolled, "old generation\n");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 1000));

  // Three header rows and 998 lines fill the first 1001 rows; the next line
  // finds the file past its limit and starts a new one.
  AddNumberedLines(1, 1200);
  EXPECT_EQ(Range(1, 998), NumbersInFile(rolled));
  EXPECT_EQ(Range(999, 1200), NumbersInFile(path));
  const std::string fresh = ReadFile(path);
  EXPECT_EQ(0u, fresh.find("Local Date: "));
  EXPECT_NE(std::string::npos, fresh.find("\nBuild info: "));
  EXPECT_NE(std::string::npos, fresh.find(" r\n\n"));

  AddNumberedLines(1201, 2200);
  EXPECT_EQ(Range(999, 1996), NumbersInFile(rolled));
  EXPECT_EQ(Range(1997, 2200), NumbersInFile(path));

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"trace.log", "trace_1.log"}), names);
}

TEST_F(TraceTest, SizeModeBelowLimitKeepsWritingTheSameFile) {
  const std::string path = dir_.File("trace.log");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 10 * 1024 * 1024));
  AddNumberedLines(1, 1200);
  EXPECT_EQ(Range(1, 1200), NumbersInFile(path));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("trace_1.log")));
  // The row count starts over, so the header comes again.
  EXPECT_EQ(2u, CountOf(ReadFile(path), "Local Date: "));
}

TEST_F(TraceTest, NumberedModeCyclesThroughTheFiles) {
  ASSERT_EQ(0, Trace::SetTraceFile(dir_.File("trace.txt").c_str(), 3));
  char name[1024];
  ASSERT_EQ(0, Trace::TraceFile(name));
  EXPECT_EQ(dir_.File("trace_1.txt"), name);

  // 998 lines per file; file 1 comes round again at line 2995.
  AddNumberedLines(1, 3100);
  std::vector<int> expected_first = Range(1, 998);
  std::vector<int> again = Range(2995, 3100);
  expected_first.insert(expected_first.end(), again.begin(), again.end());
  EXPECT_EQ(expected_first, NumbersInFile(dir_.File("trace_1.txt")));
  EXPECT_EQ(Range(999, 1996), NumbersInFile(dir_.File("trace_2.txt")));
  EXPECT_EQ(Range(1997, 2994), NumbersInFile(dir_.File("trace_3.txt")));
  // Appended to, not truncated: two header blocks.
  EXPECT_EQ(2u, CountOf(ReadFile(dir_.File("trace_1.txt")), "Local Date: "));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("trace.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("trace_4.txt")));
}

TEST_F(TraceTest, SetTraceFileOnExistingFile) {
  struct Case {
    const char* name;
    size_t existing_bytes;
    uint32_t limit;
    bool kept;
  };
  const Case cases[] = {
      {"over the limit starts fresh", 2000, 1000, false},
      {"under the limit is appended to", 500, 1000, true},
      {"no limit never deletes", 2000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("existing.txt");
    std::string old(c.existing_bytes, 's');
    old.back() = '\n';
    WriteFile(path, old);
    ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, c.limit));
    Trace::Add(kTraceDebug, kTraceUtility, -1, "line 1");
    Trace::Flush();
    const std::string content = ReadFile(path);
    EXPECT_EQ(c.kept, content.compare(0, old.size(), old) == 0);
    if (!c.kept) {
      EXPECT_EQ(0u, content.find("Local Date: "));
    }
    EXPECT_EQ(std::vector<int>{1}, NumbersInFile(path));
    ASSERT_EQ(0, Trace::SetTraceFile(nullptr));
    std::filesystem::remove(path);
  }
}

TEST_F(TraceTest, UnopenableFileFailsAndCallbackStillGetsLines) {
  const std::string path = dir_.File("missing/dir/trace.txt");
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder_));
  EXPECT_EQ(-1, Trace::SetTraceFile(path.c_str()));
  char name[1024];
  EXPECT_EQ(-1, Trace::TraceFile(name));
  Trace::Add(kTraceDebug, kTraceUtility, -1, "still here");
  Trace::Flush();
  EXPECT_EQ(1u, recorder_.TextsWith("still here").size());
}

TEST(TraceWithoutInstance, OperationsFail) {
  ScopedLevelFilter filter(kTraceDefault);
  EXPECT_EQ(-1, Trace::SetTraceFile("/tmp/never-written.txt"));
  EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
  char name[1024];
  EXPECT_EQ(-1, Trace::TraceFile(name));
  Trace::Add(kTraceError, kTraceUtility, -1, "nobody listens");
  Trace::Flush();
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.txt"));
}

TEST(TraceFileNames, CreateAndUpdate) {
  struct Case {
    bool update;
    const char* in;
    uint32_t n;
    const char* out;
  };
  const Case cases[] = {
      {false, "trace.txt", 1, "trace_1.txt"},
      {false, "/a/b/trace", 2, "/a/b/trace_2"},
      {false, "/a.b/trace", 1, "/a.b/trace_1"},
      {false, "/a/.trace", 3, "/a/.trace_3"},
      {false, "/my_dir/kovrasdk.log", 1, "/my_dir/kovrasdk_1.log"},
      {true, "trace_3.txt", 4, "trace_4.txt"},
      {true, "kovrasdk.log", 1, "kovrasdk_1.log"},
      {true, "/tmp/my_dir/trace_1.txt", 2, "/tmp/my_dir/trace_2.txt"},
      {true, "/tmp/my_dir/kovrasdk.log", 1, "/tmp/my_dir/kovrasdk_1.log"},
      {true, "/tmp/x.y/trace_7", 8, "/tmp/x.y/trace_8"},
      {true, "/tmp/x/trace", 12, "/tmp/x/trace_12"},
  };
  for (const Case& c : cases) {
    const std::string out =
        c.update ? TraceImpl::UpdateFileName(c.in, c.n) : TraceImpl::CreateFileName(c.in, c.n);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

// Takes a reference to the trace inside Print and gives it back only after
// the test has returned its own, so that the writer thread drops the last one.
class SelfReleasingCallback : public TraceCallback {
 public:
  void Print(TraceLevel, const char*, int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) return;
    Trace::CreateTrace();
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    Trace::ReturnTrace();
    done_ = true;
    changed_.notify_all();
  }
  bool WaitFor(bool SelfReleasingCallback::*flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  bool holding_ = false;
  bool released_ = false;
  bool done_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(TraceTeardownTest, LastReferenceDroppedOnTheWriterThread) {
  // Static: the tear-down runs on another thread and may outlive this test.
  static SelfReleasingCallback callback;
  ScopedLevelFilter filter(kTraceDebug);
  Trace::CreateTrace();
  ASSERT_EQ(0, Trace::SetTraceCallback(&callback));
  Trace::Add(kTraceDebug, kTraceUtility, -1, "trigger");
  ASSERT_TRUE(callback.WaitFor(&SelfReleasingCallback::holding_));
  Trace::ReturnTrace();
  callback.Release();
  ASSERT_TRUE(callback.WaitFor(&SelfReleasingCallback::done_));
  EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
  // A new trace can be made at once.
  Trace::CreateTrace();
  EXPECT_EQ(0, Trace::SetTraceCallback(nullptr));
  Trace::ReturnTrace();
}

TEST_F(TraceTest, LinesFromManyThreadsAllArrive) {
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder_));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < 100; ++n) Trace::Add(kTraceDebug, kTraceUtility, t, "worker %d", t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  Trace::Flush();
  EXPECT_EQ(400u, recorder_.TextsWith("worker").size());
}

// Notes when each line reached the callback, to tell the writer's batches
// apart: the lines of one batch are handed over back to back.
class TimedCallback : public TraceCallback {
 public:
  void Print(TraceLevel, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(message);
    times_.push_back(std::chrono::steady_clock::now());
  }
  // Waits up to 10 s for count lines that contain marker.
  bool WaitForLines(size_t count, const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (TextsWith(marker).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> TextsWith(const std::string& marker) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& t : texts_) {
      if (t.find(marker) != std::string::npos) out.push_back(t);
    }
    return out;
  }
  // Groups of lines handed over with less than gap between them.
  int Batches(std::chrono::milliseconds gap) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int batches = times_.empty() ? 0 : 1;
    for (size_t i = 1; i < times_.size(); ++i) {
      if (times_[i] - times_[i - 1] > gap) ++batches;
    }
    return batches;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// The numbers of the "line <n>" texts, in order.
std::vector<int> LineNumbers(const std::vector<std::string>& texts) {
  std::vector<int> numbers;
  for (const std::string& t : texts) numbers.push_back(atoi(t.c_str() + t.find("; line ") + 7));
  return numbers;
}

// A line every 10 ms (as the audio path traces): the writer gathers them
// and wakes a few times instead of once per line; every line still arrives,
// in order, without a flush.
TEST_F(TraceTest, TrickleOfLinesArrivesInOrderInFewBatches) {
  TimedCallback callback;
  ASSERT_EQ(0, Trace::SetTraceCallback(&callback));
  const int kLines = 40;
  for (int n = 1; n <= kLines; ++n) {
    Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", n);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(callback.WaitForLines(kLines, "; line "));
  EXPECT_EQ(Range(1, kLines), LineNumbers(callback.TextsWith("; line ")));
  // 400 ms of lines in batches of up to 100 ms: about 4 to 5 batches (one
  // per line before). The bound leaves room for a loaded machine, whose
  // delays only make batches longer.
  EXPECT_LE(callback.Batches(std::chrono::milliseconds(5)), kLines / 4);
  Trace::SetTraceCallback(nullptr);
}

// Lines that keep coming (one every 100 ms, so the writer never waits a
// whole second idle) still reach the disk about once a second, not only
// when the file's buffer fills.
TEST_F(TraceTest, ASteadyTrickleReachesTheDiskWithoutAFlush) {
  const std::string path = dir_.path() + "/trickle.txt";
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str()));
  bool on_disk = false;
  // At most 4 s of lines, about 1.5 KB: far below what the file buffers.
  for (int n = 1; n <= 40 && !on_disk; ++n) {
    Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", n);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    on_disk = ReadFile(path).find("; line 1\n") != std::string::npos;
  }
  EXPECT_TRUE(on_disk) << ReadFile(path).size() << " bytes on disk";
}

// A burst of more lines than half a bank, without a flush: the writer is
// woken at half a bank and every line arrives in order, none reported lost.
TEST_F(TraceTest, BurstPastHalfABankArrivesWithoutLoss) {
  TimedCallback callback;
  ASSERT_EQ(0, Trace::SetTraceCallback(&callback));
  const int kLines = 480;
  for (int n = 1; n <= kLines; ++n) Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", n);
  ASSERT_TRUE(callback.WaitForLines(kLines, "; line "));
  EXPECT_EQ(Range(1, kLines), LineNumbers(callback.TextsWith("; line ")));
  EXPECT_TRUE(callback.TextsWith("MISSING").empty());
  Trace::SetTraceCallback(nullptr);
}

// Lines traced while nothing takes them wait in the bank; the first line
// after a callback is set brings them all out without a flush.
TEST_F(TraceTest, LinesWaitingForAConsumerComeOutWithTheNextLine) {
  for (int n = 1; n <= 20; ++n) Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", n);
  TimedCallback callback;
  ASSERT_EQ(0, Trace::SetTraceCallback(&callback));
  Trace::Add(kTraceDebug, kTraceUtility, -1, "line %d", 21);
  ASSERT_TRUE(callback.WaitForLines(21, "; line "));
  EXPECT_EQ(Range(1, 21), LineNumbers(callback.TextsWith("; line ")));
  Trace::SetTraceCallback(nullptr);
}

}  // namespace
}  // namespace KovraRTC
