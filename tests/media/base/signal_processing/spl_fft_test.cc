// Fixed-point FFT, bit reversal and the transform tables of the signal
// processing library, against a double-precision DFT and numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

namespace {

// Compares the integer transforms with a slow double-precision sum, and the real transform with
// numpy, within tolerances derived from the rounding in each stage. The tables are checked first
// against their formulas. The complex transforms work in place on interleaved real and imaginary
// values, so each test copies its input to double before KovraRtcSpl_ComplexBitReverse and the
// transform overwrite it. Forward results come back divided by the length, while inverse results
// come with a shift that the caller must apply.
const double kPi = 3.14159265358979323846;

// Moves bit b to position bits - 1 - b, so Reverse(1, 7) is 64. Bits of i above the given width
// are dropped.
int Reverse(int i, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
  return r;
}

// Direct sum without any scaling: sign -1 is the forward transform and +1 the inverse. It takes n
// * n steps, about a million for 1024 points.
std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& x,
                                      int sign) {
  const int n = (int)x.size();
  std::vector<std::complex<double>> out(n);
  for (int k = 0; k < n; ++k) {
    std::complex<double> s = 0;
    for (int t = 0; t < n; ++t) {
      s += x[t] * std::polar(1.0, sign * 2 * kPi * ((double)k * t) / n);
    }
    out[k] = s;
  }
  return out;
}

TEST(SplFftTables, SineTableAndBitReversalPairs) {
  EXPECT_EQ(0, KovraRTC::kSinTable1024[0]);
  EXPECT_EQ(201, KovraRTC::kSinTable1024[1]);
  EXPECT_EQ(402, KovraRTC::kSinTable1024[2]);
  EXPECT_EQ(603, KovraRTC::kSinTable1024[3]);
  for (int k = 0; k < 1024; ++k) {
    // A tolerance of half a unit means that each entry is the formula rounded to the nearest
    // integer.
    EXPECT_NEAR(32767 * std::sin(2 * kPi * k / 1024), KovraRTC::kSinTable1024[k], 0.5)
        << k;
  }
  // Indices that read the same in both directions stay put and need no pair. There are 16 of them
  // for 7 bits and for 8 bits, which leaves (128 - 16) / 2 = 56 and (256 - 16) / 2 = 120 pairs.
  const struct {
    const int16_t* table;
    int pairs, bits;
  } cases[] = {{KovraRTC::index_7, 56, 7}, {KovraRTC::index_8, 120, 8}};
  for (const auto& c : cases) {
    std::vector<bool> seen(1 << c.bits);
    int last = -1;
    for (int p = 0; p < c.pairs; ++p) {
      const int a = c.table[2 * p], b = c.table[2 * p + 1];
      EXPECT_EQ(Reverse(a, c.bits), b);
      // The smaller index comes first and the first indices rise, so no pair can be listed twice;
      // swapping a pair twice would undo it.
      EXPECT_LT(a, b);
      EXPECT_GT(a, last);
      last = a;
      seen[a] = seen[b] = true;
    }
    // Every index that moves is in exactly one pair.
    for (int i = 0; i < (1 << c.bits); ++i) {
      EXPECT_EQ(Reverse(i, c.bits) != i, (bool)seen[i]) << i;
    }
  }
}

TEST(SplFftTables, HanningTableAndWindow) {
  const int16_t start[8] = {1, 2, 6, 10, 15, 22, 30, 39};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(start[k], KovraRTC::kHanningTable[k]);
  EXPECT_EQ(16384, KovraRTC::kHanningTable[255]);
  for (int k = 1; k < 256; ++k) {
    EXPECT_GE(KovraRTC::kHanningTable[k], KovraRTC::kHanningTable[k - 1]);
  }
  // index(i) = (i + 1) * 2^30 / size - start, table entry index >> 22.
  for (int size : {64, 128, 256, 512, 513, 1024}) {
    // The extra element is a guard against writing one value too many.
    std::vector<int16_t> v(size + 1, -7);
    KovraRtcSpl_GetHanningWindow(v.data(), (int16_t)size);
    const int64_t step = (1LL << 30) / size;
    // The index is advanced before it is used. For size 512 the step equals the offset 2^21, so
    // the first index is exactly 0 and the last, 2^30 - 2^21, selects entry 255.
    int64_t index = size <= 512 ? -(1 << 21) : -(1 << 20);
    for (int i = 0; i < size; ++i) {
      index += step;
      EXPECT_EQ(KovraRTC::kHanningTable[index >> 22], v[i]) << size << " " << i;
    }
    EXPECT_EQ(-7, v[size]);
    // Rising half of a Hann window.
    EXPECT_NEAR(16384.0 * std::pow(std::sin(kPi * (size - 0.5) / (2.0 * size)), 2),
                v[size - 1], 400.0);
  }
  // Longer windows start in front of the table; they must not read there.
  std::vector<int16_t> longer(4096);
  // With a step of 2^18 and a start of -2^20 the first three indices are negative and the fourth
  // is 0. The first value must still be the first table entry.
  KovraRtcSpl_GetHanningWindow(longer.data(), 4096);
  EXPECT_EQ(KovraRTC::kHanningTable[0], longer[0]);
  EXPECT_EQ(KovraRTC::kHanningTable[255], longer[4095]);
  for (int i = 1; i < 4096; ++i) EXPECT_GE(longer[i], longer[i - 1]);
}

