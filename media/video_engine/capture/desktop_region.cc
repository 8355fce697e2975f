#include "media/video_engine/capture/desktop_region.h"

#include <algorithm>
#include <utility>

namespace KovraRTC {

DesktopRegion::DesktopRegion() {}

DesktopRegion::DesktopRegion(const DesktopRect& rect) { AddRect(rect); }

DesktopRegion::DesktopRegion(const DesktopRegion& other) { *this = other; }

DesktopRegion::~DesktopRegion() { Clear(); }

DesktopRegion& DesktopRegion::operator=(const DesktopRegion& other) {
  if (this == &other) return *this;
  Clear();
  for (const auto& entry : other.rows_) {
    rows_.insert(rows_.end(), Rows::value_type(entry.first, new Row(*entry.second)));
  }
  return *this;
}

bool DesktopRegion::Equals(const DesktopRegion& region) const {
  if (rows_.size() != region.rows_.size()) return false;
  auto it2 = region.rows_.begin();
  for (auto it1 = rows_.begin(); it1 != rows_.end(); ++it1, ++it2) {
    if (it1->first != it2->first || it1->second->top != it2->second->top ||
        !RowSpansEqual(it1->second->spans, it2->second->spans)) {
      return false;
    }
  }
  return true;
}

void DesktopRegion::Clear() {
  for (auto& entry : rows_) delete entry.second;
  rows_.clear();
}

void DesktopRegion::SetRect(const DesktopRect& rect) {
  Clear();
  AddRect(rect);
}

void DesktopRegion::AddRect(const DesktopRect& rect) {
  if (rect.is_empty()) return;

  int32_t top = rect.top();
  // The first band that ends below the rectangle's top.
  Rows::iterator row = rows_.upper_bound(top);
  while (top < rect.bottom()) {
    if (row == rows_.end() || top < row->second->top) {
      // A gap above the next band (or below the last one): a new band fills
      // the part of the gap the rectangle covers.
      int32_t bottom = rect.bottom();
      if (row != rows_.end() && row->second->top < bottom) bottom = row->second->top;
      row = rows_.insert(row, Rows::value_type(bottom, new Row(top, bottom)));
    } else if (top > row->second->top) {
      // The rectangle starts inside the band: split it at its top.
      Row* upper = new Row(row->second->top, top);
      upper->spans = row->second->spans;
      rows_.insert(row, Rows::value_type(top, upper));
      row->second->top = top;
    }

    if (rect.bottom() < row->second->bottom) {
      // The rectangle ends inside the band: split it at its bottom and go on
      // with the upper part.
      Row* upper = new Row(top, rect.bottom());
      upper->spans = row->second->spans;
      row->second->top = rect.bottom();
      row = rows_.insert(row, Rows::value_type(rect.bottom(), upper));
    }

    AddSpanToRow(row->second, rect.left(), rect.right());
    top = row->second->bottom;
    MergeWithPrecedingRow(row);
    ++row;
  }

  if (row != rows_.end()) MergeWithPrecedingRow(row);
}

void DesktopRegion::AddRegion(const DesktopRegion& region) {
  if (&region == this) return;
  for (Iterator it(region); !it.IsAtEnd(); it.Advance()) AddRect(it.rect());
}

void DesktopRegion::Intersect(const DesktopRegion& region1, const DesktopRegion& region2) {
  Clear();
  if (region1.is_empty() || region2.is_empty()) return;

  Rows::const_iterator it1 = region1.rows_.begin();
  Rows::const_iterator end1 = region1.rows_.end();
  Rows::const_iterator it2 = region2.rows_.begin();
  Rows::const_iterator end2 = region2.rows_.end();
  while (it1 != end1 && it2 != end2) {
    // The first of the two starts no lower than the second.
    if (it2->second->top < it1->second->top) {
      std::swap(it1, it2);
      std::swap(end1, end2);
    }
    if (it1->second->bottom <= it2->second->top) {
      ++it1;
      continue;
    }

    const int32_t top = it2->second->top;
    const int32_t bottom = std::min(it1->second->bottom, it2->second->bottom);
    Rows::iterator new_row = rows_.insert(rows_.end(), Rows::value_type(bottom, new Row(top, bottom)));
    IntersectRows(it1->second->spans, it2->second->spans, &new_row->second->spans);
    if (new_row->second->spans.empty()) {
      delete new_row->second;
      rows_.erase(new_row);
    } else {
      MergeWithPrecedingRow(new_row);
    }

    if (it1->second->bottom == bottom) ++it1;
    if (it2->second->bottom == bottom) ++it2;
  }
}

void DesktopRegion::IntersectWith(const DesktopRegion& region) {
  DesktopRegion old_region;
  Swap(&old_region);
  Intersect(old_region, region);
}

void DesktopRegion::IntersectWith(const DesktopRect& rect) {
  DesktopRegion region;
  region.AddRect(rect);
  IntersectWith(region);
}

void DesktopRegion::Translate(int32_t dx, int32_t dy) {
  Rows new_rows;
  for (auto& entry : rows_) {
    Row* row = entry.second;
    row->top += dy;
    row->bottom += dy;
    if (dx != 0) {
      for (RowSpan& span : row->spans) {
        span.left += dx;
        span.right += dx;
      }
    }
    if (dy != 0) new_rows.insert(new_rows.end(), Rows::value_type(row->bottom, row));
  }
  if (dy != 0) new_rows.swap(rows_);
}

void DesktopRegion::Swap(DesktopRegion* region) { rows_.swap(region->rows_); }

bool DesktopRegion::CheckInvariants() const {
  const Row* previous = nullptr;
  for (const auto& entry : rows_) {
    const Row* row = entry.second;
    if (entry.first != row->bottom || row->top >= row->bottom || row->spans.empty()) return false;
    if (previous != nullptr) {
      if (previous->bottom > row->top) return false;
      if (previous->bottom == row->top && RowSpansEqual(previous->spans, row->spans)) return false;
    }
    for (size_t i = 0; i < row->spans.size(); ++i) {
      if (row->spans[i].left >= row->spans[i].right) return false;
      if (i > 0 && row->spans[i - 1].right >= row->spans[i].left) return false;
    }
    previous = row;
  }
  return true;
}

bool DesktopRegion::RowSpansEqual(const RowSpanSet& a, const RowSpanSet& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool DesktopRegion::IsSpanInRow(const Row& row, const RowSpan& span) {
  // Spans are sorted by left: the first one not left of span.left.
  auto it = std::lower_bound(row.spans.begin(), row.spans.end(), span.left,
                             [](const RowSpan& s, int32_t v) { return s.left < v; });
  return it != row.spans.end() && *it == span;
}

void DesktopRegion::AddSpanToRow(Row* row, int32_t left, int32_t right) {
  RowSpanSet& spans = row->spans;
  // Spans added from left to right append in constant time.
  if (spans.empty() || left > spans.back().right) {
    spans.push_back(RowSpan(left, right));
    return;
  }

  // The first span that reaches the new left, and the first that starts past
  // the new right.
  auto start = std::lower_bound(spans.begin(), spans.end(), left,
                                [](const RowSpan& s, int32_t v) { return s.right < v; });
  auto end = std::upper_bound(spans.begin(), spans.end(), right,
                              [](int32_t v, const RowSpan& s) { return v < s.left; });
  if (end == spans.begin()) {
    spans.insert(spans.begin(), RowSpan(left, right));
    return;
  }
  --end;
  if (end < start) {
    spans.insert(start, RowSpan(left, right));
    return;
  }

  // start..end all overlap or touch the new span: one span replaces them.
  start->left = std::min(left, start->left);
  start->right = std::max(right, end->right);
  spans.erase(start + 1, end + 1);
}

void DesktopRegion::IntersectRows(const RowSpanSet& set1, const RowSpanSet& set2,
                                  RowSpanSet* output) {
  RowSpanSet::const_iterator it1 = set1.begin();
  RowSpanSet::const_iterator end1 = set1.end();
  RowSpanSet::const_iterator it2 = set2.begin();
  RowSpanSet::const_iterator end2 = set2.end();
  while (it1 != end1 && it2 != end2) {
    if (it2->left < it1->left) {
      std::swap(it1, it2);
      std::swap(end1, end2);
    }
    if (it1->right <= it2->left) {
      ++it1;
      continue;
    }
    const int32_t right = std::min(it1->right, it2->right);
    output->push_back(RowSpan(it2->left, right));
    if (it1->right == right) ++it1;
    if (it2->right == right) ++it2;
  }
}

void DesktopRegion::MergeWithPrecedingRow(Rows::iterator row) {
  if (row == rows_.begin()) return;
  Rows::iterator previous = row;
  --previous;
  if (previous->second->bottom == row->second->top &&
      RowSpansEqual(previous->second->spans, row->second->spans)) {
    row->second->top = previous->second->top;
    delete previous->second;
    rows_.erase(previous);
  }
}

DesktopRegion::Iterator::Iterator(const DesktopRegion& region)
    : region_(region), row_(region.rows_.begin()), previous_row_(region.rows_.end()) {
  if (!IsAtEnd()) {
    row_span_ = row_->second->spans.begin();
    UpdateCurrentRect();
  }
}

bool DesktopRegion::Iterator::IsAtEnd() const { return row_ == region_.rows_.end(); }

void DesktopRegion::Iterator::Advance() {
  while (true) {
    ++row_span_;
    if (row_span_ == row_->second->spans.end()) {
      previous_row_ = row_;
      ++row_;
      if (row_ != region_.rows_.end()) row_span_ = row_->second->spans.begin();
    }
    if (IsAtEnd()) return;
    // A span the band above also holds was reported with that band.
    if (previous_row_ != region_.rows_.end() &&
        previous_row_->second->bottom == row_->second->top &&
        IsSpanInRow(*previous_row_->second, *row_span_)) {
      continue;
    }
    break;
  }
  UpdateCurrentRect();
}

bool DesktopRegion::Iterator::UpdateCurrentRect() {
  int32_t bottom;
  Rows::const_iterator bottom_row = row_;
  while (true) {
    bottom = bottom_row->second->bottom;
    ++bottom_row;
    if (bottom_row == region_.rows_.end() || bottom_row->second->top != bottom ||
        !IsSpanInRow(*bottom_row->second, *row_span_)) {
      break;
    }
  }
  rect_ = DesktopRect::MakeLTRB(row_span_->left, row_->second->top, row_span_->right, bottom);
  return true;
}

}  // namespace KovraRTC
