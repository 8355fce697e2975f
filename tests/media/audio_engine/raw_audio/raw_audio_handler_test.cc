/*
 * Checks the handler that passes engine audio to an application's observer, in read, write and
 * read-write modes. CheckRawAudioDataFormat has to run first: it settles the format and decides
 * whether the process calls do anything. Those calls then gather 10 ms frames into blocks of the
 * asked size, show them to the observer and, where the mode writes, put its samples back into the
 * frame. Their result is true when the frame is to be dropped because the observer declined. The
 * observer is reached through a global pointer that the fixture sets and clears.
 */
#include "media/audio_engine/raw_audio/raw_audio_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace KovraRTC {
namespace {

using kovra::media::IAudioFrameObserver;

// Records what it is shown; answers as told; in its "invert" mode it
// negates the samples it is given.
class RecordingObserver : public IAudioFrameObserver {
 public:
  struct Call {
    bool capture;
    int samples_per_channel, channels, rate;
    std::vector<int16_t> samples;
  };

  // Inside this class AudioFrame is the observer interface's nested type, not the engine's frame
  // of the same name.
  bool onCaptureFrame(AudioFrame& f) override { return Record(true, f); }
  bool onPlaybackFrame(AudioFrame& f) override { return Record(false, f); }
  bool onUserPlaybackFrame(unsigned int, AudioFrame&) override { return true; }

  bool answer = true;
  bool invert = false;
  int16_t fill = 0;  // when non-zero, written over the samples
  std::vector<Call> calls;

 private:
  bool Record(bool capture, AudioFrame& f) {
    int16_t* data = static_cast<int16_t*>(f.data);
    const int n = f.samplesPerChannel * f.channelCount;
    // The copy is taken before the loop below changes the data, so calls holds what the observer
    // was shown, not what it handed back.
    calls.push_back({capture, f.samplesPerChannel, f.channelCount, f.sampleRate,
                     std::vector<int16_t>(data, data + n)});
    for (int i = 0; i < n; ++i) {
      if (fill != 0) data[i] = fill;
      if (invert) data[i] = static_cast<int16_t>(-data[i]);
    }
    return answer;
  }
};

class RawAudioHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { kovra::media::ExternalAudioFrameObserver = &observer_; }
  // The pointer is cleared while observer_ still exists; otherwise it would dangle once the
  // fixture is destroyed.
  void TearDown() override { kovra::media::ExternalAudioFrameObserver = nullptr; }

  // A 10 ms frame whose samples count up from start (left and right apart).
  static void MakeFrame(AudioFrame* frame, int rate, int channels, int start) {
    frame->sample_rate_hz_ = rate;
    frame->num_channels_ = channels;
    frame->samples_per_channel_ = rate / 100;
    for (int i = 0; i < rate / 100 * channels; ++i) frame->data_[i] = static_cast<int16_t>(start + i);
  }

  RecordingObserver observer_;
  IAudioFrameObserver::AudioFrame observer_frame_;
};

TEST_F(RawAudioHandlerTest, CheckFormat) {
  struct Case {
    int rate, channels, samples_per_call;
    int frame_rate, frame_channels;
    bool expected;
  };
  // samples_per_call counts all channels together, and -1 takes the frame's own value. It must
  // cover at least one 10 ms block, be a multiple of the channel count, and be at most 3840 less
  // one block. For 48 kHz stereo a block is 960, so the upper limit is 2880.
  const Case cases[] = {
      {-1, -1, -1, 48000, 2, true},       // one 10 ms block of the frame's format
      {16000, 1, 80, 48000, 2, false},    // below one block (160)
      {16000, 1, 160, 48000, 2, true},
      {48000, 2, 1920, 48000, 2, true},
      {48000, 2, 2880, 48000, 2, true},   // 3840 - 960
      {48000, 2, 2882, 48000, 2, false},
      {48000, 1, 3360, 48000, 2, true},   // 3840 - 480
      {48000, 1, 3361, 48000, 2, false},
      {48000, 2, 100000, 48000, 2, false},
      {32000, 2, 641, 48000, 2, false},   // not whole stereo frames
      {32000, 2, 642, 48000, 2, true},
      {-1, 3, -1, 48000, 2, false},
  };
  for (const Case& c : cases) {
    RawAudioHandler handler(c.rate, c.channels, c.samples_per_call, RawAudioHandler::kRead);
    AudioFrame frame;
    MakeFrame(&frame, c.frame_rate, c.frame_channels, 0);
    EXPECT_EQ(handler.CheckRawAudioDataFormat(frame), c.expected)
        << c.rate << "/" << c.channels << "/" << c.samples_per_call;
  }
  RawAudioHandler handler;
  AudioFrame frame;
  MakeFrame(&frame, 32000, 1, 0);
  // The check stores the settled values in the handler: 32 kHz mono gives 320 samples per call.
  ASSERT_TRUE(handler.CheckRawAudioDataFormat(frame));
  EXPECT_EQ(handler.sample_rate, 32000);
  EXPECT_EQ(handler.channels, 1);
  EXPECT_EQ(handler.samples_per_call, 320);
}

