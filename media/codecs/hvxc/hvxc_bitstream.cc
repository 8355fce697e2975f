/*
 * Packs and unpacks bit fields, most significant bit first, over heap buffers, and supplies the
 * logging, counted allocation, random numbers and small helpers used beside them. A buffer holds
 * bytes plus a count of valid bits; a stream is a cursor over one buffer, either opened on the
 * heap or attached to a caller's record. Reads are bounded by the valid bits, writes by the fixed
 * size, and writing past the valid bits extends them. The buffer must outlive its streams, since
 * closing a stream frees at most its record. The log name, stream numbering and allocation
 * counters are shared by the whole process.
 */
#include "media/codecs/hvxc/hvxc_bitstream.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/commons/log.h"

namespace {

std::atomic<int> g_stream_counter{0};
std::atomic<const char*> g_prog_name{"<progname>"};
std::atomic<int64_t> g_alloc_fail_after{0};
std::atomic<int64_t> g_alloc_count{0};

void LogLine(kovra::commons::log_filters filter, const char* prefix_format, int status,
             const char* format, va_list args) {
  // Text beyond 199 characters and a prefix beyond 63 are cut off.
  char text[200];
  vsnprintf(text, sizeof(text), format, args);
  char prefix[64];
  // The warning prefix has no place for status; printf functions ignore surplus arguments, so one
  // call serves both formats.
  snprintf(prefix, sizeof(prefix), prefix_format, g_prog_name.load(), status);
  // The finished text is passed as an argument, so a percent sign in it is not read as a format
  // again.
  kovra::commons::log(filter, "%s%s", prefix, text);
}

// Counts the request, even one it refuses, and runs the countdown to a forced failure. After
// HvxcFailAllocationAfter(3) two requests pass, the third fails and sets the countdown to 0, and
// later ones pass again.
bool AllocationAllowed() {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  int64_t n = g_alloc_fail_after.load(std::memory_order_relaxed);
  if (n <= 0) return true;
  if (n == 1) {
    g_alloc_fail_after.store(0, std::memory_order_relaxed);
    return false;
  }
  g_alloc_fail_after.store(n - 1, std::memory_order_relaxed);
  return true;
}

// Appends n bits to value, taking at most the rest of one byte per round. With currentBit 5 and n
// 7, the first round takes the low 3 bits of byte 0 and the second the high 4 bits of byte 1. Bits
// are shifted in below what value holds, so the caller clears it first.
int BsReadPiece(HvxcBitStream* s, uint64_t* value, int n) {
  HvxcBitBuffer* b = s->buffer;
  while (n > 0) {
    int pos = static_cast<int>(s->currentBit % 8);
    int take = 8 - pos;
    if (take > n) take = n;
    // The limit is checked per round, so a failed read can still move the cursor: with 12 valid
    // bits, reading 10 from bit 5 takes 3 and then fails with currentBit at 8.
    if (s->currentBit + take > b->numBit) {
      CommonWarning("BsReadByte: not enough bits left in stream");
      return 1;
    }
    unsigned byte = b->data[s->currentBit / 8];
    unsigned bits = (byte >> (8 - pos - take)) & ((1u << take) - 1u);
    *value = (*value << take) | bits;
    s->currentBit += take;
    n -= take;
  }
  return 0;
}

// Writes the low n bits of value, highest first. Room is checked for the whole field up front, so
// a field that does not fit changes nothing.
int BsWritePiece(HvxcBitStream* s, uint64_t value, int n) {
  HvxcBitBuffer* b = s->buffer;
  if (s->currentBit + n > b->size) {
    CommonWarning("BsWriteByte: not enough bits left in buffer");
    return 1;
  }
  while (n > 0) {
    int pos = static_cast<int>(s->currentBit % 8);
    int put = 8 - pos;
    if (put > n) put = n;
    unsigned bits = static_cast<unsigned>(value >> (n - put)) & ((1u << put) - 1u);
    unsigned char& byte = b->data[s->currentBit / 8];
    // A byte is cleared when its first bit is written, because the OR below cannot turn old ones
    // into zeros.
    if (pos == 0) byte = 0;
    byte = static_cast<unsigned char>(byte | (bits << (8 - pos - put)));
    s->currentBit += put;
    n -= put;
    if (s->currentBit > b->numBit) b->numBit = s->currentBit;
  }
  return 0;
}

}  // namespace

void CommonWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(kovra::commons::LOG_WARN, "%s: WARNING: ", 0, format, args);
  va_end(args);
}

