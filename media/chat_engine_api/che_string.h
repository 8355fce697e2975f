// Text handed out by the media engine: an object the receiver frees through
// its own release, and the holder that does so.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace kovra {
namespace media {
namespace util {

class IString {
 public:
  virtual bool empty() const = 0;
  virtual const char* c_str() const = 0;
  virtual const char* data() const = 0;
  virtual size_t length() const = 0;
  // Destroys the object.
  virtual void release() = 0;

 protected:
  // Ended through release only.
  ~IString() = default;
};

// The media engine's one owned string; release destroys it.
class CheString final : public IString {
 public:
  explicit CheString(std::string text) : text_(std::move(text)) {}
  bool empty() const override { return text_.empty(); }
  const char* c_str() const override { return text_.c_str(); }
  const char* data() const override { return text_.c_str(); }
  size_t length() const override { return text_.size(); }
  void release() override { delete this; }

 private:
  ~CheString() = default;
  std::string text_;
};

// Holds one object and releases it when replaced or destroyed.
template <class T>
class AutoPtr {
 public:
  AutoPtr() = default;
  explicit AutoPtr(T* ptr) : ptr_(ptr) {}
  ~AutoPtr() { reset(); }
  AutoPtr(const AutoPtr&) = delete;
  AutoPtr& operator=(const AutoPtr&) = delete;

  explicit operator bool() const { return ptr_ != nullptr; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }

  // Holds ptr and releases what was held before, unless it is the same.
  void reset(T* ptr = nullptr) {
    if (ptr == ptr_) return;
    T* old = ptr_;
    ptr_ = ptr;
    if (old != nullptr) old->release();
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace util
}  // namespace media
}  // namespace kovra
