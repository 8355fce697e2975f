/*
 * Checks the external audio device, whose worker moves one 10 ms block each way per timer tick:
 * silence for recording, and playout pulled from the transport. A hand-driven timer takes the
 * place of the periodic one, so the tests decide when the worker runs. The device needs its buffer
 * attached, then Init, then InitPlayout or InitRecording before the matching start. Block size
 * follows from the sample rate in the profile, for example 320 samples at 32000 Hz. The last test
 * runs the same device behind the full audio module.
 */
#include "media/audio_device/audio_device_external.h"

#include <gtest/gtest.h>

#include <future>

#include "media/audio_device/audio_device_buffer.h"
#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/tick_util.h"
#include "tests/fakes/audio_device_fakes.h"

using KovraRTC::AudioDeviceBuffer;
using KovraRTC::AudioDeviceExternal;
using KovraRTC::AudioDeviceModule;
using kovra_test::ManualTimerEvent;
using kovra_test::RecordingTransport;

namespace {

class ExternalDeviceTest : public ::testing::Test {
 protected:
  // The profile is shared by the whole process. Resetting it on both sides keeps a rate set by one
  // test out of the next.
  void SetUp() override { kovra::profile::SetProfile("{}"); }
  void TearDown() override { kovra::profile::SetProfile("{}"); }

  // Starts a side while ticking the timer until the start returns.
  // Ticks the timer until the start call returns (it waits for the worker to
  // pick the start up); `ticks` tells how many ticks that took.
  static int32_t StartWithTicks(ManualTimerEvent* timer, std::function<int32_t()> start,
                                int* ticks = nullptr) {
    // The start call blocks until a tick wakes the worker, so it needs a thread of its own while
    // this one ticks. Without the async policy the call could be deferred, and wait_for would then
    // never report ready.
    auto result = std::async(std::launch::async, start);
    int n = 0;
    // A wait of zero only polls, so ticks go on until the start returns.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      timer->Tick();
      ++n;
    }
    if (ticks != nullptr) *ticks = n;
    return result.get();
  }
};

struct RateCase {
  const char* profile;
  uint32_t rate;
};

class ExternalRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(ExternalRateTest, SampleRateFromTheProfileChecked) {
  kovra::profile::SetProfile(GetParam().profile);
  EXPECT_EQ(GetParam().rate, AudioDeviceExternal::ConfiguredSampleRate(0)) << GetParam().profile;
  kovra::profile::SetProfile("{}");
}

// Rates from 100 to 192000 are taken as they are; others fall back to 48000 and are not clamped to
// the nearest bound. At 100 Hz a 10 ms block is a single sample, and at 192000 Hz it is 1920.
INSTANTIATE_TEST_SUITE_P(
    Rates, ExternalRateTest,
    ::testing::Values(RateCase{"{}", 48000}, RateCase{"{\"audioEngine\":{\"audioSampleRate\":0}}", 48000},
                      RateCase{"{\"audioEngine\":{\"audioSampleRate\":32000}}", 32000},
                      RateCase{"{\"audioEngine\":{\"audioSampleRate\":100}}", 100},
                      RateCase{"{\"audioEngine\":{\"audioSampleRate\":99}}", 48000},
                      RateCase{"{\"audioEngine\":{\"audioSampleRate\":1}}", 48000},
                      RateCase{"{\"audioEngine\":{\"audioSampleRate\":192000}}", 192000},
                      RateCase{"{\"audioEngine\":{\"audioSampleRate\":192001}}", 48000},
                      RateCase{"{\"audioEngine\":{\"audioSampleRate\":2000000000}}", 48000}));

