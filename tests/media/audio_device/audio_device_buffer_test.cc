/*
 * Checks how the device buffer passes 10 ms blocks between a device and the transport, with a
 * recording fake as the transport. Captured audio goes in with SetRecordedBuffer and out with
 * DeliverRecordedData; playout runs the other way, RequestPlayoutData pulling a block that
 * GetPlayoutData then copies out. Rate and channel count must be set first, since block sizes are
 * worked out from them. A block may hold up to 3840 bytes in either direction.
 */
#include "media/audio_device/audio_device_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/audio_device_fakes.h"

using KovraRTC::AudioDeviceBuffer;
using KovraRTC::AudioDeviceModule;
using kovra_test::RecordingTransport;

namespace {

class AudioDeviceBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { buffer_.RegisterAudioCallback(&transport_); }
  AudioDeviceBuffer buffer_;
  RecordingTransport transport_;
};

TEST_F(AudioDeviceBufferTest, RecordedBlockOfLargestSizeIsDeliveredOneMoreFrameIsRefused) {
  buffer_.SetRecordingSampleRate(96000);
  buffer_.SetRecordingChannels(2);
  // Sized for the refused call as well, so that both calls stay inside the vector.
  std::vector<int16_t> block(2 * 961, 7);
  EXPECT_EQ(-1, buffer_.SetRecordedBuffer(block.data(), 961));  // 3844 bytes
  ASSERT_EQ(0, buffer_.SetRecordedBuffer(block.data(), 960));   // 3840 bytes
  ASSERT_EQ(0, buffer_.DeliverRecordedData());
  ASSERT_EQ(1u, transport_.recorded.size());
  EXPECT_EQ(960u, transport_.recorded[0].samples_per_channel);
  // Counts a whole stereo frame: two channels of two bytes.
  EXPECT_EQ(4, transport_.recorded[0].bytes_per_sample);
  EXPECT_EQ(2, transport_.recorded[0].channels);
  EXPECT_EQ(96000u, transport_.recorded[0].rate);
  EXPECT_EQ(1u, buffer_.GetRecordCount());
}

TEST_F(AudioDeviceBufferTest, WithoutFormatNothingIsCutOrDelivered) {
  int16_t block[320] = {};
  EXPECT_EQ(-1, buffer_.SetRecordedBuffer(block, 320));
  EXPECT_EQ(-1, buffer_.DeliverRecordedData());
  // The transport is registered here, so it is the missing format that makes these calls fail.
  EXPECT_EQ(-1, buffer_.RequestPlayoutData(320));
  EXPECT_TRUE(transport_.recorded.empty());
}

TEST_F(AudioDeviceBufferTest, ChannelSelectionOfStereoCaptureDeliversMonoBlock) {
  buffer_.SetRecordingSampleRate(32000);
  buffer_.SetRecordingChannels(1);
  // There is no right channel to pick while the capture is mono, so the channel count has to be
  // set before the selection.
  EXPECT_EQ(-1, buffer_.SetRecordingChannel(AudioDeviceModule::kChannelRight));

  buffer_.SetRecordingChannels(2);
  ASSERT_EQ(0, buffer_.SetRecordingChannel(AudioDeviceModule::kChannelRight));
  std::vector<int16_t> stereo(640);
  for (int i = 0; i < 640; ++i) stereo[i] = static_cast<int16_t>(i);
  ASSERT_EQ(0, buffer_.SetRecordedBuffer(stereo.data(), 320));
  ASSERT_EQ(0, buffer_.DeliverRecordedData());
  const auto& b = transport_.recorded.at(0);
  EXPECT_EQ(2, b.bytes_per_sample);
  EXPECT_EQ(1, b.channels);
  ASSERT_EQ(320u, b.samples.size());
  // Right samples sit at the odd positions of the ramp, so output 0 is 1 and output 319 is 639.
  for (int i = 0; i < 320; ++i) ASSERT_EQ(2 * i + 1, b.samples[i]);
}

// A format change between cutting a block and delivering it must not change
// how the block is described: it was cut as 960 mono samples.
TEST_F(AudioDeviceBufferTest, BlockKeepsItsFormatAcrossAChannelChange) {
  buffer_.SetRecordingSampleRate(96000);
  buffer_.SetRecordingChannels(1);
  std::vector<int16_t> mono(1920, 3);
  ASSERT_EQ(0, buffer_.SetRecordedBuffer(mono.data(), 1920));
  // Described by the new format, the 3840 bytes already cut would count as 1920 stereo frames, or
  // 7680 bytes, twice what the block holds.
  buffer_.SetRecordingChannels(2);  // e.g. the device's format changed
  buffer_.SetRecordingSampleRate(48000);
  ASSERT_EQ(0, buffer_.DeliverRecordedData());
  const auto& b = transport_.recorded.at(0);
  EXPECT_EQ(1920u, b.samples_per_channel);
  EXPECT_EQ(1, b.channels);
  EXPECT_EQ(2, b.bytes_per_sample);
  EXPECT_EQ(96000u, b.rate);
  EXPECT_EQ(1920u, b.samples.size());
}