int CommonError(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(kovra::commons::LOG_ERROR, "%s: ERROR[%d]: ", status, format, args);
  va_end(args);
  return status;
}

// Keeps the pointer, not a copy, so the string must stay valid as long as messages may be logged.
void CommonProgName(const char* name) { g_prog_name.store(name ? name : "<progname>"); }

void* HvxcMalloc(size_t size) { return AllocationAllowed() ? malloc(size) : nullptr; }
void* HvxcCalloc(size_t count, size_t size) {
  return AllocationAllowed() ? calloc(count, size) : nullptr;
}
void HvxcFree(void* p) { free(p); }
void HvxcFailAllocationAfter(int64_t n) { g_alloc_fail_after.store(n < 0 ? 0 : n); }
int64_t HvxcAllocationCount() { return g_alloc_count.load(); }

// Returns a zeroed buffer with room for numBit bits, none of them valid yet, or null with nothing
// left allocated. A negative size counts as 0.
HvxcBitBuffer* BsAllocBuffer(int64_t numBit) {
  if (numBit < 0) numBit = 0;
  HvxcBitBuffer* b = static_cast<HvxcBitBuffer*>(HvxcMalloc(sizeof(HvxcBitBuffer)));
  if (!b) {
    CommonError(1, "BsAllocBuffer: memory allocation error (buffer)");
    return nullptr;
  }
  // Rounds up, so 12 bits take 2 bytes. A size of 0 still gets one byte, because calloc may return
  // null for zero bytes and that would look like a failure.
  size_t bytes = static_cast<size_t>((numBit + 7) / 8);
  b->data = static_cast<unsigned char*>(HvxcCalloc(bytes ? bytes : 1, 1));
  if (!b->data) {
    HvxcFree(b);
    CommonError(1, "BsAllocBuffer: memory allocation error (data)");
    return nullptr;
  }
  b->numBit = 0;
  b->size = numBit;
  return b;
}

void BsFreeBuffer(HvxcBitBuffer* buffer) {
  if (!buffer) return;
  HvxcFree(buffer->data);
  HvxcFree(buffer);
}

unsigned char* BsGetBufferAddr(HvxcBitBuffer* buffer) { return buffer ? buffer->data : nullptr; }

// Needed after bytes are copied in through BsGetBufferAddr, as such a copy does not change the
// count of valid bits.
int64_t BsSetBufferBit(HvxcBitBuffer* buffer, int64_t numBit) {
  if (!buffer) return 0;
  if (numBit < 0 || numBit > buffer->size) {
    CommonWarning("BsSetBufferBit: %lld bits do not fit a buffer of %lld",
                  static_cast<long long>(numBit), static_cast<long long>(buffer->size));
    numBit = numBit < 0 ? 0 : buffer->size;
  }
  buffer->numBit = numBit;
  return numBit;
}

int64_t BsBufferNumBit(const HvxcBitBuffer* buffer) { return buffer ? buffer->numBit : 0; }

static HvxcBitStream* OpenBuffer(HvxcBitBuffer* buffer, int mode, const char* failure) {
  if (!buffer) return nullptr;
  HvxcBitStream* s = static_cast<HvxcBitStream*>(HvxcMalloc(sizeof(HvxcBitStream)));
  if (!s) {
    CommonError(1, "%s", failure);
    return nullptr;
  }
  s->mode = mode;
  s->streamId = g_stream_counter.fetch_add(1, std::memory_order_relaxed);
  s->buffer = buffer;
  s->currentBit = 0;
  // Tells both close functions to free the record; attached records have false here.
  s->owned = true;
  return s;
}

HvxcBitStream* BsAttachBufferRead(HvxcBitStream* s, HvxcBitBuffer* buffer) {
  if (!s || !buffer) return nullptr;
  s->mode = kHvxcStreamRead;
  s->streamId = g_stream_counter.fetch_add(1, std::memory_order_relaxed);
  s->buffer = buffer;
  s->currentBit = 0;
  s->owned = false;
  return s;
}

HvxcBitStream* BsAttachBufferWrite(HvxcBitStream* s, HvxcBitBuffer* buffer) {
  if (!BsAttachBufferRead(s, buffer)) return nullptr;
  s->mode = kHvxcStreamWrite;
  buffer->numBit = 0;
  return s;
}

