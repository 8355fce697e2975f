#include "media/base/data/config.h"

#include <gtest/gtest.h>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/data/scoped_ptr.h"

namespace KovraRTC {
namespace {

// Counts live instances so that tests can see who deletes what.
struct Tracked {
  static int live;
  Tracked() : value(-1) { ++live; }
  explicit Tracked(int v) : value(v) { ++live; }
  ~Tracked() { --live; }
  int value;
};
int Tracked::live = 0;

struct OtherOption {
  int setting = 3;
};

TEST(ConfigTest, GetReturnsTheStoredOptionOrTheDefault) {
  {
    Config config;
    EXPECT_EQ(-1, config.Get<Tracked>().value);
    EXPECT_EQ(3, config.Get<OtherOption>().setting);
    // The default is one process-wide object per type.
    EXPECT_EQ(&config.Get<Tracked>(), &Config().Get<Tracked>());
    const int live_before = Tracked::live;  // The default lives on.

    config.Set<Tracked>(new Tracked(7));
    EXPECT_EQ(7, config.Get<Tracked>().value);
    EXPECT_EQ(3, config.Get<OtherOption>().setting);  // Other types are apart.

    config.Set<Tracked>(new Tracked(8));  // Replaces and deletes the first.
    EXPECT_EQ(8, config.Get<Tracked>().value);
    EXPECT_EQ(live_before + 1, Tracked::live);

    config.Set<Tracked>(nullptr);  // An empty holder reads the default.
    EXPECT_EQ(-1, config.Get<Tracked>().value);
    config.Set<Tracked>(new Tracked(9));
    EXPECT_EQ(live_before + 1, Tracked::live);
  }
  EXPECT_EQ(1, Tracked::live);  // The set deleted its options; the default stays.
}

TEST(ScopedPtrTest, ResetDeletesTheOldObjectUnlessItIsTheSame) {
  const int live_before = Tracked::live;
  {
    scoped_ptr<Tracked> ptr(new Tracked(1));
    EXPECT_TRUE(ptr);
    EXPECT_EQ(1, ptr->value);
    Tracked* same = ptr.get();
    ptr.reset(same);  // Must not delete what it keeps holding.
    EXPECT_EQ(1, (*ptr).value);
    ptr.reset(new Tracked(2));
    EXPECT_EQ(2, ptr->value);
    EXPECT_EQ(live_before + 1, Tracked::live);

    scoped_ptr<Tracked> other;
    EXPECT_FALSE(other);
    other.swap(ptr);
    EXPECT_EQ(2, other->value);
    EXPECT_EQ(nullptr, ptr.get());
    Tracked* released = other.release();
    EXPECT_EQ(nullptr, other.get());
    delete released;
    ptr.reset(new Tracked(3));
  }
  EXPECT_EQ(live_before, Tracked::live);

  scoped_ptr<CriticalSectionWrapper> lock(CriticalSectionWrapper::CreateCriticalSection());
  CriticalSectionScoped hold(lock.get());
}

}  // namespace
}  // namespace KovraRTC