// 48 kHz stereo in blocks of 20 ms: every second frame, 960 per channel,
// in order, and no resampler for equal formats.
TEST_F(RawAudioHandlerTest, ReadCollectsBlocksOfTheAskedSize) {
  RawAudioHandler handler(48000, 2, 1920, RawAudioHandler::kRead);
  AudioFrame frame;
  MakeFrame(&frame, 48000, 2, 0);
  ASSERT_TRUE(handler.CheckRawAudioDataFormat(frame));
  for (int i = 0; i < 6; ++i) {
    MakeFrame(&frame, 48000, 2, i * 960);
    EXPECT_FALSE(handler.ProcessRawAudioDataRead(observer_frame_, frame, true));
    // The count rises on every second frame: (i + 1) / 2 is 0, 1, 1, 2, 2, 3 for the six frames.
    EXPECT_EQ(observer_.calls.size(), static_cast<size_t>((i + 1) / 2)) << i;
  }
  ASSERT_EQ(observer_.calls.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const RecordingObserver::Call& call = observer_.calls[k];
    EXPECT_TRUE(call.capture);
    EXPECT_EQ(call.samples_per_channel, 960);
    EXPECT_EQ(call.channels, 2);
    EXPECT_EQ(call.rate, 48000);
    for (int i = 0; i < 1920; ++i) ASSERT_EQ(call.samples[i], static_cast<int16_t>(k * 1920 + i));
  }
  EXPECT_FALSE(handler.has_input_resampler());
  EXPECT_FALSE(handler.has_output_resampler());

  observer_.answer = false;
  MakeFrame(&frame, 48000, 2, 0);
  // Six frames left nothing held, so this one is only collected and the observer isn't asked. The
  // next completes a block, and the refusal shows in its result.
  EXPECT_FALSE(handler.ProcessRawAudioDataRead(observer_frame_, frame, false));
  EXPECT_TRUE(handler.ProcessRawAudioDataRead(observer_frame_, frame, false));  // declined: drop
  EXPECT_FALSE(observer_.calls.back().capture);
}

TEST_F(RawAudioHandlerTest, ReadWriteStartsWithZerosThenReturnsTheChangedAudio) {
  RawAudioHandler handler(48000, 2, 960, RawAudioHandler::kReadWrite);
  AudioFrame frame;
  MakeFrame(&frame, 48000, 2, 0);
  ASSERT_TRUE(handler.CheckRawAudioDataFormat(frame));
  observer_.invert = true;
  EXPECT_FALSE(handler.ProcessRawAudioDataReadWrite(observer_frame_, frame, true));
  // 960 per call here is exactly a block: the first frame comes back at once.
  EXPECT_EQ(frame.data_[5], -5);

  // 1088 is not a multiple of the 960 in a frame, so input and output must be held between calls.
  // The second frame brings the input to 1920, enough for one call; its 1088 samples fill the
  // frame and leave 128 for the next.
  RawAudioHandler delayed(48000, 2, 1088, RawAudioHandler::kReadWrite);
  ASSERT_TRUE(delayed.CheckRawAudioDataFormat(frame));
  std::vector<int16_t> out;
  for (int i = 0; i < 8; ++i) {
    MakeFrame(&frame, 48000, 2, 100 + i * 960);
    EXPECT_FALSE(delayed.ProcessRawAudioDataReadWrite(observer_frame_, frame, true));
    out.insert(out.end(), frame.data_, frame.data_ + 960);
  }
  // The first frame is silent: 960 held are less than one call of 1088.
  for (int i = 0; i < 960; ++i) ASSERT_EQ(out[i], 0) << i;
  // From then on the observer's (negated) samples, in order.
  for (size_t i = 960; i < out.size(); ++i) {
    // Output runs one frame behind the input, hence the 960 subtracted: out[960] is -100, the
    // negated first sample.
    ASSERT_EQ(out[i], static_cast<int16_t>(-(100 + static_cast<int>(i) - 960))) << i;
  }

  observer_.answer = false;
  MakeFrame(&frame, 48000, 2, 0);
  bool dropped = false;
  // Only a frame that triggers an observer call can be dropped. The eight frames left 7680 - 7 *
  // 1088 = 64 samples held, so the next reaches just 1024 and the one after makes the call. |=
  // runs all three regardless.
  for (int i = 0; i < 3; ++i) dropped |= delayed.ProcessRawAudioDataReadWrite(observer_frame_, frame, true);
  EXPECT_TRUE(dropped);
}