HvxcBitStream* BsOpenBufferRead(HvxcBitBuffer* buffer) {
  return OpenBuffer(buffer, kHvxcStreamRead, "BsOpenBufferRead: memory allocation error");
}

HvxcBitStream* BsOpenBufferWrite(HvxcBitBuffer* buffer) {
  HvxcBitStream* s =
      OpenBuffer(buffer, kHvxcStreamWrite, "BsOpenBufferWrite: memory allocation error");
  // Emptied only once the record exists, so a failed open leaves the buffer's contents valid.
  if (s) buffer->numBit = 0;
  return s;
}

int64_t BsCurrentBit(const HvxcBitStream* stream) { return stream ? stream->currentBit : 0; }

// Delivers a field only when all its bits could be read; otherwise data stays 0. Asking for zero
// bits succeeds with 0.
int BsGetBit(HvxcBitStream* stream, uint64_t* data, int numBit) {
  if (data) *data = 0;
  if (!stream || !data) return 1;
  if (stream->mode != kHvxcStreamRead) return CommonError(1, "BsGetBit: stream not in read mode");
  if (numBit < 0 || numBit > 32)
    return CommonError(1, "BsGetBit: number of bits out of range (%d)", numBit);
  if (numBit == 0) return 0;
  uint64_t v = 0;
  if (BsReadPiece(stream, &v, numBit)) {
    // Pieces read before the failing one stay read.
    CommonWarning("BsGetBit: error reading bit stream");
    return 1;
  }
  *data = v;
  return 0;
}

int BsGetBitChar(HvxcBitStream* stream, unsigned char* data, int numBit) {
  if (data) *data = 0;
  if (numBit < 0 || numBit > 8)
    return CommonError(1, "BsGetBitChar: number of bits out of range (%d)", numBit);
  // BsGetBit clears v before it can fail. With a null data the bits are still consumed and the
  // result returned.
  uint64_t v;
  int r = BsGetBit(stream, &v, numBit);
  if (r == 0 && data) *data = static_cast<unsigned char>(v);
  return r;
}

int BsGetBitShort(HvxcBitStream* stream, uint16_t* data, int numBit) {
  if (data) *data = 0;
  if (numBit < 0 || numBit > 16)
    return CommonError(1, "BsGetBitShort: number of bits out of range (%d)", numBit);
  uint64_t v;
  int r = BsGetBit(stream, &v, numBit);
  if (r == 0 && data) *data = static_cast<uint16_t>(v);
  return r;
}

int BsGetBitInt(HvxcBitStream* stream, uint32_t* data, int numBit) {
  if (data) *data = 0;
  if (numBit < 0 || numBit > 16)
    return CommonError(1, "BsGetBitInt: number of bits out of range (%d)", numBit);
  uint64_t v;
  int r = BsGetBit(stream, &v, numBit);
  if (r == 0 && data) *data = static_cast<uint32_t>(v);
  return r;
}

int BsPutBit(HvxcBitStream* stream, uint64_t data, int numBit) {
  if (!stream) return 1;
  if (stream->mode != kHvxcStreamWrite) return CommonError(1, "BsPutBit: stream not in write mode");
  if (numBit < 0 || numBit > 32)
    return CommonError(1, "BsPutBit: number of bits out of range (%d)", numBit);
  // A value too wide for the field is refused, not cut: 5 in 2 bits leaves 5 >> 2 = 1.
  if (numBit < 32 && (data >> numBit) != 0)
    return CommonError(1, "BsPutBit: data requires more than %d bits (0x%lx)", numBit,
                       static_cast<unsigned long>(data));
  if (numBit == 0) return 0;
  if (BsWritePiece(stream, data, numBit)) {
    CommonWarning("BsPutBit: error writing bit stream");
    return 1;
  }
  return 0;
}

// Appends the valid bits of another buffer at the cursor, which need not stand on a byte boundary.
// The source bytes are read directly, without a stream.
int BsPutBuffer(HvxcBitStream* stream, HvxcBitBuffer* buffer) {
  if (!stream || !buffer) return 1;
  if (stream->mode != kHvxcStreamWrite)
    return CommonError(1, "BsPutBuffer: stream not in write mode");
  if (stream->buffer == buffer) return CommonError(1, "BsPutBuffer: can not put buffer into itself");
  int64_t whole = buffer->numBit / 8;
  for (int64_t i = 0; i < whole; i++) {
    if (BsWritePiece(stream, buffer->data[i], 8)) {
      CommonWarning("BsPutBuffer: error writing bit stream");
      return 1;
    }
  }
  int rest = static_cast<int>(buffer->numBit % 8);
  if (rest > 0) {
    // The leftover bits sit at the top of the last byte, while BsWritePiece wants them at the
    // bottom. Of 13 bits, 8 go as a byte and 5 follow after a shift by 3.
    uint64_t v = buffer->data[whole] >> (8 - rest);
    if (BsWritePiece(stream, v, rest)) {
      CommonWarning("BsPutBuffer: error reading bit stream");
      return 1;
    }
  }
  return 0;
}

