// Bit buffer and read/write streams of the HVXC codec (most significant bit
// first), its diagnostics, allocation hook and noise generator. Misuse and
// running out of memory are reported as results, never by ending the process.
#pragma once

#include <cstdint>
#include <cstdlib>

struct HvxcBitBuffer {
  unsigned char* data;
  int64_t numBit;  // valid bits
  int64_t size;    // bits, fixed at allocation
};

enum HvxcStreamMode { kHvxcStreamRead = 0, kHvxcStreamWrite = 1 };

struct HvxcBitStream {
  int mode;
  int streamId;
  HvxcBitBuffer* buffer;  // not owned
  int64_t currentBit;
  bool owned;  // record allocated by BsOpenBuffer*; freed by the close
};

HvxcBitBuffer* BsAllocBuffer(int64_t numBit);
void BsFreeBuffer(HvxcBitBuffer* buffer);
unsigned char* BsGetBufferAddr(HvxcBitBuffer* buffer);
// Sets the valid bits, bounded to 0..size (a larger count is cut to the size
// and logged). Returns the count now valid.
int64_t BsSetBufferBit(HvxcBitBuffer* buffer, int64_t numBit);
int64_t BsBufferNumBit(const HvxcBitBuffer* buffer);
HvxcBitStream* BsOpenBufferRead(HvxcBitBuffer* buffer);
HvxcBitStream* BsOpenBufferWrite(HvxcBitBuffer* buffer);
// The same over a caller-provided record: no allocation on the frame path.
HvxcBitStream* BsAttachBufferRead(HvxcBitStream* storage, HvxcBitBuffer* buffer);
HvxcBitStream* BsAttachBufferWrite(HvxcBitStream* storage, HvxcBitBuffer* buffer);
int64_t BsCurrentBit(const HvxcBitStream* stream);
// 0 on success, 1 on any error (read past the valid bits, wrong mode, count
// out of range); the value is cleared first.
int BsGetBit(HvxcBitStream* stream, uint64_t* data, int numBit);
int BsGetBitChar(HvxcBitStream* stream, unsigned char* data, int numBit);
int BsGetBitShort(HvxcBitStream* stream, uint16_t* data, int numBit);
int BsGetBitInt(HvxcBitStream* stream, uint32_t* data, int numBit);
int BsPutBit(HvxcBitStream* stream, uint64_t data, int numBit);
int BsPutBuffer(HvxcBitStream* stream, HvxcBitBuffer* buffer);
int BsClose(HvxcBitStream* stream);
// 0 on success, 1 when the removal failed (the stream is closed either way).
int BsCloseRemove(HvxcBitStream* stream, int remove);

// Diagnostics: the texts go to the engine log as warnings or errors.
void CommonWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs "<progname>: ERROR[status]: text" and returns status.
int CommonError(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CommonProgName(const char* name);

// Allocation used by every HVXC part. Tests can make the n-th call from now
// fail (n = 0 turns failures off) and read how many calls were made.
void* HvxcMalloc(size_t size);
void* HvxcCalloc(size_t count, size_t size);
void HvxcFree(void* p);
void HvxcFailAllocationAfter(int64_t n);
int64_t HvxcAllocationCount();

// Linear congruential noise generator; one per decoder.
struct HvxcRandom {
  uint32_t x;
  uint32_t restart;
  int64_t period;
  int64_t calls;
};
void random1init(HvxcRandom* r, int32_t seed, int64_t period);
int32_t random1(HvxcRandom* r);

void pan_sort(float* values, int count);
// 0 when needed <= available, else logs and returns 10.
int testbound(long needed, long available, const char* name);
