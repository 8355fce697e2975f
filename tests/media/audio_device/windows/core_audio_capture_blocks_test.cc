#include "media/audio_device/windows/core_audio_capture_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using KovraRTC::ConverterFormat;
using KovraRTC::CoreAudioCaptureBlocks;

// Records what the capture worker would hand the engine.
struct RecordingSink {
  std::vector<uint32_t> frames;
  std::vector<int> delays;
  std::vector<int16_t> samples;
  CoreAudioCaptureBlocks::Sink sink() {
    return [this](const int16_t* s, uint32_t n, int delay) {
      frames.push_back(n);
      delays.push_back(delay);
      samples.insert(samples.end(), s, s + n);
    };
  }
};

// Interleaved float stereo 48 kHz frames of a 1 kHz tone at 0.25, from
// frame `from` on.
std::vector<float> Tone(uint32_t from, uint32_t frames) {
  std::vector<float> out(frames * 2);
  for (uint32_t f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = 0.25f * std::sin(2 * M_PI * 1000.0 * (from + f) / 48000);
  return out;
}

// Packets of uneven sizes (wine's 10 ms periods, a real device's other
// sizes) come out as whole 10 ms engine blocks and nothing else; what
// remains waits for the next packet.
TEST(CoreAudioCaptureBlocksTest, PacketsOfAnySizeBecomeWholeTenMillisecondBlocks) {
  const ConverterFormat device = {48000, 2, true};
  const ConverterFormat engine = {16000, 1, false};
  std::unique_ptr<CoreAudioCaptureBlocks> blocks = CoreAudioCaptureBlocks::Create(device, engine);
  ASSERT_TRUE(blocks);
  RecordingSink rec;
  const uint32_t sizes[] = {441, 100, 999, 480, 7, 1920, 333};
  uint32_t fed = 0;
  for (uint32_t n : sizes) {
    const std::vector<float> tone = Tone(fed, n);
    blocks->AddPacket(tone.data(), n, 0);
    fed += n;
    blocks->Deliver(0, rec.sink());
    EXPECT_EQ(fed % 480, blocks->pending_frames()) << "after " << fed;
  }
  ASSERT_EQ(fed / 480, rec.frames.size());
  for (uint32_t f : rec.frames) EXPECT_EQ(160u, f);
  // The tone survives the rate and channel change: 1 kHz, 0.25 of full
  // scale (8192) at its peak; the resampler's start is skipped.
  int crossings = 0;
  int16_t peak = 0;
  for (size_t i = 161; i < rec.samples.size(); ++i) {
    crossings += (rec.samples[i - 1] < 0) != (rec.samples[i] < 0);
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(rec.samples[i])));
  }
  const double seconds = (rec.samples.size() - 161) / 16000.0;
  EXPECT_NEAR(1000.0, crossings / 2.0 / seconds, 20.0);
  EXPECT_NEAR(8192, peak, 8192 * 0.06);
}

// Each block's delay is its first frame's age: the packet's time against
// the clock, less what of the packet is still waiting after the block.
TEST(CoreAudioCaptureBlocksTest, EachBlockCarriesItsFirstFramesAge) {
  std::unique_ptr<CoreAudioCaptureBlocks> blocks = CoreAudioCaptureBlocks::Create({48000, 1, false}, {48000, 1, false});
  ASSERT_TRUE(blocks);
  RecordingSink rec;
  std::vector<int16_t> packet(1440, 100);
  // 30 ms recorded from t = 1 s, cut at t = 1.035 s: the blocks began 35,
  // 25 and 15 ms ago.
  blocks->AddPacket(packet.data(), 1440, 10000000);
  blocks->Deliver(10350000, rec.sink());
  EXPECT_EQ((std::vector<int>{35, 25, 15}), rec.delays);
  // Without a packet time: what waits here (30, 20, 10 ms).
  rec.delays.clear();
  blocks->AddPacket(packet.data(), 1440, 0);
  blocks->Deliver(10350000, rec.sink());
  EXPECT_EQ((std::vector<int>{30, 20, 10}), rec.delays);
  for (int16_t s : rec.samples) ASSERT_EQ(100, s);
}

// A stream that has started but not yet handed over a packet (wine's sound
// server takes about two seconds to open a capture stream) gives silence
// for the time since its start, in whole blocks, as a device that starts
// with silent packets does: the engine's 10 ms cadence does not stop while
// a microphone is opened. Its first packet ends the silence, and its
// frames follow at once.
TEST(CoreAudioCaptureBlocksTest, SilenceUntilTheFirstPacketKeepsTheCadence) {
  std::unique_ptr<CoreAudioCaptureBlocks> blocks = CoreAudioCaptureBlocks::Create({48000, 2, true}, {32000, 1, false});
  ASSERT_TRUE(blocks);
  RecordingSink rec;
  const uint64_t start = 50000000;  // 5 s on the packets' clock
  blocks->StartAt(start);
  struct Step {
    uint64_t at_ms;        // since the start
    size_t blocks_so_far;  // blocks handed over in all
  } steps[] = {
      {0, 0}, {9, 0}, {10, 1}, {35, 3}, {1900, 190},
  };
  for (const Step& s : steps) {
    blocks->Deliver(start + s.at_ms * 10000, rec.sink());
    EXPECT_EQ(s.blocks_so_far, rec.frames.size()) << s.at_ms << " ms";
  }
  for (uint32_t n : rec.frames) ASSERT_EQ(320u, n);
  for (int16_t v : rec.samples) ASSERT_EQ(0, v);

  // The first packet: its frames come next, and no more silence is made
  // however long the next packet takes.
  std::vector<float> tone = Tone(0, 480);
  blocks->AddPacket(tone.data(), 480, start + 19000000);
  blocks->Deliver(start + 19100000, rec.sink());
  ASSERT_EQ(191u, rec.frames.size());
  int peak = 0;
  for (size_t i = 190 * 320; i < rec.samples.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(rec.samples[i])));
  EXPECT_GT(peak, 6000);
  blocks->Deliver(start + 30000000, rec.sink());
  EXPECT_EQ(191u, rec.frames.size());

  // Started again: the silence comes back until that start's first packet.
  blocks->StartAt(start + 40000000);
  blocks->Deliver(start + 40200000, rec.sink());
  EXPECT_EQ(193u, rec.frames.size());
}

TEST(CoreAudioCaptureBlocksTest, SilentPacketsAreZerosAndUnusableFormatsAreRefused) {
  std::unique_ptr<CoreAudioCaptureBlocks> blocks = CoreAudioCaptureBlocks::Create({44100, 2, false}, {32000, 2, false});
  ASSERT_TRUE(blocks);
  RecordingSink rec;
  blocks->AddPacket(nullptr, 882, 0);
  blocks->Deliver(0, rec.sink());
  ASSERT_EQ(2u, rec.frames.size());
  EXPECT_EQ(320u, rec.frames[0]);
  for (int16_t s : rec.samples) ASSERT_EQ(0, s);

  struct Case {
    const char* name;
    ConverterFormat device;
    ConverterFormat engine;
  } refused[] = {
      {"device rate without a 10 ms block", {44110, 2, true}, {16000, 1, false}},
      {"engine rate without a 10 ms block", {48000, 2, true}, {16050, 1, false}},
      {"engine in float", {48000, 2, true}, {16000, 1, true}},
      {"no channels", {48000, 0, true}, {16000, 1, false}},
  };
  for (const Case& c : refused) EXPECT_FALSE(CoreAudioCaptureBlocks::Create(c.device, c.engine)) << c.name;
}

}  // namespace
