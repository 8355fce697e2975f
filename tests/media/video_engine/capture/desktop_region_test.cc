// Desktop regions against pixman's regions: the same pixel sets after
// random sequences of additions, intersections and translations, with the
// band invariants holding after every step.
#include "media/video_engine/capture/desktop_region.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "media/video_engine/capture/desktop_frame.h"

namespace KovraRTC {
namespace {

// Keeps the iterator's own order, which the table test further down compares index by index.
std::vector<DesktopRect> Rects(const DesktopRegion& region) {
  std::vector<DesktopRect> rects;
  for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) rects.push_back(it.rect());
  return rects;
}

// Ties pixman's init and fini to a scope, so an early return from a failed check still frees the
// boxes. Pass it by pointer: a member-wise copy would share pixman's allocation, and both
// destructors would free it.
struct PixmanRegion {
  PixmanRegion() { pixman_region32_init(&r); }
  ~PixmanRegion() { pixman_region32_fini(&r); }
  pixman_region32_t r;
};

// Our rectangles unioned into a pixman region.
void ToPixman(const DesktopRegion& region, PixmanRegion* out) {
  // Whatever the target held before is dropped, so the result depends on the given region alone.
  pixman_region32_clear(&out->r);
  for (const DesktopRect& rect : Rects(region)) {
    // A union swallows overlaps: two of our rectangles covering the same pixel leave no mark here.
    // That is why SamePixels also compares areas.
    pixman_region32_union_rect(&out->r, &out->r, rect.left(), rect.top(), rect.width(),
                               rect.height());
  }
}

::testing::AssertionResult SamePixels(const DesktopRegion& ours, PixmanRegion* theirs) {
  // Checked first, so that a broken band structure is reported as such and not as a puzzling
  // difference in pixels.
  if (!ours.CheckInvariants()) return ::testing::AssertionFailure() << "band invariants broken";
  PixmanRegion converted;
  ToPixman(ours, &converted);
  // Empty pixman regions may keep different extents.
  const bool both_empty =
      !pixman_region32_not_empty(&converted.r) && !pixman_region32_not_empty(&theirs->r);
  // Pixman keeps its regions in one canonical banded form, so comparing box lists amounts to
  // comparing pixel sets, however our side cut its rectangles.
  if (!both_empty && !pixman_region32_equal(&converted.r, &theirs->r)) {
    auto f = ::testing::AssertionFailure() << "pixel sets differ; ours:";
    for (const DesktopRect& rect : Rects(ours))
      f << " (" << rect.left() << "," << rect.top() << "," << rect.right() << "," << rect.bottom() << ")";
    f << " pixman:";
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(&theirs->r, &n);
    for (int i = 0; i < n; ++i) f << " (" << b[i].x1 << "," << b[i].y1 << "," << b[i].x2 << "," << b[i].y2 << ")";
    return f;
  }
  // Every reported rectangle is a distinct part: their areas add up.
  int64_t area = 0, pixman_area = 0;
  // Example: 0..10 and 5..15 on the same ten rows sum to 100 + 100 = 200, while their union has
  // 150 pixels. The sets would match above, and the sum gives the overlap away.
  for (const DesktopRect& rect : Rects(ours)) area += int64_t{rect.width()} * rect.height();
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&theirs->r, &n);
  for (int i = 0; i < n; ++i) {
    pixman_area += int64_t{boxes[i].x2 - boxes[i].x1} * (boxes[i].y2 - boxes[i].y1);
  }
  if (area != pixman_area) return ::testing::AssertionFailure() << "rectangles overlap";
  return ::testing::AssertionSuccess();
}

