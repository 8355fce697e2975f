// Integer points, sizes and rectangles of desktop pictures. Rectangles are
// half open: right and bottom lie outside.
#pragma once

#include <cstdint>

namespace KovraRTC {

// Small value types for positions, sizes and rectangles, which the frames and the desktop layout
// pass around by copy. Rectangles are stored as four edges, from which width, height and emptiness
// are worked out on demand. Nothing is validated on construction, so inverted edges or negative
// sizes are possible and count as empty.
class DesktopVector {
 public:
  DesktopVector() : x_(0), y_(0) {}
  DesktopVector(int32_t x, int32_t y) : x_(x), y_(y) {}
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  void set(int32_t x, int32_t y) {
    x_ = x;
    y_ = y;
  }
  bool equals(const DesktopVector& o) const { return x_ == o.x_ && y_ == o.y_; }

 private:
  int32_t x_;
  int32_t y_;
};

class DesktopSize {
 public:
  DesktopSize() : width_(0), height_(0) {}
  DesktopSize(int32_t width, int32_t height) : width_(width), height_(height) {}
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  void set(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }
  // One dimension at or below zero is enough, so 640 x 0 is empty.
  bool is_empty() const { return width_ <= 0 || height_ <= 0; }
  bool equals(const DesktopSize& o) const { return width_ == o.width_ && height_ == o.height_; }

 private:
  int32_t width_;
  int32_t height_;
};

class DesktopRect {
 public:
  static DesktopRect MakeSize(const DesktopSize& size) {
    return DesktopRect(0, 0, size.width(), size.height());
  }
  static DesktopRect MakeWH(int32_t width, int32_t height) {
    return DesktopRect(0, 0, width, height);
  }
  // Stores edges, not the size: (10, 20, 30, 40) becomes right 40 and bottom 60. The sums must fit
  // in int32_t.
  static DesktopRect MakeXYWH(int32_t x, int32_t y, int32_t width, int32_t height) {
    return DesktopRect(x, y, x + width, y + height);
  }
  static DesktopRect MakeLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return DesktopRect(left, top, right, bottom);
  }

  DesktopRect() : left_(0), top_(0), right_(0), bottom_(0) {}

  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t right() const { return right_; }
  int32_t bottom() const { return bottom_; }
  // No + 1 is needed, as right is exclusive: edges 10 and 40 give 30. Inverted edges give a
  // negative width.
  int32_t width() const { return right_ - left_; }
  int32_t height() const { return bottom_ - top_; }
  DesktopSize size() const { return DesktopSize(width(), height()); }
  bool is_empty() const { return left_ >= right_ || top_ >= bottom_; }
  bool equals(const DesktopRect& o) const {
    return left_ == o.left_ && top_ == o.top_ && right_ == o.right_ && bottom_ == o.bottom_;
  }
  // Compares edges only. Equal rectangles contain each other, and an empty one gets no special
  // treatment: one at (0, 0) is not inside 10 to 20.
  bool Contains(const DesktopRect& rect) const {
    return rect.left_ >= left_ && rect.right_ <= right_ && rect.top_ >= top_ &&
           rect.bottom_ <= bottom_;
  }

  // Becomes the common part; all four are 0 when nothing is common.
  void IntersectWith(const DesktopRect& rect);
  // The smallest rectangle holding both (an empty one adds nothing).
  void UnionWith(const DesktopRect& rect);
  // Moves opposite edges by the same amount, so the size stays the same.
  void Translate(int32_t dx, int32_t dy);

 private:
  DesktopRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}

  int32_t left_;
  int32_t top_;
  int32_t right_;
  int32_t bottom_;
};

}  // namespace KovraRTC
