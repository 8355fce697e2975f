// The media foundation on Windows under wine: the system calls' Windows
// forms against the Win32 answers, and the threads (winpthreads under the
// POSIX forms) as the engine's threads use them.
#include "media/base/system/platform/system_calls.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/system/cpu_info.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/thread_wrapper.h"

namespace KovraRTC {
namespace {

TEST(SystemCallsWindows, ThreadIdsAreTheSystemsOwn) {
  EXPECT_EQ(GetCurrentThreadId(), SystemThreadId());
  EXPECT_EQ(GetCurrentThreadId(), ThreadWrapper::GetThreadId());
  DWORD other_system = 0;
  uint32_t other_ours = 0;
  // The thread is started by Win32 directly, so the id must also be right on a thread that
  // ThreadWrapper did not create.
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void* arg) -> DWORD {
        // The pair points at two locals of the test, which stay valid because the test waits for
        // the thread to end before it reads them.
        auto* ids = static_cast<std::pair<DWORD*, uint32_t*>*>(arg);
        *ids->first = GetCurrentThreadId();
        *ids->second = ThreadWrapper::GetThreadId();
        return 0;
      },
      new std::pair<DWORD*, uint32_t*>(&other_system, &other_ours), 0, nullptr);
  ASSERT_NE(nullptr, t);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(other_system, other_ours);
  EXPECT_NE(GetCurrentThreadId(), other_ours);
}

TEST(SystemCallsWindows, ProcessorCountIsTheSystems) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(static_cast<long>(info.dwNumberOfProcessors), SystemProcessorCount());
  EXPECT_EQ(info.dwNumberOfProcessors, CpuInfo::DetectNumberOfCores());
}

TEST(SystemCallsWindows, LocalTimeAndDateText) {
  // 2001-09-09 01:46:40 UTC, whatever the zone: the fields agree with the
  // C run time's own conversion and the text with its format.
  const time_t t = 1000000000;
  struct tm local;
  ASSERT_TRUE(SystemLocalTime(t, &local));
  // The C run time owns this result and may overwrite it in a later conversion. The conversions up
  // to the last use of it are of the same t, so its fields stay the same.
  struct tm* reference = std::localtime(&t);
  ASSERT_NE(nullptr, reference);
  EXPECT_EQ(reference->tm_year, local.tm_year);
  EXPECT_EQ(reference->tm_hour, local.tm_hour);
  EXPECT_EQ(reference->tm_min, local.tm_min);
  char text[32];
  ASSERT_TRUE(SystemDateText(t, text, sizeof(text)));
  EXPECT_STREQ(std::asctime(reference), text);
  // The text has 24 characters, then the newline at index 24 and the terminator at 25. It needs 26
  // bytes, so a buffer of 25 is one short.
  EXPECT_EQ('\n', text[24]);
  EXPECT_FALSE(SystemDateText(t, text, 25));  // too small for the text
  EXPECT_FALSE(SystemLocalTime(-1, &local));  // before 1970: not converted
}

// The worker writes these fields while the test reads them, hence the atomics. The struct owns the
// event and must outlive the thread that sets it.
struct counted_run {
  std::atomic<int> runs{0};
  std::atomic<int> exits{0};
  std::atomic<uint32_t> id{0};
  EventWrapper* ran = EventWrapper::Create();
  ~counted_run() { delete ran; }
};

TEST(SystemCallsWindows, ThreadsRunTheirLoopUntilStoppedAndExitOnce) {
  counted_run state;
  ThreadWrapper* thread = ThreadWrapper::CreateThreadEx(
      [](ThreadObj obj) {
        auto* s = static_cast<counted_run*>(obj);
        s->id = ThreadWrapper::GetThreadId();
        // Equality lets just one run signal the event, although the loop goes on until Stop.
        if (++s->runs == 3) s->ran->Set();
        Sleep(1);
        return true;
      },
      [](ThreadObj obj) { ++static_cast<counted_run*>(obj)->exits; }, &state, kHighPriority,
      "kovra-test-thread");
  ASSERT_NE(nullptr, thread);
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  // Waiting for the third run before stopping is what makes the check for at least 3 runs certain;
  // Stop could otherwise come before the loop got that far.
  EXPECT_EQ(kEventSignaled, state.ran->Wait(10000));
  EXPECT_TRUE(thread->Stop());
  EXPECT_GE(state.runs.load(), 3);
  // Read without a further wait, so the exit function must have finished by the time Stop returns.
  EXPECT_EQ(1, state.exits.load());
  EXPECT_NE(0u, state.id.load());
  EXPECT_NE(GetCurrentThreadId(), state.id.load());
  delete thread;
}

TEST(SystemCallsWindows, EventsTimeOutOnTheClock) {
  EventWrapper* event = EventWrapper::Create();
  ASSERT_NE(nullptr, event);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(kEventTimeout, event->Wait(100));
  const ULONGLONG waited = GetTickCount64() - start;
  // The tick count moves in steps of several milliseconds, so a full wait of 100 ms can measure a
  // little less. The upper bound is wide for the sake of a loaded machine.
  EXPECT_GE(waited, 90u);
  EXPECT_LT(waited, 5000u);
  // Set while nobody waits: the event must keep the signal, so that a wait of 0 ms finds it.
  event->Set();
  EXPECT_EQ(kEventSignaled, event->Wait(0));
  delete event;
}

}  // namespace
}  // namespace KovraRTC
