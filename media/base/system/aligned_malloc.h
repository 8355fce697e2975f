// Heap memory with a chosen alignment (sinc resampler, Fourier transform
// buffers, aligned arrays, video planes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

// Non-zero and a power of two.
bool ValidAlignment(size_t alignment);

// value rounded up to a multiple of alignment (a power of two).
uintptr_t GetRightAlign(uintptr_t value, size_t alignment);
// The same for an address; null for a null pointer or an invalid alignment.
void* GetRightAlign(const void* pointer, size_t alignment);

// At least size bytes at an address that is a multiple of alignment, or null
// for a zero size, an invalid alignment or an exhausted heap. Release with
// AlignedFree.
void* AlignedMalloc(size_t size, size_t alignment);
// Gives a block of AlignedMalloc back; null is allowed.
void AlignedFree(void* mem_block);

template <typename T>
T* AlignedMalloc(size_t size, size_t alignment) {
  return static_cast<T*>(AlignedMalloc(size, alignment));
}

struct AlignedFreeDeleter {
  void operator()(void* ptr) const { AlignedFree(ptr); }
};

}  // namespace KovraRTC