TEST(DesktopRegionTest, RandomSequencesMatchPixman) {
  // The fixed seed makes a failing sequence number reproducible with the same build.
  std::mt19937 rng(4501);
  // The ranges are small on purpose of collision: rectangles up to 30 wide on an 81 wide field
  // often touch, overlap or share edges. Negative coordinates and zero extents, which make empty
  // rectangles, come up as well.
  std::uniform_int_distribution<int> coord(-20, 60);
  std::uniform_int_distribution<int> extent(0, 30);
  std::uniform_int_distribution<int> op(0, 9);
  auto random_rect = [&] {
    const int x = coord(rng), y = coord(rng);
    return DesktopRect::MakeXYWH(x, y, extent(rng), extent(rng));
  };

  for (int sequence = 0; sequence < 10000; ++sequence) {
    DesktopRegion ours;
    PixmanRegion theirs;
    // Lengths cycle from 1 to 12: sequence 0 has one step, sequence 11 has twelve, sequence 12 has
    // one again. Both regions start empty each time.
    const int steps = 1 + sequence % 12;
    for (int step = 0; step < steps; ++step) {
      // Of the ten equally likely values, 0 to 5 add, 6 and 7 intersect with a region, 8
      // intersects with a rectangle and 9 translates.
      const int which = op(rng);
      if (which < 6) {
        const DesktopRect rect = random_rect();
        ours.AddRect(rect);
        // Pixman is left alone for an empty rectangle, so the check after the step demands that
        // AddRect of one changes nothing.
        if (!rect.is_empty()) {
          pixman_region32_union_rect(&theirs.r, &theirs.r, rect.left(), rect.top(), rect.width(),
                                     rect.height());
        }
      } else if (which < 8) {
        // Intersect with a region of a few rectangles.
        DesktopRegion other;
        PixmanRegion other_pixman;
        // 6 % 3 is 0 and 7 % 3 is 1, so the other region gets one or two rectangles. If all of
        // them are empty, the intersection has to empty ours.
        for (int i = 0; i < 1 + which % 3; ++i) {
          const DesktopRect rect = random_rect();
          other.AddRect(rect);
          if (!rect.is_empty()) {
            pixman_region32_union_rect(&other_pixman.r, &other_pixman.r, rect.left(), rect.top(),
                                       rect.width(), rect.height());
          }
        }
        ours.IntersectWith(other);
        pixman_region32_intersect(&theirs.r, &theirs.r, &other_pixman.r);
      } else if (which == 8) {
        const DesktopRect rect = random_rect();
        ours.IntersectWith(rect);
        // Unlike an addition, an intersection with an empty rectangle has an effect: nothing may
        // be left.
        if (rect.is_empty()) {
          pixman_region32_clear(&theirs.r);
        } else {
          pixman_region32_intersect_rect(&theirs.r, &theirs.r, rect.left(), rect.top(),
                                         rect.width(), rect.height());
        }
      } else {
        // Integer division gives offsets from -5 to 15, so regions also move across zero.
        const int dx = coord(rng) / 4, dy = coord(rng) / 4;
        ours.Translate(dx, dy);
        pixman_region32_translate(&theirs.r, dx, dy);
      }
      // Comparing after each step stops the test at the operation that first went wrong, with the
      // numbers to find it again.
      ASSERT_TRUE(SamePixels(ours, &theirs)) << "sequence " << sequence << " step " << step;
    }
  }
}

// The bands are the stored rows, the iterated list is what a reader of the region gets. The two
// differ where one column runs through several bands.
struct RegionCase {
  const char* name;
  std::vector<DesktopRect> added;
  std::vector<std::pair<int, int>> bands;  // top, bottom
  std::vector<DesktopRect> iterated;
};

