/*
 * Feeds 10 ms pieces to a window that collects them and calls the detector once it is full, then
 * compares the results with a second detector given whole windows. Configure fixes the rate and
 * window length before any piece is processed. The other test covers refused settings, a piece of
 * the wrong size and a failing detector.
 */
#include "media/audio_processing/vad/vad_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int16_t> Signal(size_t n, int seed) {
  std::vector<int16_t> v(n);
  uint32_t s = static_cast<uint32_t>(seed);
  for (size_t i = 0; i < n; i++) {
    s = s * 1103515245u + 12345u;
    double env = (i / 4000) % 2 ? 0.02 : 1.0;  // bursts and quiet stretches
    // Peaks stay near 14192 (8192 of noise plus 6000 of sine), within int16_t.
    v[i] = static_cast<int16_t>(env * ((static_cast<int>((s >> 16) & 0x7FFF) - 16384) / 2 +
                                       6000 * std::sin(0.3 * i)));
  }
  return v;
}

// Fed 10 ms pieces, a 20 or 30 ms window decides exactly as the detector
// does on the whole window, and keeps the last decision in between.
TEST(VadWindowTest, GathersPiecesIntoTheWindow) {
  struct Case {
    int rate;
    int frame_ms;
  } cases[] = {{8000, 10}, {16000, 20}, {32000, 30}, {48000, 30}, {48000, 20}};
  for (const Case& c : cases) {
    // Two detectors are needed because every decision adapts the model; given the same windows in
    // the same order, they stay in step.
    VadInst* a = KovraRtcVad_Create();
    VadInst* b = KovraRtcVad_Create();
    ASSERT_EQ(0, KovraRtcVad_Init(a));
    ASSERT_EQ(0, KovraRtcVad_Init(b));
    KovraRTC::VadWindow window;
    ASSERT_EQ(0, window.Configure(c.rate, c.frame_ms));
    const size_t piece = c.rate / 100;
    const size_t pieces = c.frame_ms / 10;
    std::vector<int16_t> pcm = Signal(piece * pieces * 60, c.rate);
    // Until the first window is full, the expected answer is 0.
    int last = 0;
    for (size_t w = 0; w < 60; w++) {
      for (size_t k = 0; k < pieces; k++) {
        int got = window.Process(a, pcm.data() + (w * pieces + k) * piece, piece);
        // With a 10 ms window there is one piece, so every call decides and nothing is kept.
        if (k + 1 < pieces) {
          EXPECT_EQ(last, got) << "kept while gathering";
        } else {
          int expected = KovraRtcVad_Process(b, c.rate, pcm.data() + w * pieces * piece,
                                             piece * pieces);
          EXPECT_EQ(expected, got) << c.rate << " " << c.frame_ms << " window " << w;
          last = got;
        }
      }
    }
    KovraRtcVad_Free(a);
    KovraRtcVad_Free(b);
  }
}

TEST(VadWindowTest, RefusesBadSettingsAndPieces) {
  KovraRTC::VadWindow window;
  EXPECT_EQ(-1, window.Configure(16000, 15));
  EXPECT_EQ(-1, window.Configure(44100, 10));
  ASSERT_EQ(0, window.Configure(16000, 30));
  VadInst* vad = KovraRtcVad_Create();
  ASSERT_EQ(0, KovraRtcVad_Init(vad));
  std::vector<int16_t> piece(480, 0);
  // 480 samples would fill the whole 30 ms window, yet they are refused and nothing is gathered.
  EXPECT_EQ(-1, window.Process(vad, piece.data(), 480)) << "a piece is 10 ms";
  EXPECT_EQ(0u, window.gathered());
  EXPECT_EQ(0, window.Process(vad, piece.data(), 160));
  EXPECT_EQ(160u, window.gathered());
  KovraRtcVad_Free(vad);
  VadInst* raw = KovraRtcVad_Create();  // not initialised: the detector fails
  // Drops the 160 samples gathered above; otherwise the second piece below would already complete
  // the window.
  window.Reset();
  window.Process(raw, piece.data(), 160);
  window.Process(raw, piece.data(), 160);
  // The third piece makes 3 * 160 = 480 samples, so the detector runs and its failure is passed
  // on.
  EXPECT_EQ(-1, window.Process(raw, piece.data(), 160));
  KovraRtcVad_Free(raw);
}

}  // namespace