TEST_F(AudioDeviceBufferTest, NewMicLevelIsKeptUnlessTheTransportFails) {
  buffer_.SetRecordingSampleRate(32000);
  buffer_.SetRecordingChannels(1);
  int16_t block[320] = {};
  transport_.next_mic_level = 120;
  buffer_.SetCurrentMicLevel(80);
  buffer_.SetTypingStatus(true);
  buffer_.SetVQEData(30, 20, 0);
  buffer_.SetRecordedBuffer(block, 320);
  buffer_.DeliverRecordedData();
  EXPECT_EQ(120u, buffer_.NewMicLevel());
  EXPECT_EQ(80u, transport_.recorded[0].mic_level);
  EXPECT_TRUE(transport_.recorded[0].key_pressed);
  // The two delays set above are added: 30 + 20 = 50.
  EXPECT_EQ(50u, transport_.recorded[0].delay_ms);

  transport_.next_mic_level = 200;
  // The transport now offers 200 but reports failure, so the 120 from the first delivery stays.
  // The block still counts as recorded.
  transport_.record_result = -1;
  buffer_.SetRecordedBuffer(block, 320);
  buffer_.DeliverRecordedData();
  EXPECT_EQ(120u, buffer_.NewMicLevel());
  EXPECT_EQ(2u, buffer_.GetRecordCount());
}

TEST_F(AudioDeviceBufferTest, PlayoutPullsFromTransportAndRefusesOversizedBlocks) {
  buffer_.SetPlayoutSampleRate(48000);
  buffer_.SetPlayoutChannels(2);
  transport_.play_value = 1234;
  // 961 stereo frames are 3844 bytes, four over the limit. The refused request isn't counted, as
  // the final count of 1 shows.
  EXPECT_EQ(-1, buffer_.RequestPlayoutData(961));
  ASSERT_EQ(480, buffer_.RequestPlayoutData(480));
  std::vector<int16_t> out(960, 0);
  ASSERT_EQ(480, buffer_.GetPlayoutData(out.data()));
  for (int16_t s : out) ASSERT_EQ(1234, s);
  EXPECT_EQ(1u, buffer_.GetPlayoutCount());
}

TEST(AudioDeviceBufferNoTransportTest, BlocksAreDroppedAndPlayoutGetsNothing) {
  AudioDeviceBuffer buffer;
  buffer.SetRecordingSampleRate(32000);
  buffer.SetRecordingChannels(1);
  buffer.SetPlayoutSampleRate(32000);
  buffer.SetPlayoutChannels(1);
  int16_t block[320] = {};
  ASSERT_EQ(0, buffer.SetRecordedBuffer(block, 320));
  // A missing transport is no error, unlike a missing format: the block is dropped with 0 and not
  // counted, and playout reports 0 samples.
  EXPECT_EQ(0, buffer.DeliverRecordedData());
  EXPECT_EQ(0, buffer.RequestPlayoutData(320));
  EXPECT_EQ(0u, buffer.GetRecordCount());
}

TEST(AudioDeviceBufferFileTest, RawInputFileGetsEveryBlockAppended) {
  // The process id keeps test runs that share the temporary directory from using the same file.
  const std::string path = ::testing::TempDir() + "adb_raw_input_" + std::to_string(getpid()) + ".pcm";
  std::remove(path.c_str());
  AudioDeviceBuffer buffer;
  buffer.SetRecordingSampleRate(32000);
  buffer.SetRecordingChannels(1);
  ASSERT_EQ(0, buffer.StartInputFileRecording(path.c_str()));
  int16_t block[320];
  for (int i = 0; i < 320; ++i) block[i] = static_cast<int16_t>(i);
  // Nothing is delivered in this test, so the file must be written when the block is set.
  buffer.SetRecordedBuffer(block, 320);
  buffer.SetRecordedBuffer(block, 320);
  ASSERT_EQ(0, buffer.StopInputFileRecording());
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(2u * 640u, bytes.size());
  int16_t first[320];
  memcpy(first, bytes.data(), 640);
  EXPECT_EQ(0, memcmp(first, block, 640));
  std::remove(path.c_str());
}

}  // namespace
