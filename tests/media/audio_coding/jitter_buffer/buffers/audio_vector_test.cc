// Sample containers: capping, cross-fades, interleaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"
#include "media/audio_coding/jitter_buffer/buffers/audio_vector.h"

namespace KovraRTC {
namespace {

std::vector<int16_t> Values(const AudioVector& v) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < v.Size(); ++i) out.push_back(v[i]);
  return out;
}

void Fill(AudioVector* v, std::initializer_list<int16_t> values) {
  v->Clear();
  for (int16_t x : values) v->PushBack(&x, 1);
}

TEST(AudioVectorTest, ConstructionAndReserve) {
  AudioVector a;
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.Capacity(), 10u);
  AudioVector b(5);
  EXPECT_EQ(Values(b), std::vector<int16_t>(5, 0));
  b.Reserve(3);
  EXPECT_EQ(b.Capacity(), 5u);
  b.Reserve(17);
  EXPECT_EQ(b.Capacity(), 17u);
  EXPECT_EQ(b.Size(), 5u);
}

TEST(AudioVectorTest, EditsTable) {
  struct Case {
    const char* name;
    void (*op)(AudioVector*);
    std::vector<int16_t> expected;
  } cases[] = {
      {"pop front all", [](AudioVector* v) { v->PopFront(9); }, {}},
      {"pop front 2", [](AudioVector* v) { v->PopFront(2); }, {3, 4}},
      {"pop back more", [](AudioVector* v) { v->PopBack(10); }, {}},
      {"insert beyond end",
       [](AudioVector* v) {
         const int16_t x[] = {7, 8};
         v->InsertAt(x, 2, 100);
       },
       {1, 2, 3, 4, 7, 8}},
      {"insert zeros beyond end", [](AudioVector* v) { v->InsertZerosAt(2, 50); },
       {1, 2, 3, 4, 0, 0}},
      {"insert in middle",
       [](AudioVector* v) {
         const int16_t x[] = {9};
         v->InsertAt(x, 1, 1);
       },
       {1, 9, 2, 3, 4}},
      {"push front",
       [](AudioVector* v) {
         const int16_t x[] = {5, 6};
         v->PushFront(x, 2);
       },
       {5, 6, 1, 2, 3, 4}},
      {"overwrite at size appends",
       [](AudioVector* v) {
         const int16_t x[] = {5, 6};
         v->OverwriteAt(x, 2, 4);
       },
       {1, 2, 3, 4, 5, 6}},
      {"overwrite past end grows exactly",
       [](AudioVector* v) {
         const int16_t x[] = {5, 6, 7};
         v->OverwriteAt(x, 3, 3);
       },
       {1, 2, 3, 5, 6, 7}},
      {"extend", [](AudioVector* v) { v->Extend(1); }, {1, 2, 3, 4, 0}},
      {"push back itself", [](AudioVector* v) { v->PushBack(*v); }, {1, 2, 3, 4, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    AudioVector v;
    Fill(&v, {1, 2, 3, 4});
    c.op(&v);
    EXPECT_EQ(Values(v), c.expected) << c.name;
  }
  AudioVector v;
  Fill(&v, {1, 2, 3, 4});
  const size_t capacity = v.Capacity();
  v.PopFront(4);
  EXPECT_EQ(v.Capacity(), capacity);
}

TEST(AudioVectorTest, CrossFadeTable) {
  struct Case {
    size_t fade;
    std::vector<int16_t> expected;
  } cases[] = {
      {0, {1000, 1000, 1000, 3000, 3000}},
      // One sample: (8192 * old + 8192 * new + 8192) >> 14.
      {1, {1000, 1000, (8192 * 1000 + 8192 * 3000 + 8192) >> 14, 3000}},
      // Longer than either vector: fades over the shorter (2).
      {10, {1000, (10923 * 1000 + 5461 * 3000 + 8192) >> 14, (5462 * 1000 + 10922 * 3000 + 8192) >> 14}},
  };
  for (const Case& c : cases) {
    AudioVector a, b;
    Fill(&a, {1000, 1000, 1000});
    Fill(&b, {3000, 3000});
    a.CrossFade(b, c.fade);
    EXPECT_EQ(Values(a), c.expected) << c.fade;
  }
}

TEST(AudioMultiVectorTest, InterleavingAndReads) {
  AudioMultiVector none(0);
  EXPECT_EQ(none.Channels(), 1u);
  AudioMultiVector v(2);
  const int16_t interleaved[] = {1, -1, 2, -2, 3, -3, 4, -4};
  v.PushBackInterleaved(interleaved, 8);
  EXPECT_EQ(v.Size(), 4u);
  EXPECT_EQ(Values(v[1]), (std::vector<int16_t>{-1, -2, -3, -4}));
  int16_t out[8] = {0};
  EXPECT_EQ(v.ReadInterleavedFromIndex(0, 3, out), 6u);
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{1, -1, 2, -2, 3, -3}));
  EXPECT_EQ(v.ReadInterleavedFromIndex(9, 3, out), 0u);
  EXPECT_EQ(v.ReadInterleavedFromIndex(0, 3, nullptr), 0u);
  EXPECT_EQ(v.ReadInterleavedFromEnd(10, out), 8u);
  EXPECT_EQ(out[7], -4);
  v.AssertSize(2);
  EXPECT_EQ(v.Size(), 4u);
  v.AssertSize(6);
  EXPECT_EQ(v.Size(), 6u);
  EXPECT_EQ(v[1][5], 0);
}

