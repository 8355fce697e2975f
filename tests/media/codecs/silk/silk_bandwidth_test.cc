// SILK encoder bandwidth control: a lasting low bit rate steps the internal
// rate down through a 128-frame transition in inactive frames; the detector
// of content above 8 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/codecs/silk/silk_encoder_state.h"
#include "tests/media/codecs/silk/silk_codec_util.h"

namespace {

using silk_test::Enc;
using silk_test::Settings;

SKP_Silk_encoder_state* State(Enc& e) { return reinterpret_cast<SKP_Silk_encoder_state*>(e.mem.data()); }

TEST(SilkBandwidth, LowRateStepsDownAfterATransition) {
  std::vector<int16_t> speech = silk_test::Fixture("speech_24k.raw");
  ASSERT_FALSE(speech.empty());
  Enc e(Settings(24000, 24000, 30000, 2));
  std::vector<uint8_t> out;
  ASSERT_EQ(e.Encode(speech.data(), 480, &out), 0);
  ASSERT_EQ(State(e)->fs_kHz, 24);
  // 10000 bit/s: 300000 below the switch-down threshold per 20 ms frame;
  // then inactive frames. The transition starts in an inactive frame once
  // the deficit reaches 30000000 and steps down after 128 frames.
  e.ctrl.bitRateBps = 10000;
  std::vector<int16_t> silence(480, 0);
  int start = -1, step = -1;
  for (int f = 1; f < 400 && step < 0; f++) {
    const int16_t* in = f < 110 ? &speech[480 * (f % 400)] : silence.data();
    ASSERT_EQ(e.Encode(in, 480, &out), 0);
    if (start < 0 && State(e)->transition_frame_no > 0) start = f;
    if (State(e)->fs_kHz != 24) step = f;
  }
  ASSERT_GE(start, 0);
  EXPECT_GE(start, 100);  // not before the deficit is there
  EXPECT_EQ(State(e)->fs_kHz, 16);
  EXPECT_GE(step - start, 127);  // the counter runs 1 .. 128 from the starting frame
}

TEST(SilkBandwidth, DetectorFindsContentAboveEightKilohertz) {
  struct Case {
    const char* what;
    double hz;
    bool detected;
  } cases[] = {{"10 kHz tone", 10000, true}, {"1 kHz tone", 1000, false}};
  for (const Case& c : cases) {
    Enc e(Settings(24000, 24000, 30000, 2));
    std::vector<int16_t> pcm(480);
    std::vector<uint8_t> out;
    for (int f = 0; f < 40; f++) {
      for (int i = 0; i < 480; i++) pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * c.hz * (480 * f + i) / 24000));
      ASSERT_EQ(e.Encode(pcm.data(), 480, &out), 0);
    }
    EXPECT_EQ(State(e)->SWB_detected != 0, c.detected) << c.what;
  }
}

}  // namespace
