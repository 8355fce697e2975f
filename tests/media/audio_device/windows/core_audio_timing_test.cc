/*
 * Table-driven checks of the arithmetic under the Core Audio streams: which wave formats map to a
 * converter format, how queued frames and clock readings become delays in milliseconds, and how
 * volume scalars map to the 0 to 255 scale. Apart from one short sleep on the performance counter,
 * the inputs are literal values, so no audio device is opened. Wave builds the format structures
 * that the accept and refuse table feeds to ConverterFormatOfWave, and a second test sends
 * WaveOfConverterFormat's output back through the same reader. The delay filter test is stateful,
 * and the order of its calls matters.
 */
#include "media/audio_device/windows/core_audio_timing.h"
#include "media/audio_device/windows/core_audio_volume.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using KovraRTC::ConverterFormat;

// The three sub-format GUIDs differ only in their first field, so a reader has to look at that
// field to tell them apart.
const GUID kPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kOther = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Fills a consistent format: 2 channels of 16 bits give a block of 4 bytes and, at 48000 Hz,
// 192000 bytes a second. With the extensible tag, sub must not be null, because it is
// dereferenced; with other tags it is ignored. Leaving valid_bits at 0 means all container bits
// are valid.
WAVEFORMATEXTENSIBLE Wave(WORD tag, DWORD rate, WORD channels, WORD bits, const GUID* sub = nullptr,
                          WORD valid_bits = 0) {
  WAVEFORMATEXTENSIBLE w;
  std::memset(&w, 0, sizeof(w));
  w.Format.wFormatTag = tag;
  w.Format.nSamplesPerSec = rate;
  w.Format.nChannels = channels;
  w.Format.wBitsPerSample = bits;
  w.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    w.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    w.Samples.wValidBitsPerSample = valid_bits ? valid_bits : bits;
    w.SubFormat = *sub;
  }
  return w;
}

struct WaveCase {
  const char* name;
  WAVEFORMATEXTENSIBLE wave;
  bool accepted;
  ConverterFormat expected;
};

TEST(CoreAudioTimingTest, MixFormatsTheConverterReadsAreTakenOthersRefused) {
  WAVEFORMATEXTENSIBLE bad_align = Wave(WAVE_FORMAT_PCM, 48000, 2, 16);
  // Two channels of 16 bits make a 4-byte frame, so a block of 6 contradicts the other fields.
  bad_align.Format.nBlockAlign = 6;
  WAVEFORMATEXTENSIBLE short_ext = Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 2, 32, &kFloat);
  // The tag promises an extension but the size says none follows, so the sub-format must not be
  // relied on even though it is filled in here.
  short_ext.Format.cbSize = 0;
  const WaveCase cases[] = {
      {"pcm16 stereo", Wave(WAVE_FORMAT_PCM, 44100, 2, 16), true, {44100, 2, false}},
      {"float mono", Wave(WAVE_FORMAT_IEEE_FLOAT, 16000, 1, 32), true, {16000, 1, true}},
      {"extensible float (wine's mix format)", Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 2, 32, &kFloat), true, {48000, 2, true}},
      {"extensible pcm16 six channels", Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 6, 16, &kPcm), true, {48000, 6, false}},
      {"pcm 24-bit", Wave(WAVE_FORMAT_PCM, 48000, 2, 24), false, {}},
      {"24 valid bits in 32", Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 2, 32, &kPcm, 24), false, {}},
      {"other sub-format", Wave(WAVE_FORMAT_EXTENSIBLE, 48000, 2, 32, &kOther), false, {}},
      {"float 64-bit", Wave(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 64), false, {}},
      {"no channels", Wave(WAVE_FORMAT_PCM, 48000, 0, 16), false, {}},
      {"no rate", Wave(WAVE_FORMAT_PCM, 0, 2, 16), false, {}},
      {"block size that is not the frame's", bad_align, false, {}},
      {"extensible without its extension", short_ext, false, {}},
  };
  for (const WaveCase& c : cases) {
    ConverterFormat f;
    ASSERT_EQ(c.accepted, KovraRTC::ConverterFormatOfWave(&c.wave.Format, &f)) << c.name;
    // For a refused format only the return value is checked; the output's content is left open.
    if (!c.accepted) continue;
    EXPECT_EQ(c.expected.sample_rate, f.sample_rate) << c.name;
    EXPECT_EQ(c.expected.channels, f.channels) << c.name;
    EXPECT_EQ(c.expected.is_float, f.is_float) << c.name;
  }
  ConverterFormat f;
  EXPECT_FALSE(KovraRTC::ConverterFormatOfWave(nullptr, &f));
}

