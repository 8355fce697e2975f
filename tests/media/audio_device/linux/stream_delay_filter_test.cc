#include "media/audio_device/linux/stream_delay_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

using KovraRTC::StreamDelayFilter;

namespace {

std::vector<int> Feed(StreamDelayFilter* filter, int blocks, const std::function<int(int)>& raw) {
  std::vector<int> out;
  for (int i = 0; i < blocks; ++i) out.push_back(filter->Update(raw(i)));
  return out;
}

int CountChanges(const std::vector<int>& v, size_t from) {
  int n = 0;
  for (size_t i = from + 1; i < v.size(); ++i) n += v[i] != v[i - 1] ? 1 : 0;
  return n;
}

// Raw figures as the capture worker sees them: the workers' 20 ms rhythm
// against the server's pieces makes them swing around a standing delay.
struct SwingCase {
  const char* name;
  std::vector<int> cycle;  // repeated raw figures (ms)
  int expected;            // the standing value handed on
};

TEST(StreamDelayFilterTest, ASwingingFigureIsHandedOnAsItsMean) {
  const SwingCase cases[] = {
      {"two blocks in turn", {40, 60}, 50},
      {"the worker's burst of three", {34, 44, 54}, 44},
      {"uneven pieces", {23, 46, 31, 38, 42, 29}, 35},
      {"steady", {54}, 54},
  };
  for (const SwingCase& c : cases) {
    StreamDelayFilter filter;
    const std::vector<int> out =
        Feed(&filter, 300, [&](int i) { return c.cycle[static_cast<size_t>(i) % c.cycle.size()]; });
    EXPECT_EQ(c.cycle[0], out[0]) << c.name;
    for (size_t i = StreamDelayFilter::kWindowBlocks; i < out.size(); ++i) {
      ASSERT_LE(std::abs(out[i] - c.expected), StreamDelayFilter::kHysteresisMs) << c.name << " block " << i;
    }
    EXPECT_LE(CountChanges(out, StreamDelayFilter::kWindowBlocks), 0) << c.name;
  }
}

// A real move of the delay (a stream restarted with 60 ms more queued) is
// followed within the window, in a few steps and without overshoot, to
// within the band.
TEST(StreamDelayFilterTest, AStepIsFollowedWithinTheWindow) {
  StreamDelayFilter filter;
  const std::vector<int> out = Feed(&filter, 200, [](int i) { return (i < 100 ? 50 : 110) + (i % 2 ? 8 : -8); });
  EXPECT_EQ(50, out[99]);
  for (size_t i = 100; i < out.size(); ++i) {
    ASSERT_GE(out[i], out[i - 1]) << i;
    ASSERT_LE(out[i], 110) << i;
  }
  EXPECT_NEAR(110, out[100 + StreamDelayFilter::kWindowBlocks], StreamDelayFilter::kHysteresisMs);
  EXPECT_LE(CountChanges(out, 99), 12);
}

// A slow drift moves the value in steps just past the band, each a few
// blocks apart, never more than the band away from the window's mean.
TEST(StreamDelayFilterTest, ASlowDriftMovesInBandSteps) {
  StreamDelayFilter filter;
  std::vector<int> raw;
  const std::vector<int> out = Feed(&filter, 600, [&](int i) {
    raw.push_back(40 + i / 20);
    return raw.back();
  });
  int steps = 0;
  for (size_t i = StreamDelayFilter::kWindowBlocks; i < out.size(); ++i) {
    double mean = 0;
    for (size_t k = i + 1 - StreamDelayFilter::kWindowBlocks; k <= i; ++k) mean += raw[k];
    mean /= StreamDelayFilter::kWindowBlocks;
    ASSERT_LE(std::abs(out[i] - mean), StreamDelayFilter::kHysteresisMs + 0.5) << i;
    if (out[i] != out[i - 1]) {
      ++steps;
      ASSERT_GT(out[i] - out[i - 1], StreamDelayFilter::kHysteresisMs) << i;
    }
  }
  EXPECT_GE(steps, 4);
  EXPECT_LE(steps, 6);
}

TEST(StreamDelayFilterTest, NegativeFiguresCountAsZeroAndResetStartsOver) {
  StreamDelayFilter filter;
  EXPECT_EQ(0, filter.Update(-20));
  Feed(&filter, 100, [](int) { return 80; });
  EXPECT_NEAR(80, filter.value_ms(), StreamDelayFilter::kHysteresisMs);
  filter.Reset();
  EXPECT_EQ(30, filter.Update(30));
}

}  // namespace
