// Text handed out by the media engine: an object the receiver frees through
// its own release, and the holder that does so.
#pragma once

#include <cstddef>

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