int BsClose(HvxcBitStream* stream) {
  if (stream && stream->owned) HvxcFree(stream);
  return 0;
}

// Closes the stream and, for a read stream with remove set, drops the bits already read so that
// the unread ones start at bit 0. With 20 valid bits and 11 read, one whole byte goes first,
// leaving 12 valid and 3 to drop; then bits 3 to 11 move to 0 to 8 and 9 stay valid.
int BsCloseRemove(HvxcBitStream* stream, int remove) {
  if (!stream) return 0;
  int result = 0;
  HvxcBitBuffer* b = stream->buffer;
  if (remove && stream->mode == kHvxcStreamRead && b) {
    int64_t pos = stream->currentBit;
    if (pos < 0 || pos > b->numBit) {
      result = CommonError(1, "BsClose: Error removing bit in buffer");
    } else {
      int64_t bytes = pos / 8;
      int64_t used = (b->numBit + 7) / 8;
      if (bytes > 0) {
        memmove(b->data, b->data + bytes, static_cast<size_t>(used - bytes));
        b->numBit -= bytes * 8;
        pos -= bytes * 8;
      }
      if (pos > 0) {
        // Shift the unread bits of a partly read byte to the front.
        int64_t left = b->numBit - pos;
        int64_t nbytes = (b->size + 7) / 8;
        // Buffers of up to 64 bytes are shifted through the stack and need no allocation.
        unsigned char small[64];
        unsigned char* tmp =
            nbytes <= 64 ? small
                         : static_cast<unsigned char*>(
                               HvxcCalloc(static_cast<size_t>(nbytes ? nbytes : 1), 1));
        if (tmp == small) memset(small, 0, sizeof(small));
        if (!tmp) {
          result = CommonError(1, "BsRemoveBufferOffset: error reading bit stream");
        } else {
          for (int64_t k = 0; k < left; k++) {
            int64_t src = pos + k;
            int bit = (b->data[src / 8] >> (7 - src % 8)) & 1;
            if (bit) tmp[k / 8] = static_cast<unsigned char>(tmp[k / 8] | (0x80 >> (k % 8)));
          }
          // The copy started as zeros and replaces the full buffer, so bits behind the valid ones
          // become 0.
          memcpy(b->data, tmp, static_cast<size_t>(nbytes));
          if (tmp != small) HvxcFree(tmp);
          b->numBit = left;
        }
      }
    }
  }
  if (stream->owned) HvxcFree(stream);
  return result;
}

// Does not set calls; HvxcDecoderStateInit clears the record beforehand. With a period of 0 or
// less the sequence is not restarted.
void random1init(HvxcRandom* r, int32_t seed, int64_t period) {
  r->x = static_cast<uint32_t>(seed) + 1u;
  r->restart = r->x;
  r->period = period;
}

int32_t random1(HvxcRandom* r) {
  if (r->period > 0) {
    r->calls++;
    // With a period of 3, the third call goes back to the start value and returns the same number
    // as the first.
    if (r->calls >= r->period) {
      r->x = r->restart;
      r->calls = 0;
    }
  }
  // Unsigned arithmetic wraps at 32 bits by definition; the mask keeps the result within 0 to
  // 2147483647.
  r->x = r->x * 1103515245u + 12345u;
  return static_cast<int32_t>(r->x & 0x7FFFFFFFu);
}

// Sorts in place, ascending, until a pass makes no swap. The comparison must stay strict: swapping
// equal values would keep the loop running forever.
void pan_sort(float* values, int count) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i + 1 < count; i++) {
      if (values[i] > values[i + 1]) {
        float t = values[i];
        values[i] = values[i + 1];
        values[i + 1] = t;
        swapped = true;
      }
    }
  }
}

int testbound(long needed, long available, const char* name) {
  if (needed <= available) return 0;
  return CommonError(10, "\n%s: running out of memory: wanted %ld > %ld available\n", name,
                     needed, available);
}
