// A pool of reusable objects (here 10 ms audio frames) so that the mixing
// cycle does not allocate once the pool has grown to its working size.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

template <class T>
class MemoryPool {
 public:
  // A pool that grows by initial_size objects whenever it runs dry and keeps
  // at most 2 * initial_size + 1 free objects.
  static int32_t CreateMemoryPool(MemoryPool*& pool, uint32_t initial_size) {
    pool = new MemoryPool(initial_size);
    return 0;
  }
  static int32_t DeleteMemoryPool(MemoryPool*& pool) {
    if (pool == nullptr) return -1;
    pool->Terminate();
    delete pool;
    pool = nullptr;
    return 0;
  }

  // -1 (and no object) after termination or when growing failed.
  int32_t PopMemory(T*& memory) {
    CriticalSectionScoped cs(crit_.get());
    memory = nullptr;
    if (terminated_) return -1;
    if (free_.empty()) {
      CreateObjects(initial_size_);
      if (free_.empty()) return -1;
    }
    memory = free_.front();
    free_.pop_front();
    ++out_count_;
    return 0;
  }

  // Takes the object back (deleting it when the free list is already over
  // twice the initial size) and clears the caller's pointer.
  int32_t PushMemory(T*& memory) {
    if (memory == nullptr) return -1;
    CriticalSectionScoped cs(crit_.get());
    if (out_count_ > 0) --out_count_;
    if (terminated_ || free_.size() > 2 * initial_size_) {
      DeleteObject(memory);
    } else {
      free_.push_back(memory);
    }
    memory = nullptr;
    return 0;
  }

  size_t FreeCount() const {
    CriticalSectionScoped cs(crit_.get());
    return free_.size();
  }
  size_t CreatedCount() const {
    CriticalSectionScoped cs(crit_.get());
    return created_;
  }

 private:
  explicit MemoryPool(uint32_t initial_size)
      : crit_(CriticalSectionWrapper::CreateCriticalSection()), initial_size_(initial_size) {}
  ~MemoryPool() { Terminate(); }

  void CreateObjects(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      T* object = new T();
      ++created_;
      free_.push_back(object);
    }
  }
  void DeleteObject(T* object) {
    delete object;
    if (created_ > 0) --created_;
  }
  // Deletes the free objects; objects still handed out are deleted as they
  // come back.
  void Terminate() {
    CriticalSectionScoped cs(crit_.get());
    terminated_ = true;
    for (T* object : free_) DeleteObject(object);
    free_.clear();
  }

  std::unique_ptr<CriticalSectionWrapper> crit_;
  bool terminated_ = false;
  std::list<T*> free_;
  const size_t initial_size_;
  size_t created_ = 0;
  size_t out_count_ = 0;
};

}  // namespace KovraRTC
