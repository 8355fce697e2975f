// Fixed-size slot pool for the sent-packet caches, and an allocator that
// recycles the caches' map nodes, so that caching a packet in steady state
// takes nothing from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kovra {
namespace rtc {

// Slots are carved one after the other from blocks of BlockSize bytes; the
// first word of a block links it to the block allocated before it. Released
// slots go onto a free list (the slot's first word is the link) and are
// reused before anything new is carved. Blocks go back only when the pool is
// destroyed. Slot must be trivially copyable; the pool constructs nothing.
template <class Slot, size_t BlockSize>
class MemoryPool {
 public:
  static constexpr size_t kFirstSlotOffset =
      (sizeof(void*) + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
  static constexpr size_t kSlotsPerBlock = (BlockSize - kFirstSlotOffset) / sizeof(Slot);
  static_assert(sizeof(Slot) >= sizeof(void*), "a free slot holds the free-list link");
  static_assert(kSlotsPerBlock > 0, "block too small for one slot");

  MemoryPool() = default;
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;
  ~MemoryPool() {
    while (lastBlock_ != nullptr) {
      void* previous = *static_cast<void**>(lastBlock_);
      std::free(lastBlock_);
      lastBlock_ = previous;
    }
  }

  // Null when no memory could be had.
  Slot* allocate() {
    if (freeList_ != nullptr) {
      void* slot = freeList_;
      freeList_ = *static_cast<void**>(slot);
      return static_cast<Slot*>(slot);
    }
    if (lastBlock_ == nullptr || carved_ == kSlotsPerBlock) {
      void* block = std::malloc(BlockSize);
      if (block == nullptr) return nullptr;
      *static_cast<void**>(block) = lastBlock_;
      lastBlock_ = block;
      carved_ = 0;
      ++blocks_;
    }
    char* base = static_cast<char*>(lastBlock_) + kFirstSlotOffset;
    return reinterpret_cast<Slot*>(base + sizeof(Slot) * carved_++);
  }

  // Null is ignored.
  void release(Slot* slot) {
    if (slot == nullptr) return;
    *reinterpret_cast<void**>(slot) = freeList_;
    freeList_ = slot;
  }

  size_t blockCount() const { return blocks_; }

 private:
  void* lastBlock_ = nullptr;
  void* freeList_ = nullptr;
  size_t carved_ = 0;
  size_t blocks_ = 0;
};

// Free list of equally sized chunks, shared by the allocators of one cache's
// maps. The first chunk size asked for is the one recycled; other sizes go
// straight to the heap.
class NodeRecycler {
 public:
  NodeRecycler() = default;
  NodeRecycler(const NodeRecycler&) = delete;
  NodeRecycler& operator=(const NodeRecycler&) = delete;
  ~NodeRecycler() {
    while (free_ != nullptr) {
      void* next = *static_cast<void**>(free_);
      ::operator delete(free_);
      free_ = next;
    }
  }

  void* allocate(size_t bytes) {
    if (chunk_ == 0 && bytes >= sizeof(void*)) chunk_ = bytes;
    if (bytes == chunk_ && free_ != nullptr) {
      void* p = free_;
      free_ = *static_cast<void**>(p);
      return p;
    }
    return ::operator new(bytes);
  }

  void deallocate(void* p, size_t bytes) {
    if (bytes == chunk_) {
      *static_cast<void**>(p) = free_;
      free_ = p;
      return;
    }
    ::operator delete(p);
  }

 private:
  void* free_ = nullptr;
  size_t chunk_ = 0;
};

// Standard allocator over a NodeRecycler that must outlive every container
// using it.
template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;

  explicit RecyclingAllocator(NodeRecycler* recycler) : recycler_(recycler) {}
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>& other) : recycler_(other.recycler()) {}

  T* allocate(size_t n) {
    if (n == 1) return static_cast<T*>(recycler_->allocate(sizeof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n == 1) {
      recycler_->deallocate(p, sizeof(T));
      return;
    }
    ::operator delete(p);
  }

  NodeRecycler* recycler() const { return recycler_; }

  template <class U>
  bool operator==(const RecyclingAllocator<U>& o) const { return recycler_ == o.recycler(); }
  template <class U>
  bool operator!=(const RecyclingAllocator<U>& o) const { return recycler_ != o.recycler(); }

 private:
  NodeRecycler* recycler_;
};

}  // namespace rtc
}  // namespace kovra
