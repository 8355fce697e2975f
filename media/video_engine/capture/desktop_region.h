// A set of desktop pixels kept as horizontal bands of sorted spans. After
// every operation: bands are ordered and do not overlap, no band is empty,
// spans of a band neither overlap nor touch, and two vertically touching
// bands never hold the same spans (they are merged into one).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "media/video_engine/capture/desktop_geometry.h"

namespace KovraRTC {

class DesktopRegion {
 public:
  struct RowSpan {
    RowSpan(int32_t left, int32_t right) : left(left), right(right) {}
    bool operator==(const RowSpan& that) const { return left == that.left && right == that.right; }
    int32_t left;
    int32_t right;
  };
  typedef std::vector<RowSpan> RowSpanSet;

  struct Row {
    Row(int32_t top, int32_t bottom) : top(top), bottom(bottom) {}
    int32_t top;
    int32_t bottom;
    RowSpanSet spans;
  };
  // Keyed by each band's bottom.
  typedef std::map<int32_t, Row*> Rows;

  // Walks the region's rectangles; spans repeated in touching bands below
  // are reported once, as one taller rectangle.
  class Iterator {
   public:
    explicit Iterator(const DesktopRegion& target);
    bool IsAtEnd() const;
    void Advance();
    const DesktopRect& rect() const { return rect_; }

   private:
    bool UpdateCurrentRect();

    const DesktopRegion& region_;
    Rows::const_iterator row_;
    Rows::const_iterator previous_row_;
    RowSpanSet::const_iterator row_span_;
    DesktopRect rect_;
  };

  DesktopRegion();
  explicit DesktopRegion(const DesktopRect& rect);
  DesktopRegion(const DesktopRegion& other);
  ~DesktopRegion();
  DesktopRegion& operator=(const DesktopRegion& other);

  bool is_empty() const { return rows_.empty(); }
  bool Equals(const DesktopRegion& region) const;

  void Clear();
  void SetRect(const DesktopRect& rect);
  void AddRect(const DesktopRect& rect);
  void AddRegion(const DesktopRegion& region);
  // This region becomes the intersection of the two (neither may be this).
  void Intersect(const DesktopRegion& region1, const DesktopRegion& region2);
  void IntersectWith(const DesktopRegion& region);
  void IntersectWith(const DesktopRect& rect);
  void Translate(int32_t dx, int32_t dy);
  void Swap(DesktopRegion* region);

  // For tests: the bands as they are kept.
  const Rows& rows() const { return rows_; }
  // True when every invariant above holds.
  bool CheckInvariants() const;

 private:
  static bool IsSpanInRow(const Row& row, const RowSpan& rect);
  static bool RowSpansEqual(const RowSpanSet& a, const RowSpanSet& b);
  static void AddSpanToRow(Row* row, int32_t left, int32_t right);
  static void IntersectRows(const RowSpanSet& set1, const RowSpanSet& set2, RowSpanSet* output);
  // Merges the band with the one above it when they touch and match.
  void MergeWithPrecedingRow(Rows::iterator row);

  Rows rows_;
};

}  // namespace KovraRTC