TEST_F(ExternalDeviceTest, OneBlockEachWayPerTickRecordingSilence) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"audioSampleRate\":32000}}");
  // The raw pointer is kept so that the test can tick the timer after handing it to the device.
  ManualTimerEvent* timer = new ManualTimerEvent();
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  AudioDeviceExternal device(0, timer);
  // Attached before Init because Init writes the rate and the mono format into this buffer, as the
  // checks below show.
  device.AttachAudioBuffer(&buffer);
  ASSERT_EQ(0, device.Init());
  EXPECT_EQ(10, timer->started_periodic_ms.load());
  EXPECT_EQ(32000, buffer.RecordingSampleRate());
  EXPECT_EQ(32000, buffer.PlayoutSampleRate());
  EXPECT_EQ(1, buffer.RecordingChannels());
  EXPECT_EQ(1, buffer.PlayoutChannels());

  EXPECT_EQ(-1, device.StartPlayout());  // not initialised
  ASSERT_EQ(0, device.InitPlayout());
  ASSERT_EQ(0, device.InitRecording());
  transport.play_value = 999;
  ASSERT_EQ(0, StartWithTicks(timer, [&] { return device.StartPlayout(); }));
  ASSERT_EQ(0, StartWithTicks(timer, [&] { return device.StartRecording(); }));
  // The ticks spent on starting have already moved blocks, so counting begins from here.
  const size_t rec0 = transport.RecordedCount();
  const size_t play0 = transport.PlayCount();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(timer->Tick());
  EXPECT_EQ(rec0 + 100, transport.RecordedCount());
  EXPECT_EQ(play0 + 100, transport.PlayCount());
  for (const auto& b : transport.recorded) {
    ASSERT_EQ(320u, b.samples_per_channel);
    ASSERT_EQ(1, b.channels);
    for (int16_t s : b.samples) ASSERT_EQ(0, s);
  }
  EXPECT_EQ(320u, transport.play_requests.back().samples);

  // Stopping one side must leave the other running: the next tick adds no recorded block while
  // playout goes on.
  ASSERT_EQ(0, device.StopRecording());
  const size_t rec1 = transport.RecordedCount();
  ASSERT_TRUE(timer->Tick());
  EXPECT_EQ(rec1, transport.RecordedCount());
  EXPECT_FALSE(device.Recording());
  EXPECT_TRUE(device.Playing());
  EXPECT_EQ(0, device.Terminate());
  EXPECT_FALSE(device.Initialized());
}

// A late wake-up folds timer ticks into one; the blocks due by the clock
// are caught up so that the rate stays 100 blocks a second.
TEST_F(ExternalDeviceTest, LateWakeUpsCatchUpTheBlocksDue) {
  // The fake clock must be in place before the device reads the time. From here on time moves only
  // by the explicit advances.
  KovraRTC::TickTime::UseFakeClock(1000);
  ManualTimerEvent* timer = new ManualTimerEvent();
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  AudioDeviceExternal device(0, timer);
  device.AttachAudioBuffer(&buffer);
  ASSERT_EQ(0, device.Init());
  ASSERT_EQ(0, device.InitRecording());
  int startTicks = 0;
  ASSERT_EQ(0, StartWithTicks(timer, [&] { return device.StartRecording(); }, &startTicks));
  // The ticks spent starting came faster than the clock (each tick is at
  // least one block); let the clock catch up with them first, however many a
  // loaded machine took.
  KovraRTC::TickTime::AdvanceFakeClock(10 * startTicks);
  ASSERT_TRUE(timer->Tick());
  // Far behind: at most ten blocks at once, and the schedule resyncs.
  KovraRTC::TickTime::AdvanceFakeClock(1000);
  // 1000 ms make 100 blocks due, of which ten are delivered. The rest are dropped, or the next
  // tick would give ten again and not the three due after 30 ms.
  size_t count = transport.RecordedCount();
  ASSERT_TRUE(timer->Tick());
  EXPECT_EQ(count + 10, transport.RecordedCount());
  // 30 ms late: three blocks.
  KovraRTC::TickTime::AdvanceFakeClock(30);
  count = transport.RecordedCount();
  ASSERT_TRUE(timer->Tick());
  EXPECT_EQ(count + 3, transport.RecordedCount());
  // On time: one.
  KovraRTC::TickTime::AdvanceFakeClock(10);
  count = transport.RecordedCount();
  ASSERT_TRUE(timer->Tick());
  EXPECT_EQ(count + 1, transport.RecordedCount());
  // The device is shut down before the real clock returns, so its worker doesn't see time jump.
  device.StopRecording();
  device.Terminate();
  KovraRTC::TickTime::UseRealClock();
}

