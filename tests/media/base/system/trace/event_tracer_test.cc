/*
 * Runs the process-wide event hooks first with null functions installed, then with fakes that
 * append each event to a vector owned by the test. The fakes are plain functions with no context
 * argument, so they reach that vector through a global pointer, which has to be set before the
 * first event arrives.
 */
#include "media/base/system/trace/event_tracer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace KovraRTC {
namespace {

const unsigned char kEnabled = 1;
const unsigned char kDisabled = 0;

struct Recorded {
  char phase;
  std::string name;
  int num_args;
};
std::vector<Recorded>* g_recorded = nullptr;

const unsigned char* FakeCategoryEnabled(const char* name) {
  // Matches the name by content but returns the address of a constant, so the flag outlives the
  // call and the test can compare pointers.
  return std::string(name) == "on" ? &kEnabled : &kDisabled;
}

void FakeAddTraceEvent(char phase, const unsigned char*, const char* name, unsigned long long,
                       int num_args, const char**, const unsigned char*,
                       const unsigned long long*, unsigned char) {
  g_recorded->push_back({phase, name, num_args});
}

TEST(EventTracerTest, WithoutTracerCategoriesAreOffAndEventsGoNowhere) {
  SetupEventTracer(nullptr, nullptr);
  const unsigned char* enabled = EventTracer::GetCategoryEnabled("any");
  ASSERT_NE(nullptr, enabled);
  EXPECT_EQ(0, *enabled);
  EventTracer::AddTraceEvent('B', enabled, "x", 0, 0, nullptr, nullptr, nullptr, 0);
  trace_event_internal::TraceEndOnScopeClose scope;
  scope.Initialize(enabled, "x");
}

TEST(EventTracerTest, InstalledTracerReceivesEventsAndScopeEnds) {
  std::vector<Recorded> recorded;
  g_recorded = &recorded;
  SetupEventTracer(FakeCategoryEnabled, FakeAddTraceEvent);
  EXPECT_EQ(&kEnabled, EventTracer::GetCategoryEnabled("on"));
  EventTracer::AddTraceEvent('B', &kEnabled, "begin", 1, 0, nullptr, nullptr, nullptr, 0);
  {
    trace_event_internal::TraceEndOnScopeClose scope;
    scope.Initialize(EventTracer::GetCategoryEnabled("on"), "scoped");
  }
  {
    trace_event_internal::TraceEndOnScopeClose scope;
    // "off" gives a zero flag, so this scope's end records nothing and the total stays at 2: the
    // direct 'B' and the 'E' of "scoped".
    scope.Initialize(EventTracer::GetCategoryEnabled("off"), "silent");
  }
  // The hooks go before the pointer, because FakeAddTraceEvent dereferences it without a check.
  SetupEventTracer(nullptr, nullptr);
  g_recorded = nullptr;
  ASSERT_EQ(2u, recorded.size());
  EXPECT_EQ('B', recorded[0].phase);
  EXPECT_EQ("begin", recorded[0].name);
  EXPECT_EQ('E', recorded[1].phase);
  EXPECT_EQ("scoped", recorded[1].name);
  EXPECT_EQ(0, recorded[1].num_args);
}

}  // namespace
}  // namespace KovraRTC
