#include "engine/commons/city_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace kovra {
namespace commons {
namespace {

// Published values of version 1.1; older versions give other values for
// every one of these inputs.
TEST(CityHashTest, PublishedSeededValues) {
  struct Case {
    std::string input;
    uint64_t seed;
    uint64_t expected;
  } cases[] = {
      {"abc", 7, 0x33b97934098c9dd1ULL},
      {"a", 17, 0xccd603aa7331086eULL},
      {"0123456789abcdef0123456789abcdef", 7, 14364541580254235076ULL},
      {"0123456789abcdef0123456789abcdef", 17, 2094837553634937888ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CityHash64WithSeed(c.input.data(), c.input.size(), c.seed))
        << c.input << " seed " << c.seed;
  }
}

TEST(CityHashTest, EmptyInputIsTheThirdConstant) {
  EXPECT_EQ(0x9ae16a3b2f90404fULL, CityHash64("", 0));
}

// Every byte of every branch (0-16, 17-32, 33-64 and the 64-byte chunks of
// longer input, including a last chunk that overlaps the one before) takes
// part: flipping any one byte changes the value, and no two lengths of the
// same data collide.
TEST(CityHashTest, EveryByteOfEveryBranchCounts) {
  std::string data;
  uint32_t state = 12345;
  for (int i = 0; i < 300; ++i) {
    state = state * 1103515245u + 12345u;
    data.push_back(static_cast<char>(state >> 24));
  }
  std::set<uint64_t> seen;
  for (size_t len : {1u, 3u, 4u, 7u, 8u, 16u, 17u, 31u, 32u, 33u, 48u, 64u, 65u, 100u, 128u,
                     129u, 191u, 256u, 300u}) {
    const uint64_t base = CityHash64(data.data(), len);
    EXPECT_TRUE(seen.insert(base).second) << "length " << len;
    for (size_t i = 0; i < len; ++i) {
      std::string changed = data.substr(0, len);
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      EXPECT_NE(base, CityHash64(changed.data(), len)) << "length " << len << " byte " << i;
    }
    // The seed moves the value too.
    EXPECT_NE(CityHash64WithSeed(data.data(), len, 17), CityHash64WithSeed(data.data(), len, 7));
  }
}

}  // namespace
}  // namespace commons
}  // namespace kovra