TEST(CoreAudioTimingTest, AWaveMadeFromAFormatReadsBackAsIt) {
  const ConverterFormat formats[] = {{48000, 2, true}, {16000, 1, false}, {44100, 6, true}, {32000, 2, false}};
  for (const ConverterFormat& in : formats) {
    WAVEFORMATEXTENSIBLE w;
    KovraRTC::WaveOfConverterFormat(in, &w);
    // Mono and stereo use a plain tag; above two channels the extensible form is required, which
    // the 44100 Hz six-channel entry exercises.
    EXPECT_EQ(in.channels > 2, w.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) << in.channels;
    EXPECT_EQ(w.Format.nSamplesPerSec * w.Format.nBlockAlign, w.Format.nAvgBytesPerSec);
    ConverterFormat out;
    ASSERT_TRUE(KovraRTC::ConverterFormatOfWave(&w.Format, &out)) << in.sample_rate << "/" << in.channels;
    EXPECT_EQ(in.sample_rate, out.sample_rate);
    EXPECT_EQ(in.channels, out.channels);
    EXPECT_EQ(in.is_float, out.is_float);
  }
}

// Frames become milliseconds and the latency comes in 100 ns units: 960 frames at 48000 Hz are 20
// ms, plus 100000 units or 10 ms, gives 30. The sum is rounded: 800 frames at 16000 Hz plus 26667
// units is 52.67, so 53. A zero rate yields 0 instead of a division.
TEST(CoreAudioTimingTest, RenderDelayIsTheQueuedFramesPlusTheStreamLatency) {
  struct Case {
    uint32_t queued;
    uint32_t rate;
    int64_t latency_100ns;
    int expected_ms;
  } cases[] = {
      {480, 48000, 0, 10},        {960, 48000, 100000, 30}, {441, 44100, 0, 10}, {0, 48000, 0, 0},
      {800, 16000, 26667, 53},    {100, 48000, -5, 2},      {4800, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected_ms, KovraRTC::RenderDelayMs(c.queued, c.rate, c.latency_100ns))
        << c.queued << " frames at " << c.rate;
  }
}

// The age is now minus packet time, plus the pending frames beyond the packet's own: 12 ms + (960
// - 480) / 48000 s = 22 ms. With half a packet pending, 5 ms - 5 ms = 0. If the packet time is
// missing or lies ahead of now, only the pending frames count, 960 of them being 20 ms.
TEST(CoreAudioTimingTest, CaptureDelayIsTheAgeOfTheBlocksFirstFrame) {
  struct Case {
    const char* name;
    uint64_t now;
    uint64_t packet_time;
    uint32_t packet_frames;
    uint32_t pending;
    uint32_t rate;
    int expected_ms;
  } cases[] = {
      // A 10 ms packet recorded 12 ms ago, cut at once: 12 ms old.
      {"one packet cut at once", 1000000 + 120000, 1000000, 480, 480, 48000, 12},
      // The same with 10 ms more left waiting from before: 22 ms.
      {"older frames waiting", 1000000 + 120000, 1000000, 480, 960, 48000, 22},
      // A block cut from the packet's end after its first half went.
      {"second half of a packet", 1000000 + 50000, 1000000, 480, 240, 48000, 0},
      {"no packet time: what waits", 0, 0, 480, 960, 48000, 20},
      {"a time after now: what waits", 100, 5000000, 160, 320, 16000, 20},
      {"no rate", 1000, 0, 10, 10, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected_ms, KovraRTC::CaptureDelayMs(c.now, c.packet_time, c.packet_frames, c.pending, c.rate))
        << c.name;
  }
}

