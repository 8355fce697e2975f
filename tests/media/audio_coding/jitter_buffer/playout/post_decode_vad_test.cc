// Post-decode voice activity: the detector's states and the silence modes it
// gives decoded blocks.
#include "media/audio_coding/jitter_buffer/playout/post_decode_vad.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/media/audio_coding/jitter_buffer/playout_test_util.h"

namespace KovraRTC {
namespace {

// Update is called on a detector that was never enabled. Its default of active speech means that
// undetected audio is not treated as silence.
TEST(PostDecodeVadTest, DisabledDetectorLeavesEverythingAsItWas) {
  PostDecodeVad vad;
  std::vector<int16_t> loud(160, 5000);
  vad.Update(loud.data(), loud.size(), AudioDecoder::kSpeech, false, 16000);
  EXPECT_FALSE(vad.enabled());
  EXPECT_FALSE(vad.running());
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kActiveSpeech);
  // The block came at 16 kHz, yet the rate is still the default: a disabled detector is not
  // initialised again by Update.
  EXPECT_EQ(vad.init_rate(), 32000);
}

TEST(PostDecodeVadTest, EnableStartsDetectionAndSilenceIsNoSpeech) {
  PostDecodeVad vad;
  vad.Enable();
  ASSERT_TRUE(vad.enabled());
  EXPECT_TRUE(vad.running());
  // 480 samples are 30 ms at 16 kHz.
  std::vector<int16_t> silence(480, 0);
  vad.Update(silence.data(), silence.size(), AudioDecoder::kSpeech, false, 16000);
  EXPECT_FALSE(vad.active_speech());
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kNoSpeech);
  // A zero-length block is speech by definition.
  vad.Update(silence.data(), 0, AudioDecoder::kSpeech, false, 16000);
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kActiveSpeech);
  // Comfort noise forces active speech and restarts the SID interval.
  vad.Update(nullptr, 0, AudioDecoder::kComfortNoise, false, 16000);
  EXPECT_TRUE(vad.active_speech());
  EXPECT_EQ(vad.sid_interval_counter(), 0);
  // A SID frame keeps the previous silence mode.
  vad.Update(silence.data(), silence.size(), AudioDecoder::kSpeech, false, 16000);
  // The comfort noise above forced active speech. This fresh block of silence puts the mode back
  // to kNoSpeech, which the SID check below relies on.
  ASSERT_EQ(vad.silence_mode(), PostDecodeVad::kNoSpeech);
  std::vector<int16_t> loud(480, 8000);
  vad.Update(loud.data(), loud.size(), AudioDecoder::kComfortNoise, true, 16000);
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kNoSpeech);
  vad.Disable();
  EXPECT_FALSE(vad.enabled());
  EXPECT_FALSE(vad.running());
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// espeak-ng words between 700 ms pauses, decoded in 10 ms blocks at 16 kHz.
TEST(PostDecodeVadTest, SpokenWordsAndLabelledPauses) {
  if (test::PlayoutFixtureDir().empty()) GTEST_SKIP() << "fixtures could not be made";
  const std::vector<int16_t> speech = test::Fixture("speech_16000.raw");
  // Each label line gives the start and end of a span in samples, then its kind.
  std::ifstream labels(test::PlayoutFixtureDir() + "/speech_16000.labels");
  struct Label {
    size_t start, end;
    bool speech;
  };
  std::vector<Label> spans;
  size_t start, end;
  std::string kind;
  while (labels >> start >> end >> kind) spans.push_back({start, end, kind == "speech"});
  // Stops here when the label file is absent or cut short, instead of going on with empty counts.
  ASSERT_EQ(spans.size(), 9u);

  PostDecodeVad vad;
  vad.Enable();
  vad.Init(16000);
  ASSERT_TRUE(vad.running());
  const size_t block = 160;
  const size_t hangover = 200 * 16;  // the first 200 ms after speech are left out
  int speech_blocks = 0, speech_active = 0, pause_blocks = 0, pause_silent = 0;
  // Zero means that no word has been heard yet, so the leading pause counts from its first block
  // without any hangover.
  size_t last_speech_end = 0;
  for (size_t pos = 0; pos + block <= speech.size(); pos += block) {
    vad.Update(&speech[pos], block, AudioDecoder::kSpeech, false, 16000);
    for (const Label& l : spans) {
      // A block that crosses the border between two spans belongs to neither and is not counted.
      if (pos < l.start || pos + block > l.end) continue;
      if (l.speech) {
        ++speech_blocks;
        speech_active += vad.silence_mode() == PostDecodeVad::kActiveSpeech;
        // The hangover for later pauses is measured from here. This works because the spans are
        // visited in time order.
        last_speech_end = l.end;
      } else if (last_speech_end == 0 || pos >= last_speech_end + hangover) {
        ++pause_blocks;
        pause_silent += vad.silence_mode() == PostDecodeVad::kNoSpeech;
      }
    }
  }
  // These two checks demand more than 1 s of speech and 1.5 s of pause, so the shares below are
  // not decided by a handful of blocks.
  ASSERT_GT(speech_blocks, 100);
  ASSERT_GT(pause_blocks, 150);
  EXPECT_GE(speech_active, 0.9 * speech_blocks) << speech_active << " of " << speech_blocks;
  EXPECT_GE(pause_silent, 0.9 * pause_blocks) << pause_silent << " of " << pause_blocks;
}

