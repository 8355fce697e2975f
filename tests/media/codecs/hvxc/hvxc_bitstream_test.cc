// Bit buffer, streams, noise generator and signal helpers of the HVXC codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/codecs/hvxc/hvxc_bitstream.h"
#include "media/codecs/hvxc/hvxc_signal.h"
#include "media/codecs/hvxc/hvxc_tables.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/media/codecs/codec_test_util.h"

namespace {

// Frees through the library's own function when the pointer leaves scope. The tests close each
// stream by hand before that, so no stream outlives its buffer.
struct BufferDeleter {
  void operator()(HvxcBitBuffer* b) const { BsFreeBuffer(b); }
};
using BufferPtr = std::unique_ptr<HvxcBitBuffer, BufferDeleter>;

// The three writes 1, 01 and 0 line up as 1010, which fills the byte from the top and gives 0xA0.
// The valid count is then 4, the bits written, not the 16 allocated.
TEST(HvxcBitStream, WritesMostSignificantBitFirst) {
  BufferPtr b(BsAllocBuffer(16));
  HvxcBitStream* w = BsOpenBufferWrite(b.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(BsPutBit(w, 1, 1), 0);
  EXPECT_EQ(BsPutBit(w, 1, 2), 0);  // bits 01
  EXPECT_EQ(BsPutBit(w, 0, 1), 0);
  BsClose(w);
  EXPECT_EQ(BsGetBufferAddr(b.get())[0], 0xA0);
  EXPECT_EQ(BsBufferNumBit(b.get()), 4);
}

// Widths and values run in parallel, one entry per read. The value at the failing index is a
// filler that is not compared.
struct ReadCase {
  std::vector<uint8_t> bytes;
  int64_t valid;
  std::vector<int> widths;
  std::vector<uint64_t> values;
  int failing_read;  // index of the read expected to fail, -1 for none
  int64_t pos_after_fail;  // the pieces before the failing one stay read
};

class HvxcBitReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HvxcBitReadTable, ReadsFieldsAndStopsAtTheValidBits) {
  const ReadCase& c = GetParam();
  BufferPtr b(BsAllocBuffer(static_cast<int64_t>(c.bytes.size()) * 8));
  memcpy(BsGetBufferAddr(b.get()), c.bytes.data(), c.bytes.size());
  // Copying bytes into the buffer's memory does not tell it how many bits count, so the limit is
  // set by hand. It may be lower than the bytes present, as with 3 valid bits in one byte.
  BsSetBufferBit(b.get(), c.valid);
  HvxcBitStream* r = BsOpenBufferRead(b.get());
  for (size_t i = 0; i < c.widths.size(); i++) {
    // A start value that no case expects, so a read that returns 0 must really have stored it,
    // even at width 0.
    uint64_t v = 99;
    int rc = BsGetBit(r, &v, c.widths[i]);
    if (static_cast<int>(i) == c.failing_read) {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(BsCurrentBit(r), c.pos_after_fail);
    } else {
      EXPECT_EQ(rc, 0) << "read " << i;
      EXPECT_EQ(v, c.values[i]) << "read " << i;
    }
  }
  BsClose(r);
}

// 0x5A is 01011010: five bits give 01011 = 11, the next three give 010 = 2. In 0xFF 0x00 the
// 12-bit read starts in mid-byte and joins 1111 with eight zeros to 0xF00. Asking for 4 bits when
// 3 are valid fails with nothing consumed.
INSTANTIATE_TEST_SUITE_P(
    Cases, HvxcBitReadTable,
    ::testing::Values(ReadCase{{0x5A}, 8, {5, 3}, {11, 2}, -1, 0},
                      // 40 valid bits: five bytes read, the 41st bit fails.
                      ReadCase{{1, 2, 3, 4, 5, 6}, 40, {8, 8, 8, 8, 8, 1}, {1, 2, 3, 4, 5, 0}, 5, 40},
                      ReadCase{{0xFF, 0x00}, 16, {0, 4, 12}, {0, 15, 0xF00}, -1, 0},
                      ReadCase{{0x80}, 3, {4}, {0}, 0, 0},
                      // 10 valid bits: the 5 bits to the byte's end are read,
                      // the next piece of 3 fails.
                      ReadCase{{0xE5, 0xC0}, 10, {3, 8}, {7, 0}, 1, 8}));

TEST(HvxcBitStream, CloseWithRemovalKeepsTheUnreadBits) {
  BufferPtr b(BsAllocBuffer(40));
  const uint8_t data[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  memcpy(BsGetBufferAddr(b.get()), data, 5);
  BsSetBufferBit(b.get(), 40);
  HvxcBitStream* r = BsOpenBufferRead(b.get());
  uint64_t v;
  ASSERT_EQ(BsGetBit(r, &v, 12), 0);
  EXPECT_EQ(v, 0x123u);
  // Closing with removal drops the 12 bits read and moves the rest to the front, so 40 - 12 = 28
  // bits remain and the four-bit shift runs across all bytes.
  EXPECT_EQ(BsCloseRemove(r, 1), 0);
  EXPECT_EQ(BsBufferNumBit(b.get()), 28);
  // 4 unread bits of the second byte (0x4), then 0x56, 0x78, 0x9A.
  const uint8_t* d = BsGetBufferAddr(b.get());
  EXPECT_EQ(d[0], 0x45);
  EXPECT_EQ(d[1], 0x67);
  EXPECT_EQ(d[2], 0x89);
  // 28 bits end in the middle of the fourth byte, so only its upper half is compared.
  EXPECT_EQ(d[3] & 0xF0, 0xA0);
}

TEST(HvxcBitStream, MisuseIsAnErrorResultAndLogged) {
  kovra::fakes::scoped_log_recorder rec;
  BufferPtr b(BsAllocBuffer(16));
  HvxcBitStream* w = BsOpenBufferWrite(b.get());
  // The value 4 is binary 100 and needs three bits; it is refused, not cut down to two.
  EXPECT_EQ(BsPutBit(w, 4, 2), 1);
  EXPECT_EQ(rec->count_containing("BsPutBit: data requires more than 2 bits (0x4)"), 1u);
  // The width is judged by itself: 33 is refused although the value 0 would fit.
  EXPECT_EQ(BsPutBit(w, 0, 33), 1);
  EXPECT_EQ(rec->count_containing("BsPutBit: number of bits out of range (33)"), 1u);
  uint64_t v;
  EXPECT_EQ(BsGetBit(w, &v, 1), 1);
  EXPECT_EQ(rec->count_containing("BsGetBit: stream not in read mode"), 1u);
  // A stream may not be given its own buffer to append.
  EXPECT_EQ(BsPutBuffer(w, b.get()), 1);
  // Writes past the size fail without touching memory beyond the buffer.
  EXPECT_EQ(BsPutBit(w, 0xFFFF, 16), 0);
  EXPECT_EQ(BsPutBit(w, 1, 1), 1);
  EXPECT_EQ(rec->count_containing("BsPutBit: error writing bit stream"), 1u);
  BsClose(w);
  EXPECT_EQ(BsBufferNumBit(b.get()), 16);
}

TEST(HvxcBitStream, ValidBitsNeverExceedTheSize) {
  kovra::fakes::scoped_log_recorder rec;
  BufferPtr b(BsAllocBuffer(480));
  // 61 bytes are 488 bits, so the count is limited to 480 and the limited value is returned. A
  // negative count becomes 0.
  EXPECT_EQ(BsSetBufferBit(b.get(), 61 * 8), 480);
  EXPECT_EQ(BsBufferNumBit(b.get()), 480);
  EXPECT_EQ(BsSetBufferBit(b.get(), -5), 0);
  EXPECT_GE(rec->size(), 2u);
}

TEST(HvxcBitStream, AllocationFailureIsReported) {
  kovra::fakes::scoped_log_recorder rec;
  // The argument picks which coming allocation fails: 1 hits the buffer object, 2 the data it
  // points to. Once the failure has struck, allocation works again, as the last call shows.
  HvxcFailAllocationAfter(1);
  EXPECT_EQ(BsAllocBuffer(80), nullptr);
  EXPECT_EQ(rec->count_containing("BsAllocBuffer: memory allocation error (buffer)"), 1u);
  HvxcFailAllocationAfter(2);
  EXPECT_EQ(BsAllocBuffer(80), nullptr);
  EXPECT_EQ(rec->count_containing("BsAllocBuffer: memory allocation error (data)"), 1u);
  BufferPtr ok(BsAllocBuffer(80));
  EXPECT_NE(ok, nullptr);
}

TEST(HvxcRandomTest, FirstValueAfterSeedZero) {
  HvxcRandom r{};
  random1init(&r, 0, 0);
  EXPECT_EQ(random1(&r), 1103527590);
  // A period restarts the sequence.
  HvxcRandom p{};
  random1init(&p, 0, 3);
  // These two draws only move the generator on. With 3 as the last argument it is the third draw,
  // not the fourth, that equals the first.
  int32_t a = random1(&p), b = random1(&p);
  EXPECT_EQ(random1(&p), 1103527590);
  (void)a;
  (void)b;
}

TEST(HvxcRandomTest, GaussianIsFiniteAndUnitScaled) {
  HvxcRandom r{};
  random1init(&r, 0, 0);
  double s = 0.0, s2 = 0.0;
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    float g = hvxc_gauss_unit(&r);
    ASSERT_TRUE(std::isfinite(g));
    s += g;
    s2 += g * g;
  }
  // The spread of a mean over 20000 unit draws is about 0.007 and that of the mean square about
  // 0.01, so both tolerances leave wide room. The fixed seed makes the outcome repeatable.
  EXPECT_NEAR(s / n, 0.0, 0.05);
  EXPECT_NEAR(s2 / n, 1.0, 0.1);
  for (int i = 0; i < n; i++) ASSERT_TRUE(std::isfinite(get_gaussian(&r)));
}

TEST(HvxcSignal, RoundingAndPhaseWrap) {
  // Halves go up towards plus infinity, not away from zero: 2.5 gives 3 but -2.5 gives -2.
  EXPECT_EQ(IPC_inint(2.5), 3);
  EXPECT_EQ(IPC_inint(-2.5), -2);
  EXPECT_NEAR(modu2pai(1.5f * kHvxcPi), -0.5f * kHvxcPi, 1e-5);
  EXPECT_NEAR(modu2pai(-1.5f * kHvxcPi), 0.5f * kHvxcPi, 1e-5);
  float re[256] = {0}, im[256] = {0}, mag[256], ph[256];
  // Silence has no defined phase; it has to come out as 0, and a NaN would fail the comparison.
  float zero[256] = {0};
  IPC_fcall_fft(zero, mag, ph, re, im);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(mag[i], 0.0f);
    EXPECT_EQ(ph[i], 0.0f);
  }
}

