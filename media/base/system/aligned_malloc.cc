/*
 * Over-allocates with malloc and hands out an aligned address inside the block. The malloc address
 * is stored just in front of it, where AlignedFree reads it back. A pointer from any other
 * allocator has no such header and must not be passed to AlignedFree.
 */
#include "media/base/system/aligned_malloc.h"

#include <cstdlib>
#include <cstring>

namespace KovraRTC {

namespace {
// The heap block's own address is kept in this many bytes just before the
// address handed out.
constexpr size_t kHeaderBytes = 8;
static_assert(sizeof(uintptr_t) <= kHeaderBytes, "header too small");
}  // namespace

bool ValidAlignment(size_t alignment) {
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8.
  return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

uintptr_t GetRightAlign(uintptr_t value, size_t alignment) {
  // For 13 and alignment 8 this is 20 with the low three bits cleared, 16.
  return (value + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
}

void* GetRightAlign(const void* pointer, size_t alignment) {
  if (pointer == nullptr || !ValidAlignment(alignment)) return nullptr;
  return reinterpret_cast<void*>(
      GetRightAlign(reinterpret_cast<uintptr_t>(pointer), alignment));
}

void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || !ValidAlignment(alignment)) return nullptr;
  // Refuse sizes whose bookkeeping would overflow.
  if (size > SIZE_MAX - alignment - (kHeaderBytes - 1)) return nullptr;
  // Room for the header plus at most alignment - 1 bytes skipped by rounding up.
  void* block = malloc(size + alignment + (kHeaderBytes - 1));
  if (block == nullptr) return nullptr;
  uintptr_t after_header = reinterpret_cast<uintptr_t>(block) + kHeaderBytes;
  uintptr_t aligned = GetRightAlign(after_header, alignment);
  uintptr_t heap_address = reinterpret_cast<uintptr_t>(block);
  memcpy(reinterpret_cast<void*>(aligned - kHeaderBytes), &heap_address,
         sizeof(heap_address));
  return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* mem_block) {
  if (mem_block == nullptr) return;
  uintptr_t heap_address;
  memcpy(&heap_address,
         reinterpret_cast<const char*>(mem_block) - kHeaderBytes,
         sizeof(heap_address));
  free(reinterpret_cast<void*>(heap_address));
}

}  // namespace KovraRTC
