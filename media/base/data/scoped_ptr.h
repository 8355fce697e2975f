// Holds one owned object and deletes it when replaced or destroyed.
#pragma once

#include <cstddef>

namespace KovraRTC {

template <typename T>
class scoped_ptr {
 public:
  typedef T element_type;

  explicit scoped_ptr(T* p = nullptr) : ptr_(p) {}
  ~scoped_ptr() { delete ptr_; }

  scoped_ptr(const scoped_ptr&) = delete;
  scoped_ptr& operator=(const scoped_ptr&) = delete;

  // Deletes the held object unless it is the new one.
  void reset(T* p = nullptr) {
    if (p != ptr_) {
      T* old = ptr_;
      ptr_ = p;
      delete old;
    }
  }

  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Hands the object to the caller; the pointer becomes empty.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  void swap(scoped_ptr& other) {
    T* p = ptr_;
    ptr_ = other.ptr_;
    other.ptr_ = p;
  }

 private:
  T* ptr_;
};

}  // namespace KovraRTC
