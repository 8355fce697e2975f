// Owning holder of one interface object that is freed through its own
// `release` (engine strings, interfaces obtained from the engine).
#pragma once

#include <type_traits>
#include <utility>

namespace kovra {
namespace util {

template <class T>
class AutoPtr {
 public:
  using value_type = T;
  using pointer_type = T*;

  AutoPtr() : ptr_(nullptr) {}
  explicit AutoPtr(T* ptr) : ptr_(ptr) {}
  ~AutoPtr() { reset(); }

  AutoPtr(const AutoPtr&) = delete;
  AutoPtr& operator=(const AutoPtr&) = delete;

  AutoPtr(AutoPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  AutoPtr& operator=(AutoPtr&& other) noexcept {
    if (this != &other) {
      T* taken = other.ptr_;
      other.ptr_ = nullptr;
      reset(taken);
    }
    return *this;
  }

  explicit operator bool() const { return ptr_ != nullptr; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* get() const { return ptr_; }

  // Holds `ptr` and releases what was held before, unless it is the same.
  void reset(T* ptr = nullptr) {
    if (ptr == ptr_) return;
    T* old = ptr_;
    ptr_ = ptr;
    if (old != nullptr) release_object(old);
  }

  // Asks the engine for the interface `id`; holds it when the engine
  // answers 0 and keeps what it held otherwise.
  template <class Engine, class Id>
  bool queryInterface(Engine* engine, Id id) {
    if (engine == nullptr) return false;
    void* found = nullptr;
    if (engine->queryInterface(id, &found) != 0 || found == nullptr) return false;
    reset(static_cast<T*>(found));
    return true;
  }

 private:
  template <class U, class = void>
  struct releases_with_flag : std::false_type {};
  template <class U>
  struct releases_with_flag<U, std::void_t<decltype(std::declval<U&>().release(false))>>
      : std::true_type {};

  static void release_object(T* object) {
    // An engine's release takes a "wait" flag: never wait here, so that the
    // releasing thread does not block on the engine's notification thread.
    if constexpr (releases_with_flag<T>::value) {
      object->release(false);
    } else {
      object->release();
    }
  }

  T* ptr_;
};

}  // namespace util
}  // namespace kovra