TEST(AudioMultiVectorTest, PushBackFromIndex) {
  AudioMultiVector src(2), dst(2), empty(2), mono(1);
  const int16_t interleaved[] = {1, -1, 2, -2, 3, -3};
  src.PushBackInterleaved(interleaved, 6);
  dst.PushBackFromIndex(src, 1);
  EXPECT_EQ(Values(dst[0]), (std::vector<int16_t>{2, 3}));
  dst.PushBackFromIndex(src, 99);  // beyond the end: the last sample only
  EXPECT_EQ(Values(dst[1]), (std::vector<int16_t>{-2, -3, -3}));
  // From an empty source nothing is appended (the capped index would wrap).
  dst.PushBackFromIndex(empty, 0);
  EXPECT_EQ(dst.Size(), 3u);
  mono.PushBackFromIndex(src, 0);  // channel counts differ: nothing
  EXPECT_EQ(mono.Size(), 0u);
}

TEST(AudioMultiVectorTest, OverwriteCopyAndCrossFadePerChannel) {
  AudioMultiVector a(2), b(2), c(3);
  const int16_t x[] = {10, 20, 10, 20};
  const int16_t y[] = {1, 2};
  a.PushBackInterleaved(x, 4);
  b.PushBackInterleaved(y, 2);
  a.OverwriteAt(b, 5, 2);
  EXPECT_EQ(Values(a[0]), (std::vector<int16_t>{10, 10, 1}));
  EXPECT_EQ(Values(a[1]), (std::vector<int16_t>{20, 20, 2}));
  a.CopyFrom(&c);
  EXPECT_EQ(c[1].Size(), 3u);
  a.CopyFrom(nullptr);
  a.CrossFade(b, 0);
  EXPECT_EQ(a.Size(), 4u);
  a.PopFront(1);
  a.PopBack(1);
  EXPECT_EQ(Values(a[1]), (std::vector<int16_t>{20, 2}));
  a.Zeros(3);
  EXPECT_EQ(Values(a[0]), (std::vector<int16_t>{0, 0, 0}));
}

// A vector of 0..n-1 whose capacity equals its size, so that any insertion
// has to reallocate.
void FillFull(AudioVector* v, size_t n) {
  v->Clear();
  for (size_t i = 0; i < n; ++i) {
    const int16_t x = static_cast<int16_t>(i);
    v->PushBack(&x, 1);
  }
}