TEST(CoreAudioTimingTest, ThePerformanceCounterRunsInHundredNanoseconds) {
  const uint64_t a = KovraRTC::PerformanceCounter100ns();
  Sleep(50);
  const uint64_t b = KovraRTC::PerformanceCounter100ns();
  ASSERT_GT(a, 0u);
  // At least the 50 ms slept, and not seconds.
  EXPECT_GE(b - a, 450000u);
  // In 100 ns units the bounds are 45 ms, which tolerates a sleep that ends slightly early, and 5
  // s.
  EXPECT_LT(b - a, 50000000u);
}

// The figure the capture worker hands on: playout and recording together,
// held steady while the recording figure swings block by block, and
// following a move of the playout delay.
TEST(CoreAudioTimingTest, DelaysAreSummedAndSteadied) {
  KovraRTC::CoreAudioDelays delays;
  delays.SetPlayoutMs(40);
  std::vector<int> out;
  // Recording delays alternate 10, 30, 10, so their mean is 20 and the steady sum is 40 + 20 = 60.
  // The first block has no history and passes straight through as 40 + 10 = 50.
  for (int i = 0; i < 200; ++i) out.push_back(delays.OnCapturedBlock(i % 2 ? 30 : 10));
  EXPECT_EQ(50, out[0]);
  // Once the window has filled, the output must not move at all, not merely stay near 60.
  for (size_t i = KovraRTC::StreamDelayFilter::kWindowBlocks; i < out.size(); ++i) {
    ASSERT_LE(std::abs(out[i] - 60), KovraRTC::StreamDelayFilter::kHysteresisMs) << i;
    ASSERT_EQ(out[KovraRTC::StreamDelayFilter::kWindowBlocks], out[i]) << i;
  }
  delays.SetPlayoutMs(100);
  int last = 0;
  for (int i = 0; i < 100; ++i) last = delays.OnCapturedBlock(20);
  EXPECT_LE(std::abs(last - 120), KovraRTC::StreamDelayFilter::kHysteresisMs);
  // Reset drops the recording history but keeps the playout delay: the next block gives 100 + 20
  // at once, without another SetPlayoutMs.
  delays.Reset();
  EXPECT_EQ(120, delays.OnCapturedBlock(20));
}

}  // namespace

namespace {

TEST(CoreAudioVolumeScaleTest, EngineVolumesAndScalarsConvertBothWays) {
  struct Case {
    float scalar;
    uint32_t volume;
  } reads[] = {{0.0f, 0}, {1.0f, 255}, {0.5f, 128}, {0.75f, 191}, {0.001f, 0}, {0.003f, 1}, {1.5f, 255}, {-0.2f, 0}};
  for (const Case& c : reads) EXPECT_EQ(c.volume, KovraRTC::CoreAudioVolume::VolumeOf(c.scalar)) << c.scalar;
  for (uint32_t v = 0; v <= 255; ++v) {
    ASSERT_EQ(v, KovraRTC::CoreAudioVolume::VolumeOf(KovraRTC::CoreAudioVolume::ScalarOf(v))) << v;
  }
  EXPECT_FLOAT_EQ(1.0f, KovraRTC::CoreAudioVolume::ScalarOf(255));
}

TEST(CoreAudioVolumeScaleTest, AVolumeNotOpenRefusesEverything) {
  KovraRTC::CoreAudioVolume volume;
  // Distinct starting values, to show that refused reads leave the caller's variables untouched.
  uint32_t v = 7;
  bool mute = true;
  EXPECT_EQ(-1, volume.SetVolume(10));
  EXPECT_EQ(-1, volume.Volume(&v));
  EXPECT_EQ(-1, volume.SetMute(true));
  EXPECT_EQ(-1, volume.Mute(&mute));
  EXPECT_EQ(7u, v);
  EXPECT_TRUE(mute);
}

}  // namespace
