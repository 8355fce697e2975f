#include "media/base/system/aligned_malloc.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "gtest/gtest.h"

namespace KovraRTC {
namespace {

TEST(AlignedMallocTest, ReturnsAlignedUsableMemoryOrNull) {
  struct Case {
    size_t size;
    size_t alignment;
    bool valid;
  };
  const Case cases[] = {
      {100, 64, true},  {100, 48, false}, {1, 1, true},    {1, 2, true},
      {4096, 4096, true}, {7, 8, true},   {100, 0, false}, {0, 32, false},
      {100, 3, false},  {33, 32, true},   {1000, 16, true},
  };
  for (const Case& c : cases) {
    void* p = AlignedMalloc(c.size, c.alignment);
    if (!c.valid) {
      EXPECT_EQ(nullptr, p) << c.size << " " << c.alignment;
      continue;
    }
    ASSERT_NE(nullptr, p) << c.size << " " << c.alignment;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % c.alignment);
    // The whole block is usable (the address checker would flag overruns).
    memset(p, 0xA5, c.size);
    AlignedFree(p);
  }
}

TEST(AlignedMallocTest, ExhaustedHeapGivesNull) {
  EXPECT_EQ(nullptr, AlignedMalloc(SIZE_MAX - 8, 64));
  EXPECT_EQ(nullptr, AlignedMalloc(SIZE_MAX, 1));
}

TEST(AlignedMallocTest, FreeOfNullIsAllowed) { AlignedFree(nullptr); }

TEST(AlignedMallocTest, ScopedHelperReleasesThroughAlignedFree) {
  std::unique_ptr<float, AlignedFreeDeleter> p(
      AlignedMalloc<float>(16 * sizeof(float), 32));
  ASSERT_TRUE(p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p.get()) % 32);
}

TEST(AlignedMallocTest, RightAlignAndValidAlignment) {
  EXPECT_EQ(64u, GetRightAlign(static_cast<uintptr_t>(33), 32));
  EXPECT_EQ(32u, GetRightAlign(static_cast<uintptr_t>(32), 32));
  EXPECT_EQ(0u, GetRightAlign(static_cast<uintptr_t>(0), 16));
  EXPECT_EQ(8u, GetRightAlign(static_cast<uintptr_t>(5), 8));

  EXPECT_TRUE(ValidAlignment(1));
  EXPECT_TRUE(ValidAlignment(64));
  EXPECT_FALSE(ValidAlignment(0));
  EXPECT_FALSE(ValidAlignment(48));

  char buffer[64];
  void* aligned = GetRightAlign(buffer + 1, 16);
  ASSERT_NE(nullptr, aligned);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(aligned) % 16);
  EXPECT_GE(static_cast<char*>(aligned), buffer + 1);
  EXPECT_LT(static_cast<char*>(aligned), buffer + 1 + 16);
  EXPECT_EQ(nullptr, GetRightAlign(static_cast<const void*>(nullptr), 16));
  EXPECT_EQ(nullptr, GetRightAlign(buffer, 12));
}

}  // namespace
}  // namespace KovraRTC
