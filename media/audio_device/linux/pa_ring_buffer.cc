/*
 * Moves fixed-size elements between one writing and one reading thread. Each side asks for the
 * regions it may touch, copies, then advances its own index, which hands the elements or the freed
 * slots to the other side. The two calls at the end bundle these steps. bigMask wraps the indexes
 * and smallMask turns them into a slot.
 */
#include "media/audio_device/linux/pa_ring_buffer.h"

#include <cstring>

namespace KovraRTC {

int32_t PaUtil_InitializeRingBuffer(PaUtilRingBuffer* rbuf, int32_t elementSizeBytes,
                                    int32_t elementCount, void* dataPtr) {
  // The masks work only for powers of two: for 6, 5 & 6 is 4 and the count is refused; 8 passes
  // and gives bigMask 15 and smallMask 7.
  if (elementCount <= 0 || ((elementCount - 1) & elementCount) != 0) return -1;
  rbuf->bufferSize = elementCount;
  rbuf->buffer = static_cast<char*>(dataPtr);
  PaUtil_FlushRingBuffer(rbuf);
  rbuf->bigMask = elementCount * 2 - 1;
  rbuf->smallMask = elementCount - 1;
  rbuf->elementSizeBytes = elementSizeBytes;
  return 0;
}

// The two stores are separate, so neither side may be using the ring while it is flushed.
void PaUtil_FlushRingBuffer(PaUtilRingBuffer* rbuf) {
  rbuf->writeIndex.store(0);
  rbuf->readIndex.store(0);
}

int32_t PaUtil_GetRingBufferReadAvailable(const PaUtilRingBuffer* rbuf) {
  // The mask keeps the difference right after a wrap: write 2 and read 14 with bigMask 15 give 4.
  // Equal indexes mean empty, a difference of bufferSize means full.
  return (rbuf->writeIndex.load() - rbuf->readIndex.load()) & rbuf->bigMask;
}

int32_t PaUtil_GetRingBufferWriteAvailable(const PaUtilRingBuffer* rbuf) {
  return rbuf->bufferSize - PaUtil_GetRingBufferReadAvailable(rbuf);
}

int32_t PaUtil_GetRingBufferWriteRegions(PaUtilRingBuffer* rbuf, int32_t elementCount,
                                         void** dataPtr1, int32_t* sizePtr1, void** dataPtr2,
                                         int32_t* sizePtr2) {
  const int32_t available = PaUtil_GetRingBufferWriteAvailable(rbuf);
  if (elementCount > available) elementCount = available;
  const int32_t index = rbuf->writeIndex.load() & rbuf->smallMask;
  // A run past the end is split in two: 4 elements from slot 6 of 8 give 2 at the end and 2 from
  // the start.
  if (index + elementCount > rbuf->bufferSize) {
    const int32_t firstHalf = rbuf->bufferSize - index;
    *dataPtr1 = &rbuf->buffer[index * rbuf->elementSizeBytes];
    *sizePtr1 = firstHalf;
    *dataPtr2 = &rbuf->buffer[0];
    *sizePtr2 = elementCount - firstHalf;
  } else {
    *dataPtr1 = &rbuf->buffer[index * rbuf->elementSizeBytes];
    *sizePtr1 = elementCount;
    *dataPtr2 = nullptr;
    *sizePtr2 = 0;
  }
  return elementCount;
}

// Call it after the copy and with no more than the regions held, or the reader gets slots not yet
// written.
int32_t PaUtil_AdvanceRingBufferWriteIndex(PaUtilRingBuffer* rbuf, int32_t elementCount) {
  // The data copy is visible before the new index (release ordering).
  const int32_t next = (rbuf->writeIndex.load() + elementCount) & rbuf->bigMask;
  rbuf->writeIndex.store(next, std::memory_order_seq_cst);
  return next;
}

int32_t PaUtil_GetRingBufferReadRegions(PaUtilRingBuffer* rbuf, int32_t elementCount,
                                        void** dataPtr1, int32_t* sizePtr1, void** dataPtr2,
                                        int32_t* sizePtr2) {
  const int32_t available = PaUtil_GetRingBufferReadAvailable(rbuf);
  if (elementCount > available) elementCount = available;
  const int32_t index = rbuf->readIndex.load() & rbuf->smallMask;
  if (index + elementCount > rbuf->bufferSize) {
    const int32_t firstHalf = rbuf->bufferSize - index;
    *dataPtr1 = &rbuf->buffer[index * rbuf->elementSizeBytes];
    *sizePtr1 = firstHalf;
    *dataPtr2 = &rbuf->buffer[0];
    *sizePtr2 = elementCount - firstHalf;
  } else {
    *dataPtr1 = &rbuf->buffer[index * rbuf->elementSizeBytes];
    *sizePtr1 = elementCount;
    *dataPtr2 = nullptr;
    *sizePtr2 = 0;
  }
  return elementCount;
}

// Gives the slots back to the writer, so the data must have been copied out before.
int32_t PaUtil_AdvanceRingBufferReadIndex(PaUtilRingBuffer* rbuf, int32_t elementCount) {
  const int32_t next = (rbuf->readIndex.load() + elementCount) & rbuf->bigMask;
  rbuf->readIndex.store(next, std::memory_order_seq_cst);
  return next;
}

// Stores what fits and returns that count; a full ring gives 0, and the rest stays with the
// caller.
int32_t PaUtil_WriteRingBuffer(PaUtilRingBuffer* rbuf, const void* data, int32_t elementCount) {
  void* data1;
  void* data2;
  int32_t size1;
  int32_t size2;
  const int32_t numWritten =
      PaUtil_GetRingBufferWriteRegions(rbuf, elementCount, &data1, &size1, &data2, &size2);
  const char* src = static_cast<const char*>(data);
  memcpy(data1, src, size1 * rbuf->elementSizeBytes);
  if (size2 > 0) memcpy(data2, src + size1 * rbuf->elementSizeBytes, size2 * rbuf->elementSizeBytes);
  PaUtil_AdvanceRingBufferWriteIndex(rbuf, numWritten);
  return numWritten;
}

// May return fewer than asked; the tail of data is then left as it was.
int32_t PaUtil_ReadRingBuffer(PaUtilRingBuffer* rbuf, void* data, int32_t elementCount) {
  void* data1;
  void* data2;
  int32_t size1;
  int32_t size2;
  const int32_t numRead =
      PaUtil_GetRingBufferReadRegions(rbuf, elementCount, &data1, &size1, &data2, &size2);
  char* dst = static_cast<char*>(data);
  memcpy(dst, data1, size1 * rbuf->elementSizeBytes);
  if (size2 > 0) memcpy(dst + size1 * rbuf->elementSizeBytes, data2, size2 * rbuf->elementSizeBytes);
  PaUtil_AdvanceRingBufferReadIndex(rbuf, numRead);
  return numRead;
}

}  // namespace KovraRTC
