// Single-writer, single-reader ring buffer without a lock: indexes run
// modulo twice the element count so a full ring and an empty one differ; a
// full barrier comes before every index read and after every data copy.
#pragma once

#include <atomic>
#include <cstdint>

namespace KovraRTC {

struct PaUtilRingBuffer {
  int32_t bufferSize = 0;  // elements, a power of two
  std::atomic<int32_t> writeIndex{0};
  std::atomic<int32_t> readIndex{0};
  int32_t bigMask = 0;
  int32_t smallMask = 0;
  int32_t elementSizeBytes = 0;
  char* buffer = nullptr;
};

// -1 unless elementCount is a power of two.
int32_t PaUtil_InitializeRingBuffer(PaUtilRingBuffer* rbuf, int32_t elementSizeBytes,
                                    int32_t elementCount, void* dataPtr);
void PaUtil_FlushRingBuffer(PaUtilRingBuffer* rbuf);
int32_t PaUtil_GetRingBufferReadAvailable(const PaUtilRingBuffer* rbuf);
int32_t PaUtil_GetRingBufferWriteAvailable(const PaUtilRingBuffer* rbuf);
int32_t PaUtil_GetRingBufferWriteRegions(PaUtilRingBuffer* rbuf, int32_t elementCount,
                                         void** dataPtr1, int32_t* sizePtr1, void** dataPtr2,
                                         int32_t* sizePtr2);
int32_t PaUtil_AdvanceRingBufferWriteIndex(PaUtilRingBuffer* rbuf, int32_t elementCount);
int32_t PaUtil_GetRingBufferReadRegions(PaUtilRingBuffer* rbuf, int32_t elementCount,
                                        void** dataPtr1, int32_t* sizePtr1, void** dataPtr2,
                                        int32_t* sizePtr2);
int32_t PaUtil_AdvanceRingBufferReadIndex(PaUtilRingBuffer* rbuf, int32_t elementCount);
int32_t PaUtil_WriteRingBuffer(PaUtilRingBuffer* rbuf, const void* data, int32_t elementCount);
int32_t PaUtil_ReadRingBuffer(PaUtilRingBuffer* rbuf, void* data, int32_t elementCount);

}  // namespace KovraRTC
