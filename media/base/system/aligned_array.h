// Two-dimensional array with every row aligned for vector code.
#pragma once

#include <cstddef>

#include "media/base/system/aligned_malloc.h"
#include "media/base/system/checks.h"

namespace KovraRTC {

// Holds a table of row pointers plus one separate block per row, so rows are not contiguous.
// Elements are raw memory: no constructor or destructor of T runs.
template <typename T>
class AlignedArray {
 public:
  AlignedArray(size_t rows, size_t cols, size_t alignment)
      : rows_(rows), cols_(cols) {
    CHECK(alignment > 0u);
    head_row_ = static_cast<T**>(AlignedMalloc(rows_ * sizeof(*head_row_),
                                               sizeof(*head_row_)));
    // AlignedMalloc returns null for a zero size, so null counts as failure only when rows were
    // requested.
    CHECK(head_row_ != nullptr || rows_ == 0);
    for (size_t i = 0; i < rows_; ++i) {
      head_row_[i] = static_cast<T*>(
          AlignedMalloc(cols_ * sizeof(**head_row_), alignment));
      CHECK(head_row_[i] != nullptr || cols_ == 0);
    }
  }
  ~AlignedArray() {
    // Rows go first because their addresses live in the table; rows without columns are null,
    // which AlignedFree accepts.
    for (size_t i = 0; i < rows_; ++i) AlignedFree(head_row_[i]);
    AlignedFree(head_row_);
  }
  // A copy would share the row pointers and free them twice.
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;

  T* const* Array() { return head_row_; }
  const T* const* Array() const { return head_row_; }

  T* Row(size_t row) {
    CHECK(row < rows_);
    return head_row_[row];
  }
  const T* Row(size_t row) const {
    CHECK(row < rows_);
    return head_row_[row];
  }

  T& At(size_t row, size_t col) {
    // Only the column is checked here; Row checks the row.
    CHECK(col < cols_);
    return Row(row)[col];
  }
  const T& At(size_t row, size_t col) const {
    CHECK(col < cols_);
    return Row(row)[col];
  }

  size_t rows() const { return rows_; }
  size_t cols() const { return cols_; }

 private:
  size_t rows_;
  size_t cols_;
  T** head_row_;
};

}  // namespace KovraRTC
