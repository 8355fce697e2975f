// The committed SILK tables are exactly what their generators make: each
// generator writes into a fresh folder and every file is compared, byte for
// byte, with the committed one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

struct Generator {
  const char* script;
  std::vector<const char*> files;
  std::vector<const char*> tools;  // besides python3 with numpy and scipy
};

// The first line where two files differ, both versions; empty when equal.
std::string SilkTablesFirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0, line = 1, start = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '\n') {
      line++;
      start = i + 1;
    }
    i++;
  }
  if (i == a.size() && i == b.size()) return "";
  auto lineAt = [start](const std::vector<uint8_t>& v) {
    size_t e = start;
    while (e < v.size() && v[e] != '\n') e++;
    return std::string(v.begin() + static_cast<long>(start), v.begin() + static_cast<long>(e));
  };
  return "line " + std::to_string(line) + ": committed \"" + lineAt(a) + "\", made \"" + lineAt(b) + "\"";
}

class SilkTablesTest : public ::testing::TestWithParam<Generator> {};

TEST_P(SilkTablesTest, GeneratorReproducesTheCommittedTables) {
  const Generator& g = GetParam();
  for (const char* tool : g.tools)
    if (!codec_test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  const std::string dir = codec_test::MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const int rc = codec_test::Run("KOVRA_TABLES_OUT_DIR='" + dir + "' " + KOVRA_PYTHON + " " + KOVRA_SOURCE_DIR +
                                 "/tools/codec_tables/silk/" + g.script);
  EXPECT_EQ(rc, 0) << g.script;
  for (const char* f : g.files) {
    const std::vector<uint8_t> made = codec_test::ReadBytes(dir + "/" + f);
    const std::vector<uint8_t> committed =
        codec_test::ReadBytes(std::string(KOVRA_SOURCE_DIR) + "/media/codecs/silk/" + f);
    EXPECT_FALSE(made.empty()) << f;
    EXPECT_EQ(SilkTablesFirstDifference(committed, made), "") << f;
  }
  codec_test::RemoveDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Generators, SilkTablesTest,
    ::testing::Values(Generator{"gen_silk_filter_tables.py", {"silk_filter_tables.h", "silk_filter_tables.cc"}, {}},
                      Generator{"gen_silk_resampler_tables.py",
                                {"silk_resampler_tables.h", "silk_resampler_tables.cc"},
                                {}},
                      Generator{"gen_silk_tables.py", {"silk_tables.h", "silk_tables.cc"}, {"espeak-ng", "sox"}}));

}  // namespace
