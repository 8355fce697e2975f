/*
 * Tests a ring buffer with a C interface and the multi-channel audio class of the same kind. The C
 * functions count in elements and cut a request down to what fits, returning the count actually
 * handled. The audio class moves all its channels by the same number of frames and ends the
 * process when a request cannot be met in full. Besides fixed cases, a long random run compares
 * the ring with a plain queue after every operation.
 */
#include "media/base/data/ring_buffer.h"

#include <deque>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/common_audio/audio_ring_buffer.h"

namespace {

// Lets a unique_ptr release the buffer through the C function, also when an ASSERT leaves a test
// early.
struct FreeBuffer {
  void operator()(RingBuffer* b) const { KovraRtc_FreeBuffer(b); }
};
using ScopedBuffer = std::unique_ptr<RingBuffer, FreeBuffer>;

// Creation returns null for a zero count or element size, so only a real buffer is initialized and
// the caller gets an empty pointer otherwise.
ScopedBuffer MakeBuffer(size_t count, size_t size) {
  ScopedBuffer b(KovraRtc_CreateBuffer(count, size));
  if (b) KovraRtc_InitBuffer(b.get());
  return b;
}

// A null buffer or null data counts as nothing to do: the transfer functions return 0 and only
// initialization reports -1.
TEST(RingBufferTest, CreateRefusesZeroSizesAndNullArgumentsAreHarmless) {
  EXPECT_EQ(nullptr, KovraRtc_CreateBuffer(0, 4));
  EXPECT_EQ(nullptr, KovraRtc_CreateBuffer(4, 0));
  EXPECT_EQ(-1, KovraRtc_InitBuffer(nullptr));
  KovraRtc_FreeBuffer(nullptr);
  EXPECT_EQ(0u, KovraRtc_available_read(nullptr));
  EXPECT_EQ(0u, KovraRtc_available_write(nullptr));
  int data[2] = {1, 2};
  EXPECT_EQ(0u, KovraRtc_WriteBuffer(nullptr, data, 2));
  EXPECT_EQ(0u, KovraRtc_ReadBuffer(nullptr, nullptr, data, 2));
  ScopedBuffer b = MakeBuffer(4, sizeof(int));
  EXPECT_EQ(0u, KovraRtc_WriteBuffer(b.get(), nullptr, 2));
  EXPECT_EQ(0u, KovraRtc_ReadBuffer(b.get(), nullptr, nullptr, 2));
}

TEST(RingBufferTest, WriteWrapsAndIsLimitedToFreeSpace) {
  ScopedBuffer b = MakeBuffer(4, sizeof(int));
  ASSERT_TRUE(b);
  const int in[] = {1, 2, 3, 4, 5, 6};
  int out[4] = {0};
  EXPECT_EQ(3u, KovraRtc_WriteBuffer(b.get(), in, 3));
  EXPECT_EQ(2u, KovraRtc_ReadBuffer(b.get(), nullptr, out, 2));
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(2, out[1]);
  EXPECT_EQ(3u, KovraRtc_available_write(b.get()));
  // One element is left in slot 2, so 4 goes to slot 3, and 5 and 6 wrap to slots 0 and 1.
  EXPECT_EQ(3u, KovraRtc_WriteBuffer(b.get(), in + 3, 3));
  EXPECT_EQ(4u, KovraRtc_available_read(b.get()));
  // Read and write positions are now both 2, as they would be in an empty buffer. The wrap flag
  // alone tells full from empty.
  EXPECT_EQ(KOVRA_RTC_DIFF_WRAP, b->rw_wrap);
  EXPECT_EQ(0u, KovraRtc_WriteBuffer(b.get(), in, 1));
  // The four readable elements wrap: they are copied and the out pointer
  // shows the copy.
  void* where = nullptr;
  EXPECT_EQ(4u, KovraRtc_ReadBuffer(b.get(), &where, out, 4));
  EXPECT_EQ(static_cast<void*>(out), where);
  EXPECT_EQ(3, out[0]);
  EXPECT_EQ(4, out[1]);
  EXPECT_EQ(5, out[2]);
  EXPECT_EQ(6, out[3]);
  EXPECT_EQ(0u, KovraRtc_available_read(b.get()));
}

TEST(RingBufferTest, ContiguousReadWithPointerCopiesNothing) {
  ScopedBuffer b = MakeBuffer(8, sizeof(int));
  const int in[] = {10, 20, 30};
  KovraRtc_WriteBuffer(b.get(), in, 3);
  // The -1 values would be overwritten by a copy; they must survive a read that hands out a
  // pointer into the ring.
  int out[3] = {-1, -1, -1};
  void* where = nullptr;
  EXPECT_EQ(2u, KovraRtc_ReadBuffer(b.get(), &where, out, 2));
  // Callers that pass an out pointer must read through it and not through their own array, which
  // is filled only when the data wraps. The read position advances either way.
  EXPECT_EQ(static_cast<void*>(b->data), where);
  EXPECT_EQ(-1, out[0]);
  EXPECT_EQ(10, static_cast<int*>(where)[0]);
  EXPECT_EQ(20, static_cast<int*>(where)[1]);
  EXPECT_EQ(1u, KovraRtc_available_read(b.get()));
}

TEST(RingBufferTest, MoveReadPtrIsClampedBothWays) {
  ScopedBuffer b = MakeBuffer(4, sizeof(int));
  const int in[] = {1, 2, 3};
  KovraRtc_WriteBuffer(b.get(), in, 3);
  // One free element: moving back by 10 moves back by 1.
  EXPECT_EQ(-1, KovraRtc_MoveReadPtr(b.get(), -10));
  // The read position steps back from slot 0 to slot 3. That slot was never written, yet it now
  // counts as readable, so the buffer is full.
  EXPECT_EQ(4u, KovraRtc_available_read(b.get()));
  EXPECT_EQ(KOVRA_RTC_DIFF_WRAP, b->rw_wrap);
  // Only 4 elements are readable, so 10 is cut to 4. The read position catches up with the write
  // position at slot 3 and the flag returns to the same wrap, meaning empty.
  EXPECT_EQ(4, KovraRtc_MoveReadPtr(b.get(), 10));
  EXPECT_EQ(0u, KovraRtc_available_read(b.get()));
  EXPECT_EQ(KOVRA_RTC_SAME_WRAP, b->rw_wrap);
  EXPECT_EQ(0, KovraRtc_MoveReadPtr(nullptr, 3));
}

// Each step draws a write, a read or a move back and applies it to both the ring and the model.
// Writes and reads ask for up to 19 elements, so the 37 slots often run full or empty and requests
// get cut.
TEST(RingBufferTest, RandomOperationsMatchAQueueModel) {
  constexpr size_t kCapacity = 37;
  ScopedBuffer b = MakeBuffer(kCapacity, sizeof(int16_t));
  std::deque<int16_t> model;
  // Everything written, in order; element j sits in slot j % kCapacity.
  std::vector<int16_t> history;
  // Index in history of the next readable element; negative after moving
  // back past the first write, where the ring still holds its zeros.
  long read_index = 0;
  std::mt19937 rng(9);
  int16_t next = 1;
  for (int step = 0; step < 5000; ++step) {
    const int op = rng() % 3;
    if (op == 0) {
      std::vector<int16_t> in(rng() % 20);
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(next + i);
      const size_t written = KovraRtc_WriteBuffer(b.get(), in.data(), in.size());
      ASSERT_EQ(std::min(in.size(), kCapacity - model.size()), written);
      for (size_t i = 0; i < written; ++i) {
        model.push_back(in[i]);
        history.push_back(in[i]);
      }
      // Only the elements that were accepted use up numbers; refused ones are offered again by the
      // next write.
      next = static_cast<int16_t>(next + written);
    } else if (op == 1) {
      const size_t want = rng() % 20;
      // The spare element keeps out.data() from being null when want is 0.
      std::vector<int16_t> out(want + 1);
      void* where = nullptr;
      const bool use_pointer = rng() % 2;
      const size_t got = KovraRtc_ReadBuffer(
          b.get(), use_pointer ? &where : nullptr, out.data(), want);
      ASSERT_EQ(std::min(want, model.size()), got);
      // With an out pointer the data may lie in the ring or in out, depending on whether it wraps;
      // where covers both cases.
      const int16_t* data =
          use_pointer ? static_cast<int16_t*>(where) : out.data();
      for (size_t i = 0; i < got; ++i) {
        ASSERT_EQ(model.front(), data[i]) << step;
        model.pop_front();
        ++read_index;
      }
    } else {
      const int back = static_cast<int>(rng() % 6);
      const int moved = KovraRtc_MoveReadPtr(b.get(), -back);
      const int free_count = static_cast<int>(kCapacity - model.size());
      // The result is negative for a move back and is limited by the free space: with 2 free
      // elements and back at 5, it is -2.
      ASSERT_EQ(-std::min(back, free_count), moved);
      for (int i = 0; i < -moved; ++i) {
        --read_index;
        // Reading an old element again is valid because at most 37 elements are readable at once.
        // read_index therefore never falls more than 37 behind the end of history, and that
        // element's slot has not been overwritten.
        model.push_front(read_index >= 0 ? history[read_index] : 0);
      }
    }
    ASSERT_EQ(model.size(), KovraRtc_available_read(b.get()));
    ASSERT_EQ(kCapacity - model.size(), KovraRtc_available_write(b.get()));
  }
}

TEST(AudioRingBufferTest, ChannelsMoveTogether) {
  KovraRTC::AudioRingBuffer buffer(2, 8);
  EXPECT_EQ(0u, buffer.ReadFramesAvailable());
  EXPECT_EQ(8u, buffer.WriteFramesAvailable());
  const float left[] = {1, 2, 3, 4, 5};
  const float right[] = {-1, -2, -3, -4, -5};
  const float* in[] = {left, right};
  buffer.Write(in, 2, 5);
  EXPECT_EQ(5u, buffer.ReadFramesAvailable());
  float out_left[3], out_right[3];
  float* out[] = {out_left, out_right};
  buffer.Read(out, 2, 3);
  EXPECT_EQ(3.f, out_left[2]);
  EXPECT_EQ(-3.f, out_right[2]);
  // Frames 1 to 3 have been read; stepping back by 2 makes 2 the next one, so the second read
  // gives 2, 3, 4 on the left and the negatives on the right. One frame remains, which the forward
  // move skips.
  buffer.MoveReadPositionBackward(2);
  buffer.Read(out, 2, 3);
  EXPECT_EQ(2.f, out_left[0]);
  EXPECT_EQ(-4.f, out_right[2]);
  buffer.MoveReadPositionForward(1);
  EXPECT_EQ(0u, buffer.ReadFramesAvailable());
  // Moving back from the start reads the zeroed history.
  KovraRTC::AudioRingBuffer fresh(1, 4);
  // Nothing was ever written, but all 4 frames are free, so moving back by 3 is allowed.
  fresh.MoveReadPositionBackward(3);
  float zeros[3] = {7, 7, 7};
  float* zero_out[] = {zeros};
  fresh.Read(zero_out, 1, 3);
  EXPECT_EQ(0.f, zeros[0]);
  EXPECT_EQ(0.f, zeros[2]);
}

// Where the C functions would return a smaller count, this class stops. The three blocks write 3
// frames into room for 2, read 2 where 1 is available, and skip 1 in an empty buffer. Each runs in
// a child process, and its error output must contain the message.
TEST(AudioRingBufferDeathTest, ShortReadWriteOrMoveStopsTheProcess) {
  const float data[4] = {0};
  const float* in[] = {data};
  float out_data[4];
  float* out[] = {out_data};
  EXPECT_DEATH(
      {
        KovraRTC::AudioRingBuffer b(1, 2);
        b.Write(in, 1, 3);
      },
      "Check failed");
  EXPECT_DEATH(
      {
        KovraRTC::AudioRingBuffer b(1, 4);
        b.Write(in, 1, 1);
        b.Read(out, 1, 2);
      },
      "Check failed");
  EXPECT_DEATH(
      {
        KovraRTC::AudioRingBuffer b(1, 4);
        b.MoveReadPositionForward(1);
      },
      "Check failed");
}

}  // namespace