// Samples taken from the vector itself: the source must be read before the
// vector grows (the old array is freed) or moves or overwrites its samples.
TEST(AudioVectorTest, InsertFromItsOwnSamples) {
  struct Case {
    const char* name;
    size_t size;
    size_t reserve;  // 0: capacity equals size
    enum Op { kInsert, kFront, kBack, kOverwrite } op;
    size_t source;   // index of the first inserted sample
    size_t length;
    size_t position;
  } cases[] = {
      {"insert grows, source before position", 10, 0, Case::kInsert, 1, 3, 6},
      {"insert grows, source after position", 10, 0, Case::kInsert, 5, 4, 2},
      {"insert grows, source spans position", 10, 0, Case::kInsert, 3, 5, 5},
      {"insert grows, whole vector at the end", 10, 0, Case::kInsert, 0, 10, 10},
      {"insert in place, source after position", 10, 40, Case::kInsert, 6, 3, 1},
      {"insert in place, source spans position", 10, 40, Case::kInsert, 2, 6, 4},
      {"push front grows", 10, 0, Case::kFront, 4, 6, 0},
      {"push front grows, whole vector", 10, 0, Case::kFront, 0, 10, 0},
      {"push front in place", 10, 40, Case::kFront, 7, 3, 0},
      {"push back grows", 10, 0, Case::kBack, 2, 7, 10},
      {"push back in place", 10, 40, Case::kBack, 0, 10, 10},
      {"overwrite grows past the end", 10, 0, Case::kOverwrite, 2, 6, 8},
      {"overwrite in place, overlapping", 10, 0, Case::kOverwrite, 1, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioVector v;
    FillFull(&v, c.size);
    v.Reserve(c.reserve);
    if (c.reserve == 0) {
      ASSERT_EQ(v.Capacity(), c.size);
    }
    std::vector<int16_t> expected = Values(v);
    const std::vector<int16_t> inserted(expected.begin() + c.source,
                                        expected.begin() + c.source + c.length);
    if (c.op == Case::kOverwrite) {
      expected.resize(std::max(expected.size(), c.position + c.length));
      std::copy(inserted.begin(), inserted.end(), expected.begin() + c.position);
    } else {
      expected.insert(expected.begin() + c.position, inserted.begin(), inserted.end());
    }
    switch (c.op) {
      case Case::kInsert: v.InsertAt(&v[c.source], c.length, c.position); break;
      case Case::kFront: v.PushFront(&v[c.source], c.length); break;
      case Case::kBack: v.PushBack(&v[c.source], c.length); break;
      case Case::kOverwrite: v.OverwriteAt(&v[c.source], c.length, c.position); break;
    }
    EXPECT_EQ(Values(v), expected);
  }
}

// The whole-vector overload given the vector itself.
TEST(AudioVectorTest, PushFrontOfItself) {
  AudioVector v;
  FillFull(&v, 7);
  std::vector<int16_t> expected = Values(v);
  expected.insert(expected.end(), expected.begin(), expected.end());
  v.PushFront(v);
  EXPECT_EQ(Values(v), expected);
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// A vector that has had samples taken off its front keeps them where they
// are: every edit still reads and writes the samples in order, from the new
// first one, including edits that take samples from the vector itself.
TEST(AudioVectorTest, EditsAfterSamplesTakenOffTheFront) {
  struct Case {
    const char* name;
    void (*op)(AudioVector*);
    std::vector<int16_t> expected;  // from 3..9 after popping 0..2
  } cases[] = {
      {"read", [](AudioVector*) {}, {3, 4, 5, 6, 7, 8, 9}},
      {"push back past the end",
       [](AudioVector* v) {
         const int16_t x[] = {20, 21, 22, 23, 24};
         v->PushBack(x, 5);
       },
       {3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24}},
      {"push back its own samples", [](AudioVector* v) { v->PushBack(&(*v)[1], 4); },
       {3, 4, 5, 6, 7, 8, 9, 4, 5, 6, 7}},
      {"push back itself", [](AudioVector* v) { v->PushBack(*v); },
       {3, 4, 5, 6, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9}},
      {"push front", [](AudioVector* v) { const int16_t x[] = {1, 2}; v->PushFront(x, 2); },
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"push front itself", [](AudioVector* v) { v->PushFront(*v); },
       {3, 4, 5, 6, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9}},
      {"insert its own samples", [](AudioVector* v) { v->InsertAt(&(*v)[4], 3, 1); },
       {3, 7, 8, 9, 4, 5, 6, 7, 8, 9}},
      {"insert zeros", [](AudioVector* v) { v->InsertZerosAt(2, 6); }, {3, 4, 5, 6, 7, 8, 0, 0, 9}},
      {"overwrite past the end", [](AudioVector* v) { v->OverwriteAt(&(*v)[0], 4, 5); },
       {3, 4, 5, 6, 7, 3, 4, 5, 6}},
      {"extend", [](AudioVector* v) { v->Extend(3); }, {3, 4, 5, 6, 7, 8, 9, 0, 0, 0}},
      {"pop back", [](AudioVector* v) { v->PopBack(5); }, {3, 4}},
      {"pop front again", [](AudioVector* v) { v->PopFront(6); }, {9}},
      {"cross-fade of nothing", [](AudioVector* v) { AudioVector b; v->CrossFade(b, 2); },
       {3, 4, 5, 6, 7, 8, 9}},
      {"reserve moves to the start",
       [](AudioVector* v) {
         v->Reserve(v->Capacity());
         const int16_t x[] = {10};
         v->PushBack(x, 1);
       },
       {3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioVector v;
    FillFull(&v, 10);  // capacity 10: appends past the end must move
    v.PopFront(3);
    c.op(&v);
    EXPECT_EQ(Values(v), c.expected);
    AudioVector copy;
    v.CopyFrom(&copy);
    EXPECT_EQ(Values(copy), c.expected);
  }
}

// The sync buffer's use: a fixed length (1.44 s, 23 040 samples at 16 kHz)
// kept by appending a block and taking as much off the front, every 10 ms. The samples must come out in
// order and must not be moved on every block (only when the end of the
// array is reached, once per many blocks).
TEST(AudioVectorTest, QueueOfFixedLengthMovesItsSamplesRarely) {
  struct Case {
    size_t length;
    size_t block;
  } cases[] = {{23040, 160}, {8640, 480}, {1440, 160}, {100, 100}, {50, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " by " << c.block);
    AudioVector v(c.length);
    std::vector<int16_t> model(c.length, 0);
    int16_t next = 1;
    size_t moves = 0;
    const size_t blocks = 200;
    for (size_t b = 0; b < blocks; ++b) {
      std::vector<int16_t> block(c.block);
      for (int16_t& x : block) x = next++;
      const int16_t* before = &v[0];
      v.PushBack(block.data(), block.size());
      v.PopFront(block.size());
      model.insert(model.end(), block.begin(), block.end());
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(block.size()));
      if (&v[0] != before + c.block) ++moves;
      ASSERT_EQ(v.Size(), c.length);
      ASSERT_EQ(v[0], model.front());
      ASSERT_EQ(v[c.length - 1], model.back());
    }
    EXPECT_EQ(Values(v), model);
    // Each move leaves at least the queue's length free behind it: at most
    // one move per (length / block) blocks, and the first two set it up.
    const size_t per_move = std::max<size_t>(1, c.length / c.block);
    EXPECT_LE(moves, blocks / per_move + 2);
    if (c.length >= 4 * c.block) {
      EXPECT_LT(moves, blocks / 4);
    }
    EXPECT_LE(v.Capacity(), 2 * (c.length + c.block));
  }
}

}  // namespace
}  // namespace KovraRTC
