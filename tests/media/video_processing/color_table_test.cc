// The colour enhancement table's published properties.
#include <cstdlib>

#include <gtest/gtest.h>

#include "media/video_processing/color_table.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace {

// Own values that the table never changes, whatever the other component is: both ends of the range
// and 127.
bool RowUnchanged(int own) { return own <= 57 || own == 127 || own >= 197; }
// Values of the other component for which no own value changes. Both rules work one way: an entry
// outside them may still be unchanged.
bool ColumnUnchanged(int other) { return other <= 66 || other >= 188; }

TEST(ColorTableTest, MeetsItsProperties) {
  int unchanged = 0, toward = 0;
  for (int own = 0; own < 256; ++own) {
    for (int other = 0; other < 256; ++other) {
      const int v = colorTable[own][other];
      if (v == own) {
        ++unchanged;
        continue;
      }
      EXPECT_FALSE(RowUnchanged(own)) << own << "," << other;
      EXPECT_FALSE(ColumnUnchanged(other)) << own << "," << other;
      EXPECT_LE(std::abs(v - own), 8) << own << "," << other;
      // Changes normally push a value away from the neutral 128, as 100 to 92 and 156 to 164; the
      // few that move closer are counted so that their number stays fixed.
      if (std::abs(v - 128) < std::abs(own - 128)) ++toward;
    }
  }
  EXPECT_EQ(52460, unchanged);
  EXPECT_EQ(156, toward);
  EXPECT_EQ(92, colorTable[100][128]);
  EXPECT_EQ(164, colorTable[156][128]);
  EXPECT_EQ(95, colorTable[100][100]);
  EXPECT_EQ(62, colorTable[64][128]);
  EXPECT_EQ(127, colorTable[128][128]);
}

// Runs the generators in a temporary copy, so the source tree is never overwritten, then compares
// byte by byte. The exit code is saved before the clean-up, which would otherwise replace it.
TEST(ColorTableTest, GeneratorReproducesTheCommittedTable) {
  const std::string dir = std::string(KOVRA_SOURCE_DIR);
  const std::string cmd = "cd " + dir + " && tmp=$(mktemp -d) && cp -r tools media \"$tmp\"/ 2>/dev/null; " +
                          KOVRA_PYTHON + " \"$tmp\"/tools/video_tables/gen_color_table.py && " +
                          KOVRA_PYTHON + " \"$tmp\"/tools/video_tables/gen_glyphs.py && " +
                          "cmp media/video_processing/color_table.cc \"$tmp\"/media/video_processing/color_table.cc && " +
                          "cmp media/video_processing/glyph_tables.cc \"$tmp\"/media/video_processing/glyph_tables.cc; "
                          "rc=$?; rm -rf \"$tmp\"; exit $rc";
  EXPECT_EQ(0, std::system(cmd.c_str()));
}

}  // namespace
}  // namespace KovraRTC