// A word at full level is active speech; the same word 44 dB down is still
// heard by the detector but marked quiet (peak <= 324, low energy).
TEST(PostDecodeVadTest, QuietSpeechIsMarkedQuiet) {
  if (test::PlayoutFixtureDir().empty()) GTEST_SKIP() << "fixtures could not be made";
  const std::vector<int16_t> speech = test::Fixture("speech_16000.raw");
  std::ifstream labels(test::PlayoutFixtureDir() + "/speech_16000.labels");
  size_t start = 0, end = 0, word_start = 0, word_end = 0;
  std::string kind;
  // Stops at the first span labelled as speech; the two word bounds stay 0 if there is none, and
  // the next assertion then fails.
  while (labels >> start >> end >> kind) {
    if (kind == "speech") {
      word_start = start;
      word_end = end;
      break;
    }
  }
  // The word must be longer than 3200 samples, which is 200 ms or 20 blocks.
  ASSERT_GT(word_end, word_start + 3200);
  // Bounds on the share of blocks marked quiet. At the lower gain, 100 / 16000 = 0.00625, even a
  // full-scale sample of 32767 shrinks to about 205, so every block is below the peak limit of
  // 324.
  struct Case {
    double gain;
    double min_quiet_share;
    double max_quiet_share;
  } cases[] = {{1.0, 0.0, 0.1}, {100.0 / 16000.0, 0.25, 1.0}};
  for (const Case& c : cases) {
    // A new detector for each gain, so that what it adapted to at full level does not influence
    // the quiet run.
    PostDecodeVad vad;
    vad.Enable();
    vad.Init(16000);
    int blocks = 0, quiet = 0;
    for (size_t pos = word_start; pos + 160 <= word_end; pos += 160) {
      int16_t block[160];
      for (size_t i = 0; i < 160; ++i)
        block[i] = static_cast<int16_t>(std::lround(speech[pos + i] * c.gain));
      vad.Update(block, 160, AudioDecoder::kSpeech, false, 16000);
      ++blocks;
      quiet += vad.silence_mode() == PostDecodeVad::kQuietSpeech;
    }
    EXPECT_GE(quiet, c.min_quiet_share * blocks) << c.gain << ": " << quiet << " of " << blocks;
    EXPECT_LE(quiet, c.max_quiet_share * blocks) << c.gain << ": " << quiet << " of " << blocks;
  }
}

TEST(PostDecodeVadTest, FiftyMillisecondBlocksOfSpeechAndOfPause) {
  if (test::PlayoutFixtureDir().empty()) GTEST_SKIP() << "fixtures could not be made";
  const std::vector<int16_t> speech = test::Fixture("speech_16000.raw");
  ASSERT_GT(speech.size(), 16000u);
  std::ifstream labels(test::PlayoutFixtureDir() + "/speech_16000.labels");
  size_t starts[3] = {0, 0, 0}, end;
  std::string kind;
  // Only the starts of the first three spans are kept; end is overwritten on each read.
  for (size_t& s : starts) ASSERT_TRUE(static_cast<bool>(labels >> s >> end >> kind));
  PostDecodeVad vad;
  // Init is not called in this test, so the detector learns of the 16 kHz rate only through
  // Update.
  vad.Enable();
  // 50 ms blocks go through the detector as 30 + 20 ms frames.
  struct Case {
    size_t start;
    int expected;
  } cases[] = {{starts[0] + 400, PostDecodeVad::kNoSpeech},       // leading pause
               {starts[1] + 3200, PostDecodeVad::kActiveSpeech},  // inside the first word
               {starts[2] + 6400, PostDecodeVad::kNoSpeech}};     // the pause after it
  for (const Case& c : cases) {
    // Three blocks cover 150 ms and only the state after the last is checked, which gives the
    // detector time to settle. In the pause after the word they begin 400 ms in, well past the 200
    // ms hangover used above.
    for (int i = 0; i < 3; ++i)
      vad.Update(&speech[c.start + 800 * i], 800, AudioDecoder::kSpeech, false, 16000);
    EXPECT_EQ(vad.silence_mode(), c.expected) << c.start;
  }
}

}  // namespace
}  // namespace KovraRTC