TEST(HvxcSignal, FftMatchesNumpy) {
  if (!codec_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  std::string dir = codec_test::MakeTempDir();
  const int n = 512;
  std::vector<float> re(n), im(n);
  for (int i = 0; i < n; i++) {
    re[i] = static_cast<float>(sin(0.37 * i) + 0.25 * cos(1.3 * i) + (i % 7) * 0.1);
    im[i] = static_cast<float>(0.5 * sin(0.11 * i * i));
  }
  // All 512 real parts come first, then the 512 imaginary parts; the script splits the file at
  // that same place.
  FILE* f = fopen((dir + "/in.f32").c_str(), "wb");
  fwrite(re.data(), 4, n, f);
  fwrite(im.data(), 4, n, f);
  fclose(f);
  // The transform works in place, so it gets copies and the originals stay for the check of the
  // inverse.
  std::vector<float> fr = re, fi = im;
  // The last argument is the power of two of the length: 2^9 = 512.
  IPC_fft(fr.data(), fi.data(), 9);
  std::string out = codec_test::RunOutput(
      "/usr/bin/python3 -c \"import numpy as np; d=np.fromfile('" + dir +
      "/in.f32',np.float32); x=d[:512]+1j*d[512:]; X=np.fft.fft(x.astype(np.complex128));"
      "[print(repr(v.real),repr(v.imag)) for v in X]\"");
  std::vector<double> ref;
  double a, b;
  const char* p = out.c_str();
  int used = 0;
  // %n stores how many characters were consumed and is not counted in the result, so 2 means a
  // full pair and p can step past it.
  while (sscanf(p, "%lf %lf%n", &a, &b, &used) == 2) {
    ref.push_back(a);
    ref.push_back(b);
    p += used;
  }
  ASSERT_EQ(ref.size(), static_cast<size_t>(2 * n));
  for (int k = 0; k < n; k++) {
    EXPECT_NEAR(fr[k], ref[2 * k], 2e-3) << k;
    EXPECT_NEAR(fi[k], ref[2 * k + 1], 2e-3) << k;
  }
  // The inverse brings the input back.
  IPC_ifft(fr.data(), fi.data(), 9);
  // No division by 512 is made here, so the inverse has to apply that scale itself.
  for (int k = 0; k < n; k++) {
    EXPECT_NEAR(fr[k], re[k], 1e-4);
    EXPECT_NEAR(fi[k], im[k], 1e-4);
  }
  codec_test::RemoveDir(dir);
}

TEST(HvxcSignal, LspOfFlatSpectrumGivesNoPrediction) {
  float lsp[11], alpha[11];
  // Ten line frequencies spaced evenly between 0 and 0.5, from about 0.045 to 0.455, describe a
  // flat spectrum, whose predictor coefficients are all zero. The arrays count from 1, so index 0
  // is unused.
  for (int k = 1; k <= 10; k++) lsp[k] = k * 0.5f / 11.0f;
  IPC_lsp_lpc(lsp, alpha);
  for (int k = 1; k <= 10; k++) EXPECT_NEAR(alpha[k], 0.0f, 1e-5);
}

TEST(HvxcSignal, ConstantTablesAreSharedAndSmall) {
  const HvxcConstTables& a = HvxcConst();
  const HvxcConstTables& b = HvxcConst();
  EXPECT_EQ(&a, &b);
  double e = 0.0;
  for (float v : a.ipc_coef) e += v * v;
  EXPECT_NEAR(e, 1.0, 1e-5);
  // The sum of a window's samples is its transform at frequency zero, which the table holds at
  // index 1024.
  EXPECT_NEAR(a.bssAmp[1024], [&] { double s = 0; for (float v : a.ipc_coef) s += v; return s; }(), 1e-3);
  // The sum is kept by hand, so a new table counts against the 200 KiB limit only once it is added
  // here.
  const size_t codebooks =
      sizeof(hvxc_lsp_cb1) + sizeof(hvxc_lsp_cb2d_lo) + sizeof(hvxc_lsp_cb2d_hi) +
      sizeof(hvxc_lsp_cb2p_lo) + sizeof(hvxc_lsp_cb2p_hi) + sizeof(hvxc_lsp_enh) +
      sizeof(hvxc_env_gain) + sizeof(hvxc_env_shape1) + sizeof(hvxc_env_shape2) +
      sizeof(hvxc_env_enh1) + sizeof(hvxc_env_enh2) + sizeof(hvxc_env_enh3) +
      sizeof(hvxc_env_enh4) + sizeof(hvxc_exc_gain) + sizeof(hvxc_exc_shape) +
      sizeof(hvxc_exc_gain_l1) + sizeof(hvxc_exc_shape_l1);
  EXPECT_LT(codebooks + sizeof(HvxcConstTables), 200u * 1024u);
  // The excitation gains are the codec's fixed values, in their order.
  EXPECT_EQ(hvxc_exc_gain[0], 16.25f);
  EXPECT_EQ(hvxc_exc_gain[15], 4692.0f);
  EXPECT_EQ(hvxc_exc_gain_l1[3], 410.0f);
}

}  // namespace
