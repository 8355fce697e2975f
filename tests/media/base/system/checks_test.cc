#include "media/base/system/checks.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace KovraRTC {
namespace {

TEST(ChecksTest, MakeCheckOpStringForEachOperandPair) {
  std::unique_ptr<std::string> ints(MakeCheckOpString(1, 2, "a == b"));
  EXPECT_EQ("a == b (1 vs. 2)", *ints);
  std::unique_ptr<std::string> sizes(MakeCheckOpString(size_t{3}, size_t{4}, "x < y"));
  EXPECT_EQ("x < y (3 vs. 4)", *sizes);
  std::unique_ptr<std::string> mixed(MakeCheckOpString(size_t{5}, 6u, "s <= u"));
  EXPECT_EQ("s <= u (5 vs. 6)", *mixed);
  std::unique_ptr<std::string> mixed2(MakeCheckOpString(7u, size_t{8}, "u <= s"));
  EXPECT_EQ("u <= s (7 vs. 8)", *mixed2);
  std::unique_ptr<std::string> strings(
      MakeCheckOpString(std::string("left"), std::string("right"), "l == r"));
  EXPECT_EQ("l == r (left vs. right)", *strings);
}

TEST(ChecksTest, PassingChecksDoNothing) {
  int evaluated = 0;
  CHECK(1 + 1 == 2) << ++evaluated;
  CHECK_EQ(3, 3) << ++evaluated;
  CHECK_LT(size_t{1}, size_t{2}) << ++evaluated;
  CHECK_GE(std::string("b"), std::string("a")) << ++evaluated;
  EXPECT_EQ(0, evaluated);
}

TEST(ChecksDeathTest, FailedCheckReportsAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int one = 1;
  EXPECT_DEATH(CHECK_EQ(one, 2) << "extra words",
               "\n\n#\n# Fatal error in .*checks_test\\.cc, line [0-9]+\n"
               "# Check failed: one == 2 \\(1 vs\\. 2\\)\n# extra words\n#\n");
  EXPECT_DEATH(CHECK(one > 5), "# Check failed: one > 5\n");
  EXPECT_DEATH(FATAL() << "stop here", "# Fatal error in .*, line [0-9]+\n# stop here\n#\n");
}

}  // namespace
}  // namespace KovraRTC