// A format the check refused leaves the frame untouched and calls nobody,
// whichever mode is asked for.
TEST_F(RawAudioHandlerTest, RefusedFormatPassesTheFrameUntouched) {
  // 3 is below the 960 of one block, and 5000 is above the 2880 limit for this format.
  for (int samples_per_call : {3, 5000}) {
    RawAudioHandler handler(48000, 2, samples_per_call, RawAudioHandler::kReadWrite);
    AudioFrame frame;
    MakeFrame(&frame, 48000, 2, 7);
    EXPECT_FALSE(handler.CheckRawAudioDataFormat(frame));
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(handler.ProcessRawAudioDataRead(observer_frame_, frame, true));
      EXPECT_FALSE(handler.ProcessRawAudioDataWrite(observer_frame_, frame, true));
      EXPECT_FALSE(handler.ProcessRawAudioDataReadWrite(observer_frame_, frame, true));
    }
    for (int i = 0; i < 960; ++i) ASSERT_EQ(frame.data_[i], 7 + i);
  }
  EXPECT_TRUE(observer_.calls.empty());
}

TEST_F(RawAudioHandlerTest, WriteTakesTheObserversSamples) {
  // 640 samples are 20 ms at 32 kHz mono, so one answer from the observer serves two frames.
  RawAudioHandler handler(32000, 1, 640, RawAudioHandler::kWrite);
  AudioFrame frame;
  MakeFrame(&frame, 32000, 1, 0);
  ASSERT_TRUE(handler.CheckRawAudioDataFormat(frame));
  observer_.fill = 1234;
  EXPECT_FALSE(handler.ProcessRawAudioDataWrite(observer_frame_, frame, false));
  EXPECT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(observer_.calls[0].samples_per_channel, 640);
  EXPECT_EQ(frame.data_[0], 1234);
  EXPECT_EQ(frame.data_[319], 1234);
  // The frame is refilled so that a 1234 found in it can only come from the samples still held.
  MakeFrame(&frame, 32000, 1, 0);
  EXPECT_FALSE(handler.ProcessRawAudioDataWrite(observer_frame_, frame, false));
  EXPECT_EQ(observer_.calls.size(), 1u);  // the second 10 ms was still held
  EXPECT_EQ(frame.data_[100], 1234);
  observer_.answer = false;
  // Both halves of the first answer are used up, so the observer is asked again and its refusal
  // drops the frame.
  EXPECT_TRUE(handler.ProcessRawAudioDataWrite(observer_frame_, frame, false));
}

// 48 kHz stereo engine frames seen by the application as 32 kHz mono and
// handed back: a 1 kHz tone survives both conversions.
TEST_F(RawAudioHandlerTest, ConvertsBetweenFormats) {
  // 320 samples are 10 ms at 32 kHz, so each engine frame leads to exactly one observer call, 20
  // in all.
  RawAudioHandler handler(32000, 1, 320, RawAudioHandler::kReadWrite);
  AudioFrame frame;
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 2;
  frame.samples_per_channel_ = 480;
  ASSERT_TRUE(handler.CheckRawAudioDataFormat(frame));
  std::vector<int16_t> left;
  for (int block = 0; block < 20; ++block) {
    // The sample index runs on across blocks through block * 480 + i; restarting it would rely on
    // each block holding whole cycles.
    frame.samples_per_channel_ = 480;
    for (int i = 0; i < 480; ++i) {
      const int16_t v =
          static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * (block * 480 + i) / 48000.0));
      frame.data_[2 * i] = v;
      frame.data_[2 * i + 1] = v;
    }
    EXPECT_FALSE(handler.ProcessRawAudioDataReadWrite(observer_frame_, frame, true));
    for (int i = 0; i < 480; ++i) left.push_back(frame.data_[2 * i]);
  }
  EXPECT_TRUE(handler.has_input_resampler());
  EXPECT_TRUE(handler.has_output_resampler());
  ASSERT_EQ(observer_.calls.size(), 20u);
  EXPECT_EQ(observer_.calls[0].rate, 32000);
  EXPECT_EQ(observer_.calls[0].channels, 1);
  EXPECT_EQ(observer_.calls[0].samples_per_channel, 320);
  // Zero crossings of the last 100 ms: 1 kHz gives 200.
  int crossings = 0;
  // Only the second half of the 200 ms is counted, which leaves the resamplers' start-up out. The
  // + 1 allows the look back at i - 1.
  for (size_t i = left.size() - 4800 + 1; i < left.size(); ++i) {
    crossings += (left[i - 1] < 0) != (left[i] < 0);
  }
  EXPECT_NEAR(crossings, 200, 2);
}

}  // namespace
}  // namespace KovraRTC