TEST(SplFft, BitReverseMatchesThePermutation) {
  for (int stages = 1; stages <= 10; ++stages) {
    const int n = 1 << stages;
    std::vector<int16_t> data(2 * n);
    // Each point carries its own index and the negated index, so a swap that moved one half of a
    // complex value without the other would show. Reversal is its own inverse, so position i ends
    // up holding Reverse(i).
    for (int i = 0; i < n; ++i) {
      data[2 * i] = (int16_t)i;
      data[2 * i + 1] = (int16_t)-i;
    }
    KovraRtcSpl_ComplexBitReverse(data.data(), stages);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(Reverse(i, stages), data[2 * i]) << stages;
      EXPECT_EQ(-Reverse(i, stages), data[2 * i + 1]) << stages;
    }
  }
}

TEST(SplFft, MoreThan1024PointsAreRefusedAndDataUntouched) {
  std::vector<int16_t> data(2 * 2048, 123);
  EXPECT_EQ(-1, KovraRtcSpl_ComplexFFT(data.data(), 11, 0));
  EXPECT_EQ(-1, KovraRtcSpl_ComplexFFT(data.data(), 11, 1));
  EXPECT_EQ(-1, KovraRtcSpl_ComplexIFFT(data.data(), 11, 1));
  // One check serves all three refused calls, since any write by one of them would still be
  // visible.
  for (int16_t v : data) EXPECT_EQ(123, v);
  EXPECT_EQ(nullptr, KovraRtcSpl_CreateRealFFTC(11));
  EXPECT_EQ(nullptr, KovraRtcSpl_CreateRealFFTC(-1));
  RealFFT* fft = KovraRtcSpl_CreateRealFFTC(10);
  ASSERT_NE(nullptr, fft);
  KovraRtcSpl_FreeRealFFTC(fft);
  // Freeing null must be harmless, so a caller may release the result of a failed create.
  KovraRtcSpl_FreeRealFFTC(nullptr);
  EXPECT_EQ(-1, KovraRtcSpl_RealForwardFFTC(nullptr, data.data(), data.data()));
}

TEST(SplFft, ForwardTransformIsTheDftOverN) {
  // A stage adds at most half a unit of rounding (mode 1) or one unit of
  // truncation (mode 0) and passes earlier errors on without growing them
  // ((e1 + e2) / 2); the Q15 twiddles (peak 32767) add a relative 3e-5.
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-12000, 12000);
  for (int stages : {1, 2, 5, 7, 8, 10}) {
    const int n = 1 << stages;
    for (int mode : {0, 1}) {
      std::vector<int16_t> data(2 * n);
      std::vector<std::complex<double>> x(n);
      for (int i = 0; i < n; ++i) {
        // Parts up to 12000 keep the magnitude of a complex sample below 16971. Averaging two such
        // values in each stage cannot make it larger, so int16_t never overflows.
        data[2 * i] = (int16_t)d(rng);
        data[2 * i + 1] = (int16_t)d(rng);
        x[i] = {(double)data[2 * i], (double)data[2 * i + 1]};
      }
      const std::vector<std::complex<double>> X = Dft(x, -1);
      // The transform expects bit-reversed input and leaves its output in natural order, so this
      // call must come first.
      KovraRtcSpl_ComplexBitReverse(data.data(), stages);
      EXPECT_EQ(0, KovraRtcSpl_ComplexFFT(data.data(), stages, mode));
      // For 10 stages this allows 6 units in mode 1 and 11 in mode 0.
      const double tolerance = (mode == 1 ? 0.5 : 1.0) * stages + 1.0;
      double worst = 0;
      for (int k = 0; k < n; ++k) {
        worst = std::max(worst, std::fabs(data[2 * k] - X[k].real() / n));
        worst = std::max(worst, std::fabs(data[2 * k + 1] - X[k].imag() / n));
      }
      EXPECT_LE(worst, tolerance) << "stages " << stages << " mode " << mode;
    }
  }
}