TEST_F(ExternalDeviceTest, NamesAndFixedAnswers) {
  AudioDeviceExternal device(0, new ManualTimerEvent());
  char name[128];
  char guid[128];
  // Filled with a visible character, so that an empty guid proves the call wrote to it. A null
  // guid is accepted too, as the recording side shows.
  memset(guid, 'x', sizeof(guid));
  ASSERT_EQ(0, device.PlayoutDeviceName(0, name, guid));
  EXPECT_STREQ("External Audio Output Device", name);
  EXPECT_EQ(0, guid[0]);
  ASSERT_EQ(0, device.RecordingDeviceName(0, name, nullptr));
  EXPECT_STREQ("External Audio Input Device", name);
  EXPECT_EQ(0, device.PlayoutDevices());
  // PlayoutDevices answers with the number set here: 0 before the call and 2 after it.
  EXPECT_EQ(0, device.SetPlayoutDevice(uint16_t{2}));
  EXPECT_EQ(2, device.PlayoutDevices());
  EXPECT_EQ(-1, device.SetStereoPlayout(true));
  EXPECT_EQ(-1, device.SetMicrophoneVolume(10));
  uint32_t v = 0;
  EXPECT_EQ(0, device.SpeakerVolume(v));
  // The speaker volume reads as a fixed 255, while setting the microphone volume is refused.
  EXPECT_EQ(255u, v);
  AudioDeviceModule::AudioLayer layer;
  EXPECT_EQ(0, device.ActiveAudioLayer(layer));
  EXPECT_EQ(AudioDeviceModule::kDummyAudio, layer);
}

TEST_F(ExternalDeviceTest, ModuleSwitchesToTheExternalDeviceAndStaysMono) {
  ManualTimerEvent* timer = new ManualTimerEvent();
  AudioDeviceModule* m = KovraRTC::AudioDeviceModuleImpl::CreateWithDevices(
      0, AudioDeviceModule::kPlatformDefaultAudio, new kovra_test::ScriptedDevice(),
      new AudioDeviceExternal(0, timer), new KovraRTC::AudioDeviceUtilityDummy(0));
  m->AddRef();
  ASSERT_EQ(0, m->Init());
  // The switch comes after Init, and the module must still count as initialised without a second
  // Init. From here on calls reach the external device, which refuses stereo.
  ASSERT_EQ(0, m->SetExternalDevice(true));
  EXPECT_TRUE(m->Initialized());
  EXPECT_EQ(-1, m->SetStereoPlayout(true));
  uint32_t rate = 0;
  EXPECT_EQ(0, m->PlayoutSampleRate(&rate));
  // The empty profile names no rate, so the default of 48000 applies and each block below has 480
  // samples.
  EXPECT_EQ(48000u, rate);
  ASSERT_EQ(0, m->InitRecording());
  RecordingTransport transport;
  // The transport is a local object, so recording is stopped and the module released before it
  // goes out of scope.
  m->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, StartWithTicks(timer, [&] { return m->StartRecording(); }));
  const uint32_t before = m->GetRecordCount();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(timer->Tick());
  EXPECT_EQ(before + 10, m->GetRecordCount());
  EXPECT_EQ(480u, transport.recorded.back().samples_per_channel);
  EXPECT_EQ(0, m->StopRecording());
  // Gives back the reference taken by AddRef; 0 means none are left.
  EXPECT_EQ(0, m->Release());
}

}  // namespace
