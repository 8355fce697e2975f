/*
 * Exercises three building blocks of audio file handling: extension matching on file names, a
 * growing queue of 16-bit samples, and conversion of one 10 ms block between rates and channel
 * counts. The queue is fed ramps, so a lost, repeated or reordered sample shows up as a wrong
 * value and not only as a wrong count. Its tests carry state from step to step, so their pushes
 * and pops must keep their order. Resampler cases do not share state: a new PushResampler is built
 * for each conversion.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/audio_file/audio_file_pcm_buffer.h"
#include "media/audio_file/audio_file_utility.h"
#include "media/audio_file/simple_resampler.h"

namespace KovraRTC {
namespace {

TEST(AudioFileUtilityTest, ExtensionsAreTheLastThreeCharacters) {
  EXPECT_EQ(AudioFileUtility::GetFileExtension("call.AAC"), "aac");
  EXPECT_EQ(AudioFileUtility::GetFileExtension("x.wav"), "wav");
  EXPECT_EQ(AudioFileUtility::GetFileExtension("ab"), "");
  // No dot is looked for, so a bare three-letter name is its own extension.
  EXPECT_EQ(AudioFileUtility::GetFileExtension("AbC"), "abc");
  EXPECT_EQ(AudioFileUtility::ToLowerFileExtension("Call.AAC"), "Call.aac");
  EXPECT_EQ(AudioFileUtility::ToLowerFileExtension("ab"), "ab");
  EXPECT_TRUE(AudioFileUtility::CheckFileExtension("dir/Call.AaC", "AAC"));
  EXPECT_FALSE(AudioFileUtility::CheckFileExtension("call.wav", "aac"));
  // Equal strings still do not match here: a two-character name has no extension to compare.
  EXPECT_FALSE(AudioFileUtility::CheckFileExtension("aa", "aa"));
  // Only A to Z change; bytes above 0x7F must come through untouched, or UTF-8 names would be
  // damaged.
  EXPECT_EQ(AudioFileUtility::ToLower("A-Z\xC3\x84z"), "a-z\xC3\x84z");
}

// Sample i holds from + i, so a popped value tells where it stood in the stream. The highest value
// used is 6400 + 1999 = 8399, well inside int16_t.
std::vector<int16_t> Ramp(int from, int n) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + i);
  return v;
}

TEST(AudioFilePCMBufferTest, GrowsToHeldPlusPushPlusMarginKeepingOrder) {
  AudioFilePCMBuffer buffer(6400);
  const std::vector<int16_t> first = Ramp(0, 6000);
  buffer.Push(first.data(), 6000);
  std::vector<int16_t> out(1000);
  ASSERT_TRUE(buffer.Pop(out.data(), 1000));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[999], 999);
  // 5000 held + 400 fits after moving to the front.
  const std::vector<int16_t> second = Ramp(6000, 400);
  buffer.Push(second.data(), 400);
  EXPECT_EQ(buffer.capacity(), 6400);
  // 5400 held + 2000 does not fit: 5400 + 2000 + 960.
  const std::vector<int16_t> third = Ramp(6400, 2000);
  buffer.Push(third.data(), 2000);
  EXPECT_EQ(buffer.capacity(), 5400 + 2000 + 960);
  ASSERT_EQ(buffer.held(), 7400);
  std::vector<int16_t> all(7400);
  ASSERT_TRUE(buffer.Pop(all.data(), 7400));
  // Samples 0 to 999 were popped earlier, so 1000 to 8399 remain, in one unbroken run across three
  // pushes and the reallocation.
  for (int i = 0; i < 7400; ++i) ASSERT_EQ(all[i], 1000 + i) << i;
  EXPECT_FALSE(buffer.dataAvailable(1));
}

TEST(AudioFilePCMBufferTest, PopAndDiscardBeyondWhatIsHeld) {
  AudioFilePCMBuffer buffer(100);
  const std::vector<int16_t> in = Ramp(1, 10);
  buffer.Push(in.data(), 10);
  std::vector<int16_t> out(20, -7);
  EXPECT_FALSE(buffer.Pop(out.data(), 11));  // refused, nothing consumed
  EXPECT_EQ(out[0], -7);
  EXPECT_EQ(buffer.held(), 10);
  EXPECT_FALSE(buffer.Pop(out.data(), -1));
  buffer.Discard(4);
  // Discard(4) dropped the values 1 to 4, so this pop yields 5 and 6 and leaves four samples for
  // the oversized discard below.
  ASSERT_TRUE(buffer.Pop(out.data(), 2));
  EXPECT_EQ(out[0], 5);
  buffer.Discard(100);  // clamped
  EXPECT_EQ(buffer.held(), 0);
  buffer.Push(in.data(), 3);
  ASSERT_TRUE(buffer.Pop(out.data(), 3));
  EXPECT_EQ(out[2], 3);
  buffer.Push(in.data(), 5);
  buffer.Reset();
  EXPECT_FALSE(buffer.dataAvailable(1));
  EXPECT_TRUE(buffer.dataAvailable(0));
}

TEST(SimpleResamplerTest, RatesChannelsAndErrors) {
  // spc is samples per channel. A positive expected value is the output's samples per channel, a
  // negative one an error code.
  struct Case {
    const char* name;
    int src_spc, src_ch, src_rate, dst_capacity, dst_ch, dst_rate, expected;
  };
  // Capacity counts samples over both channels: 480 stereo frames need 960, so 900 is refused. A
  // source block must be rate / 100 long, which 400 at 48000 is not.
  const Case cases[] = {
      {"48k stereo to 32k mono", 480, 2, 48000, 3840, 1, 32000, 320},
      {"32k mono to 48k stereo", 320, 1, 32000, 3840, 2, 48000, 480},
      {"44.1k stereo to 48k stereo", 441, 2, 44100, 3840, 2, 48000, 480},
      {"192k stereo to 48k mono", 1920, 2, 192000, 3840, 1, 48000, 480},
      {"192k mono to 192k stereo", 1920, 1, 192000, 3840, 2, 192000, 1920},
      {"same format", 160, 1, 16000, 160, 1, 16000, 160},
      {"source rate 0", 480, 2, 0, 3840, 1, 32000, -2},
      {"destination rate -1", 480, 2, 48000, 3840, 1, -1, -3},
      {"three channels", 480, 3, 48000, 3840, 1, 32000, -4},
      {"source block too short", 1, 1, 100, 3840, 1, 32000, -4},
      {"not one 10 ms block", 400, 1, 48000, 3840, 1, 32000, -5},
      {"destination capacity too small", 480, 2, 48000, 319, 1, 32000, -6},
      {"mono to stereo beyond capacity", 480, 1, 48000, 900, 2, 48000, -6},
      {"source beyond 3840", 3000, 2, 300000, 3840, 1, 48000, -6},
  };
  for (const Case& c : cases) {
    PushResampler resampler;
    std::vector<int16_t> src(static_cast<size_t>(c.src_spc) * c.src_ch, 1000);
    // The marker differs from the constant input of 1000, and 16 extra samples leave room to see
    // an overrun even at capacity 3840.
    std::vector<int16_t> dst(3840 + 16, 0x5555);
    EXPECT_EQ(Simple_Resampler::ProcessResample(src.data(), c.src_spc,
                                                static_cast<int8_t>(c.src_ch), c.src_rate,
                                                dst.data(), c.dst_capacity,
                                                static_cast<int8_t>(c.dst_ch), c.dst_rate,
                                                resampler),
              c.expected)
        << c.name;
    // Nothing is ever written past the given capacity.
    for (size_t i = c.dst_capacity; i < dst.size(); ++i) {
      ASSERT_EQ(dst[i], 0x5555) << c.name << " at " << i;
    }
  }
}

TEST(SimpleResamplerTest, StereoToMonoAveragesAndMonoToStereoDuplicates) {
  PushResampler down;
  std::vector<int16_t> stereo(960);
  for (int i = 0; i < 480; ++i) {
    stereo[2 * i] = 1000;
    stereo[2 * i + 1] = 3001;
  }
  std::vector<int16_t> mono(480);
  ASSERT_EQ(Simple_Resampler::ProcessResample(stereo.data(), 480, 2, 48000, mono.data(), 480, 1,
                                              48000, down),
            480);
  // (1000 + 3001) / 2 is 2000.5, and the half is dropped. Equal rates on both sides make an exact
  // value possible.
  EXPECT_EQ(mono[100], 2000);

  PushResampler up;
  std::vector<int16_t> out(960);
  ASSERT_EQ(Simple_Resampler::ProcessResample(mono.data(), 480, 1, 48000, out.data(), 960, 2,
                                              48000, up),
            480);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
  EXPECT_EQ(out[200], 2000);
}

}  // namespace
}  // namespace KovraRTC