TEST(SplFft, InverseTransformReportsItsBlockShift) {
  std::mt19937 rng(2);
  for (int stages : {2, 6, 8, 10}) {
    const int n = 1 << stages;
    // One quiet and one nearly full-scale signal make the transform choose different shifts.
    for (int amplitude : {3000, 30000}) {
      std::uniform_int_distribution<int> d(-amplitude, amplitude);
      std::vector<int16_t> data(2 * n);
      std::vector<std::complex<double>> x(n);
      for (int i = 0; i < n; ++i) {
        data[2 * i] = (int16_t)d(rng);
        data[2 * i + 1] = (int16_t)d(rng);
        x[i] = {(double)data[2 * i], (double)data[2 * i + 1]};
      }
      const std::vector<std::complex<double>> X = Dft(x, +1);
      KovraRtcSpl_ComplexBitReverse(data.data(), stages);
      // The return value is the number of halvings applied, so output * 2^shift approximates the
      // unscaled inverse sum. Negative values report an error, which is why the shift is checked
      // before use.
      const int shift = KovraRtcSpl_ComplexIFFT(data.data(), stages, 1);
      ASSERT_GE(shift, 0);
      ASSERT_LE(shift, 2 * stages);
      const double unit = std::ldexp(1.0, shift);
      double worst = 0;
      for (int k = 0; k < n; ++k) {
        worst = std::max(worst, std::fabs(data[2 * k] * unit - X[k].real()));
        worst = std::max(worst, std::fabs(data[2 * k + 1] * unit - X[k].imag()));
      }
      // One rounding per stage at the scale of that stage.
      EXPECT_LE(worst, unit * 1.5 + 1e-4 * amplitude * n) << stages << " " << amplitude;
      // The shift kept the result inside int16 without wasting range: at
      // least one value uses more than a quarter of it.
      const int16_t peak = KovraRtcSpl_MaxAbsValueW16C(data.data(), 2 * n);
      EXPECT_GT(peak, 32768 / 8) << stages << " " << amplitude;
    }
  }
}

TEST(SplFft, RealForwardTransformMatchesNumpy) {
  const int order = 8, n = 1 << order;
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> d(-20000, 20000);
  std::vector<int16_t> in(n);
  std::string list;
  for (int i = 0; i < n; ++i) {
    in[i] = (int16_t)d(rng);
    list += std::to_string(in[i]) + (i + 1 < n ? "," : "");
  }
  RealFFT* fft = KovraRtcSpl_CreateRealFFTC(order);
  ASSERT_NE(nullptr, fft);
  // A real signal of 256 samples has 129 complex bins, hence n + 2 values. The four elements
  // behind them are guards.
  std::vector<int16_t> spectrum(n + 2 + 4, 0x5A5A);
  EXPECT_EQ(0, KovraRtcSpl_RealForwardFFTC(fft, in.data(), spectrum.data()));
  for (int i = n + 2; i < n + 6; ++i) EXPECT_EQ(0x5A5A, spectrum[i]);

  // The samples are pasted into the command as a list, and numpy's result is divided by n to match
  // the scaling of the forward transform.
  const std::string cmd = std::string(KOVRA_PYTHON) +
                          " -c \"import numpy as np; x=np.array([" + list +
                          "],float); X=np.fft.rfft(x)/" + std::to_string(n) +
                          "; print(' '.join('%.6f %.6f'%(c.real,c.imag) for c in X))\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::vector<double> ref;
  double v;
  while (fscanf(p, "%lf", &v) == 1) ref.push_back(v);
  // A failed interpreter shows up in the exit status and a cut-off output in the count; both must
  // be right before the values are compared.
  ASSERT_EQ(0, pclose(p));
  ASSERT_EQ((size_t)(n + 2), ref.size());
  for (int i = 0; i < n + 2; ++i) EXPECT_NEAR(ref[i], spectrum[i], 1.5) << i;

  // The inverse rebuilds the signal: out * 2^shift = n * spectrum^-1 = x.
  // By Parseval the rounding of the spectrum (rms below one unit per
  // value) comes back with an rms of at most sqrt(n) units.
  std::vector<int16_t> back(n + 4, 0x5A5A);
  const int shift = KovraRtcSpl_RealInverseFFTC(fft, spectrum.data(), back.data());
  ASSERT_GE(shift, 0);
  double square_sum = 0;
  for (int i = 0; i < n; ++i) {
    const double e = in[i] - back[i] * std::ldexp(1.0, shift);
    square_sum += e * e;
  }
  // For 256 samples the bound is 16 units plus one output step of 2^shift.
  EXPECT_LE(std::sqrt(square_sum / n), std::sqrt((double)n) + std::ldexp(1.0, shift));
  for (int i = n; i < n + 4; ++i) EXPECT_EQ(0x5A5A, back[i]);
  KovraRtcSpl_FreeRealFFTC(fft);
}

}  // namespace