TEST(DesktopRegionTest, AddedRectanglesGiveTheirBandsAndRectangles) {
  // In "overlapping" the edges at 5 and 10 cut the rows into three bands with spans 0..10, 0..15
  // and 5..15. In the last case the edge at 4 makes two bands, yet the column 0..5 lies in both
  // and is reported once, with its full height of 10.
  const std::vector<RegionCase> cases = {
      {"side by side", {DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(10, 0, 20, 10)},
       {{0, 10}}, {DesktopRect::MakeLTRB(0, 0, 20, 10)}},
      {"stacked", {DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(0, 10, 10, 20)},
       {{0, 20}}, {DesktopRect::MakeLTRB(0, 0, 10, 20)}},
      {"overlapping", {DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(5, 5, 15, 15)},
       {{0, 5}, {5, 10}, {10, 15}},
       {DesktopRect::MakeLTRB(0, 0, 10, 5), DesktopRect::MakeLTRB(0, 5, 15, 10),
        DesktopRect::MakeLTRB(5, 10, 15, 15)}},
      {"empty added", {DesktopRect::MakeLTRB(0, 0, 10, 10), DesktopRect::MakeLTRB(3, 3, 3, 9)},
       {{0, 10}}, {DesktopRect::MakeLTRB(0, 0, 10, 10)}},
      {"two columns reported tall",
       {DesktopRect::MakeLTRB(0, 0, 5, 10), DesktopRect::MakeLTRB(8, 0, 12, 4),
        DesktopRect::MakeLTRB(20, 4, 30, 10)},
       {{0, 4}, {4, 10}},
       {DesktopRect::MakeLTRB(0, 0, 5, 10), DesktopRect::MakeLTRB(8, 0, 12, 4),
        DesktopRect::MakeLTRB(20, 4, 30, 10)}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopRegion region;
    for (const DesktopRect& rect : c.added) region.AddRect(rect);
    EXPECT_TRUE(region.CheckInvariants());
    std::vector<std::pair<int, int>> bands;
    for (const auto& entry : region.rows()) bands.emplace_back(entry.second->top, entry.second->bottom);
    EXPECT_EQ(c.bands, bands);
    const std::vector<DesktopRect> rects = Rects(region);
    // Must stop the test on a mismatch, as the loop below indexes both lists by one counter.
    ASSERT_EQ(c.iterated.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) EXPECT_TRUE(rects[i].equals(c.iterated[i])) << i;
  }
}

TEST(DesktopRegionTest, IntersectionAndTranslation) {
  DesktopRegion region(DesktopRect::MakeLTRB(0, 0, 10, 10));
  region.IntersectWith(DesktopRect::MakeLTRB(20, 20, 30, 30));
  EXPECT_TRUE(region.is_empty());

  region.SetRect(DesktopRect::MakeLTRB(0, 0, 10, 10));
  region.IntersectWith(DesktopRect());
  EXPECT_TRUE(region.is_empty());

  region.AddRect(DesktopRect::MakeLTRB(0, 0, 10, 10));
  region.AddRect(DesktopRect::MakeLTRB(5, 5, 15, 15));
  // Has to be an independent copy: if the translation below also moved it, the expected rectangles
  // would be shifted twice.
  const DesktopRegion before = region;
  region.Translate(0, 0);
  EXPECT_TRUE(region.Equals(before));

  region.Translate(-5, 3);
  std::vector<DesktopRect> moved = Rects(region);
  std::vector<DesktopRect> original = Rects(before);
  ASSERT_EQ(original.size(), moved.size());
  for (size_t i = 0; i < moved.size(); ++i) {
    DesktopRect expected = original[i];
    expected.Translate(-5, 3);
    EXPECT_TRUE(moved[i].equals(expected));
  }

  DesktopRect a = DesktopRect::MakeLTRB(0, 0, 10, 10);
  a.IntersectWith(DesktopRect::MakeLTRB(20, 20, 30, 30));
  // The larger left edge is 20 and the smaller right edge 10, which would be an inverted
  // rectangle. The result is expected to collapse to all zeros instead.
  EXPECT_TRUE(a.equals(DesktopRect::MakeLTRB(0, 0, 0, 0)));

  DesktopRegion other;
  region.Swap(&other);
  EXPECT_TRUE(region.is_empty());
  EXPECT_FALSE(other.is_empty());
}

TEST(DesktopFrameTest, SharedPixelsLiveUntilTheLastShare) {
  SharedDesktopFrame* first = SharedDesktopFrame::Wrap(new BasicDesktopFrame(DesktopSize(8, 4)));
  ASSERT_NE(nullptr, first);
  // 8 pixels of 4 bytes each, without padding, which the 32 * 4 below counts on.
  EXPECT_EQ(32, first->stride());
  memset(first->data(), 0x5a, 32 * 4);
  first->set_dpi(DesktopVector(96, 96));
  first->set_capture_time_ms(7);
  first->mutable_updated_region()->AddRect(DesktopRect::MakeWH(3, 3));

  // Taken after the fields are set, since the share is expected to carry the values the frame has
  // at this moment.
  SharedDesktopFrame* share = first->Share();
  EXPECT_EQ(first->data(), share->data());
  EXPECT_TRUE(share->IsShared());
  EXPECT_EQ(96, share->dpi().x());
  EXPECT_EQ(7, share->capture_time_ms());
  EXPECT_TRUE(share->updated_region().Equals(first->updated_region()));

  // One of two holders goes, so the remaining one no longer counts as shared, while the pixels
  // must stay.
  delete first;
  EXPECT_FALSE(share->IsShared());
  // Still the same, valid pixels (AddressSanitizer builds catch a stale read).
  for (int i = 0; i < 32 * 4; ++i) ASSERT_EQ(0x5a, share->data()[i]);
  delete share;
  EXPECT_EQ(nullptr, SharedDesktopFrame::Wrap(nullptr));
}

}  // namespace
}  // namespace KovraRTC
