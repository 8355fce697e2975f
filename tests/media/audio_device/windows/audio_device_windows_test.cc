// The Windows platform device over a scripted sound system: the device
// lists and their ids, selection by index and by id or name, the blocks
// and delays each direction moves, level and mute, the errors of a stream
// that ends and of a device that leaves, and the do-nothing answers
// without a sound service.
#include "media/audio_device/windows/audio_device_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/audio_device/audio_device_buffer.h"
#include "tests/fakes/audio_device_fakes.h"
#include "tests/fakes/fake_core_audio_system.h"
#include "tests/media/audio_device/platform_device_settings.h"

using KovraRTC::AudioDeviceBuffer;
using KovraRTC::AudioDeviceModule;
using KovraRTC::AudioDeviceWindows;
using KovraRTC::CoreAudioFlow;
using KovraRTC::kAdmMaxDeviceNameSize;
using KovraRTC::kAdmMaxGuidSize;
using kovra_test::FakeCoreAudioSystem;
using kovra_test::RecordingTransport;

namespace {

// Checks AudioDeviceWindows from both ends: the tests call its public methods and, through a fake
// sound system, play the part of the hardware. Captured blocks go in at the fake and come out at
// the recording transport by way of the attached buffer; playout blocks travel the other way. Each
// direction follows the same order: Init, select a device, initialise the side, start, stop.
// Errors and device changes are set on the fake and then read back from the device by polling.
const char kMicId[] = "{0.0.1.00000000}.{mic-0001}";
const char kLineId[] = "{0.0.1.00000000}.{line-0002}";
const char kSpeakersId[] = "{0.0.0.00000000}.{spk-0003}";
const char kHeadsetId[] = "{0.0.0.00000000}.{hs-0004}";

// Builds a fresh device for each test with two devices per direction. The tests change the fake's
// fields directly, before or between device calls, to script what the system does next.
class WindowsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::unique_ptr<FakeCoreAudioSystem>(new FakeCoreAudioSystem());
    // Kept before the move below hands the fake to the device; from then on this pointer only
    // borrows it.
    fake_ = fake.get();
    // The default of each direction is listed second by the system.
    fake_->capture.devices = {{kLineId, "Line In"}, {kMicId, "Microphone"}};
    fake_->capture.default_id = kMicId;
    fake_->capture.channels[kMicId] = 1;
    // Line In is left out on purpose: it is the device without a level control in the level test.
    fake_->capture.with_volume = {kMicId};
    fake_->render.devices = {{kHeadsetId, "Headset"}, {kSpeakersId, "Speakers"}};
    fake_->render.default_id = kSpeakersId;
    fake_->render.with_volume = {kSpeakersId, kHeadsetId};
    device_.reset(new AudioDeviceWindows(0, std::move(fake)));
    buffer_.RegisterAudioCallback(&transport_);
    device_->AttachAudioBuffer(&buffer_);
  }
  // Terminate is refused while a stream runs, so both sides stop first. Results are not checked,
  // because a test may already have stopped or terminated the device.
  void TearDown() override {
    device_->StopRecording();
    device_->StopPlayout();
    device_->Terminate();
    // Members are destroyed in reverse order, which would take transport_ and buffer_ away before
    // the device that was attached to them; the reset makes the device go first. fake_ must not be
    // used after it.
    device_.reset();
  }
  // Index 0 is the default device, 1 the other one. The selection has to come before
  // InitRecording, which fails without one. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void StartRecording(uint16_t index = 0) {
    ASSERT_EQ(0, device_->Init());
    ASSERT_EQ(0, device_->SetRecordingDevice(index));
    ASSERT_EQ(0, device_->InitRecording());
    ASSERT_EQ(0, device_->StartRecording());
  }
  void StartPlayout(uint16_t index = 0) {
    ASSERT_EQ(0, device_->Init());
    ASSERT_EQ(0, device_->SetPlayoutDevice(index));
    ASSERT_EQ(0, device_->InitPlayout());
    ASSERT_EQ(0, device_->StartPlayout());
  }
  // One 10 ms block of a ramp, delivered with the recording delay given.
  std::vector<int16_t> CaptureBlock(int delay_ms, int16_t start = 0) {
    // A ramp makes misplaced or lost samples visible: start 7 gives 7, 8, 9 and so on. The block
    // is returned for comparison with what the transport received, and the tests read that right
    // after the call, without waiting.
    std::vector<int16_t> block(AudioDeviceWindows::kEngineBlockFrames);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(start + i);
    fake_->Capture(block.data(), static_cast<uint32_t>(block.size()), delay_ms);
    return block;
  }

  FakeCoreAudioSystem* fake_ = nullptr;
  std::unique_ptr<AudioDeviceWindows> device_;
  AudioDeviceBuffer buffer_;
  RecordingTransport transport_;
};

// The fake lists the default second in both directions, so finding it at index 0 proves the device
// reorders the list. Only the name gains the "default (...)" wrapping; the id stays the endpoint's
// own.
TEST_F(WindowsDeviceTest, ListsPutTheDefaultFirstWithEachDevicesId) {
  ASSERT_EQ(0, device_->Init());
  EXPECT_TRUE(device_->ServiceReachable());
  ASSERT_EQ(2, device_->RecordingDevices());
  ASSERT_EQ(2, device_->PlayoutDevices());
  struct Case {
    bool capture;
    uint16_t index;
    const char* name;
    const char* id;
  } cases[] = {
      {true, 0, "default (Microphone)", kMicId},
      {true, 1, "Line In", kLineId},
      {false, 0, "default (Speakers)", kSpeakersId},
      {false, 1, "Headset", kHeadsetId},
  };
  for (const Case& c : cases) {
    char name[kAdmMaxDeviceNameSize];
    char guid[kAdmMaxGuidSize];
    ASSERT_EQ(0, c.capture ? device_->RecordingDeviceName(c.index, name, guid)
                           : device_->PlayoutDeviceName(c.index, name, guid));
    EXPECT_STREQ(c.name, name);
    EXPECT_STREQ(c.id, guid);
  }
  char name[kAdmMaxDeviceNameSize];
  char guid[kAdmMaxGuidSize];
  // With two devices the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(-1, device_->RecordingDeviceName(2, name, guid));
  EXPECT_EQ(-1, device_->PlayoutDeviceName(2, name, guid));
  EXPECT_EQ(-1, device_->SetRecordingDevice(uint16_t{2}));
}

// The rows run in order on one device and build on each other: a refused row expects the id chosen
// by the last accepted row of its direction. So the unknown id still answers kMicId, and the empty
// text still answers kSpeakersId. Reordering rows changes the expected values.
TEST_F(WindowsDeviceTest, SelectionByIdOrNameIsAnsweredWithTheId) {
  ASSERT_EQ(0, device_->Init());
  struct Case {
    bool capture;
    const char* text;
    int32_t result;
    const char* current;  // the id answered after it
  } cases[] = {
      {true, kLineId, 0, kLineId},
      {true, "default (Microphone)", 0, kMicId},
      {true, "Line In", 0, kLineId},
      {true, kMicId, 0, kMicId},
      {true, "{0.0.1.00000000}.{gone}", -1, kMicId},
      {false, kHeadsetId, 0, kHeadsetId},
      {false, "Speakers", 0, kSpeakersId},
      {false, "", -1, kSpeakersId},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.capture ? device_->SetRecordingDevice(c.text) : device_->SetPlayoutDevice(c.text)) << c.text;
    char current[kAdmMaxGuidSize];
    ASSERT_EQ(0, c.capture ? device_->CurrentRecordingDevice(current) : device_->CurrentPlayoutDevice(current));
    EXPECT_STREQ(c.current, current) << c.text;
  }
  // The cast picks the text overload; a null text is refused like an unknown one.
  EXPECT_EQ(-1, device_->SetRecordingDevice(static_cast<const char*>(nullptr)));

  // The stream opens on the selected device; the selection is refused once
  // the side is initialised.
  ASSERT_EQ(0, device_->SetRecordingDevice(kLineId));
  // From here the recording side is initialised, so the next selection must fail and the stream
  // must still open on Line In.
  ASSERT_EQ(0, device_->InitRecording());
  EXPECT_EQ(-1, device_->SetRecordingDevice(kMicId));
  ASSERT_EQ(0, device_->StartRecording());
  EXPECT_EQ(kLineId, fake_->capture.started_id);
}

// Playout reports 40 ms. The first block adds 10 ms, giving 50; later blocks alternate 30 and 10,
// whose mean of 20 gives a settled sum near 60.
TEST_F(WindowsDeviceTest, CapturedBlocksReachTheTransportWithSteadiedDelays) {
  fake_->playout_delay_ms = 40;
  StartPlayout();
  StartRecording();
  EXPECT_EQ(kMicId, fake_->capture.started_id);
  EXPECT_EQ(32000u, fake_->capture.started_rate);
  EXPECT_EQ(1u, fake_->capture.started_channels);
  // Starting at 7 sets this block apart from the later ones, which start at 0.
  const std::vector<int16_t> first = CaptureBlock(10, 7);
  // The recording figure swings 10/30 block by block: the sum handed on
  // settles at playout + mean and stays there.
  for (int i = 1; i < 200; ++i) CaptureBlock(i % 2 ? 30 : 10);
  std::lock_guard<std::mutex> lock(transport_.mutex);
  ASSERT_EQ(200u, transport_.recorded.size());
  EXPECT_EQ(first, transport_.recorded[0].samples);
  EXPECT_EQ(320u, transport_.recorded[0].samples_per_channel);
  EXPECT_EQ(1, transport_.recorded[0].channels);
  EXPECT_EQ(32000u, transport_.recorded[0].rate);
  EXPECT_EQ(50u, transport_.recorded[0].delay_ms);
  // By this index a full window of blocks has passed through the filter, so its mean covers both
  // the 10s and the 30s.
  const uint32_t settled = transport_.recorded[KovraRTC::StreamDelayFilter::kWindowBlocks].delay_ms;
  EXPECT_NEAR(60.0, settled, KovraRTC::StreamDelayFilter::kHysteresisMs);
  // Exact equality is intended: the value may settle anywhere within the hysteresis of 60, but
  // must not move afterwards.
  for (size_t i = KovraRTC::StreamDelayFilter::kWindowBlocks; i < transport_.recorded.size(); ++i) {
    ASSERT_EQ(settled, transport_.recorded[i].delay_ms) << i;
  }
  uint16_t delay = 0;
  ASSERT_EQ(0, device_->RecordingDelay(delay));
  // The getter gives the latest raw figure, not the smoothed one: the last block is i = 199, which
  // is odd and so carried 30 ms.
  EXPECT_EQ(30, delay);
  ASSERT_EQ(0, device_->PlayoutDelay(delay));
  EXPECT_EQ(40, delay);
}

TEST_F(WindowsDeviceTest, KeyPressesGoWithTheirBlock) {
  StartRecording();
  CaptureBlock(10);
  // Raised once and not lowered by the test, yet only the second block may carry it: a press is
  // reported with one block and then used up.
  fake_->key_pressed = true;
  CaptureBlock(10);
  CaptureBlock(10);
  std::lock_guard<std::mutex> lock(transport_.mutex);
  ASSERT_EQ(3u, transport_.recorded.size());
  EXPECT_FALSE(transport_.recorded[0].key_pressed);
  EXPECT_TRUE(transport_.recorded[1].key_pressed);
  EXPECT_FALSE(transport_.recorded[2].key_pressed);
}

// Stereo is requested in both rounds, but the device's own channel count decides: a one-channel
// device is played in mono and StereoPlayout then answers false.
TEST_F(WindowsDeviceTest, PlayoutBlocksComeFromTheTransportInTheDevicesLayout) {
  struct Case {
    uint32_t device_channels;
    uint32_t played_channels;
  } cases[] = {{2, 2}, {1, 1}};
  for (const Case& c : cases) {
    fake_->render.channels[kSpeakersId] = c.device_channels;
    ASSERT_EQ(0, device_->SetStereoPlayout(true));
    transport_.play_value = 1234;
    StartPlayout();
    EXPECT_EQ(kSpeakersId, fake_->render.started_id);
    EXPECT_EQ(c.played_channels, fake_->render.started_channels);
    // Interleaved samples: 320 frames need 640 values in stereo and 320 in mono. The zero fill
    // makes any sample the render left out fail the check against 1234.
    std::vector<int16_t> out(320 * c.played_channels, 0);
    ASSERT_TRUE(fake_->Render(out.data(), 320));
    for (int16_t s : out) ASSERT_EQ(1234, s);
    {
      // The scope limits the lock to reading the requests, so it is released before the stop and
      // the next round's render.
      std::lock_guard<std::mutex> lock(transport_.mutex);
      ASSERT_FALSE(transport_.play_requests.empty());
      EXPECT_EQ(320u, transport_.play_requests.back().samples);
      EXPECT_EQ(c.played_channels, transport_.play_requests.back().channels);
      EXPECT_EQ(32000u, transport_.play_requests.back().rate);
    }
    bool stereo = false;
    ASSERT_EQ(0, device_->StereoPlayout(stereo));
    EXPECT_EQ(c.played_channels == 2, stereo);
    // Also returns the side to not initialised, without which the next round's SetStereoPlayout
    // would be refused.
    ASSERT_EQ(0, device_->StopPlayout());
    EXPECT_FALSE(fake_->render.running);
    EXPECT_FALSE(device_->Playing());
  }
}

// The channel counts change only while their side is not initialised (the
// stream's worker reads them); the other plain settings are kept values.
TEST_F(WindowsDeviceTest, StereoIsRefusedWhileItsSideIsInitialisedOtherSettingsAreKept) {
  ASSERT_EQ(0, device_->Init());
  // A bare 0 could mean either an index or a null text and would not compile as an ambiguous call;
  // the typed zero selects the index overload.
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitPlayout());
  EXPECT_EQ(-1, device_->SetStereoPlayout(false));
  bool stereo = false;
  ASSERT_EQ(0, device_->StereoPlayout(stereo));
  // Nothing set stereo before this, so true is the starting value here and the refused call left
  // it alone.
  EXPECT_TRUE(stereo);
  // The other side is free.
  ASSERT_EQ(0, device_->SetStereoRecording(true));
  ASSERT_EQ(0, device_->StereoRecording(stereo));
  EXPECT_TRUE(stereo);
  ASSERT_EQ(0, device_->StopPlayout());
  ASSERT_EQ(0, device_->SetStereoPlayout(false));
  ASSERT_EQ(0, device_->StereoPlayout(stereo));
  EXPECT_FALSE(stereo);
  // Needs the recording side uninitialised, because it sets stereo recording, and AGC not yet
  // switched on, because it first expects it off.
  kovra_test::ExpectPlainSettingsKept(device_.get(), 60);
}

// The engine's scale runs from 0 to 255, so 256 is the first refused level. 128 has to read back
// as exactly 128, with no loss in conversion.
TEST_F(WindowsDeviceTest, LevelAndMuteOnTheEngineScale) {
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitSpeaker());
  bool available = false;
  ASSERT_EQ(0, device_->SpeakerVolumeIsAvailable(available));
  EXPECT_TRUE(available);
  uint32_t v = 0;
  ASSERT_EQ(0, device_->MaxSpeakerVolume(v));
  EXPECT_EQ(255u, v);
  EXPECT_EQ(-1, device_->SetSpeakerVolume(256));
  EXPECT_FALSE(fake_->render.mute);  // a refused level leaves the mute alone
  ASSERT_EQ(0, device_->SetSpeakerVolume(128));
  ASSERT_EQ(0, device_->SpeakerVolume(v));
  EXPECT_EQ(128u, v);
  // Level 0 also mutes: SpeakerMute answers true although no mute was requested.
  ASSERT_EQ(0, device_->SetSpeakerVolume(0));
  bool mute = false;
  ASSERT_EQ(0, device_->SpeakerMute(mute));
  EXPECT_TRUE(mute);
  ASSERT_EQ(0, device_->SetSpeakerMute(false));
  ASSERT_EQ(0, device_->SpeakerMute(mute));
  EXPECT_FALSE(mute);

  // A device without a level control: asked, it says so; set, it refuses.
  ASSERT_EQ(0, device_->SetRecordingDevice(kLineId));
  // The question itself succeeds with 0 and the answer is false; only the calls that need the
  // control return -1. InitMicrophone succeeds on such a device too.
  ASSERT_EQ(0, device_->MicrophoneVolumeIsAvailable(available));
  EXPECT_FALSE(available);
  ASSERT_EQ(0, device_->InitMicrophone());
  EXPECT_EQ(-1, device_->SetMicrophoneVolume(10));
  EXPECT_EQ(-1, device_->MicrophoneVolume(v));
  EXPECT_EQ(-1, device_->SetMicrophoneMute(true));
  ASSERT_EQ(0, device_->SetRecordingDevice(kMicId));
  ASSERT_EQ(0, device_->InitMicrophone());
  ASSERT_EQ(0, device_->SetMicrophoneVolume(77));
  EXPECT_EQ(77u, fake_->capture.volume);
  ASSERT_EQ(0, device_->MicrophoneBoostIsAvailable(available));
  EXPECT_FALSE(available);
}

// One round of the level loop: the block goes out with the current level 90, the transport answers
// 120, and the device writes 120 back to the microphone.
TEST_F(WindowsDeviceTest, AgcReadsTheLevelAndAppliesTheNewOne) {
  ASSERT_EQ(0, device_->SetAGC(true));
  fake_->capture.volume = 90;
  transport_.next_mic_level = 120;
  StartRecording();
  CaptureBlock(10);
  {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    ASSERT_EQ(1u, transport_.recorded.size());
    EXPECT_EQ(90u, transport_.recorded[0].mic_level);
  }
  EXPECT_EQ(120u, fake_->capture.volume);
  // Outside the scale: not applied.
  transport_.next_mic_level = 0xFFFFFFFFu;
  CaptureBlock(10);
  EXPECT_EQ(120u, fake_->capture.volume);
}

// The fake's failed flags stay up after the clears, yet the errors read false: a clear holds for
// the rest of that start, and does not merely wait for the next poll.
TEST_F(WindowsDeviceTest, AStreamThatEndsIsReportedOncePerStart) {
  StartRecording();
  StartPlayout();
  EXPECT_FALSE(device_->RecordingError());
  EXPECT_FALSE(device_->PlayoutError());
  fake_->capture.failed = true;
  fake_->render.failed = true;
  EXPECT_TRUE(device_->RecordingError());
  EXPECT_TRUE(device_->PlayoutError());
  device_->ClearRecordingError();
  device_->ClearPlayoutError();
  EXPECT_FALSE(device_->RecordingError());
  EXPECT_FALSE(device_->PlayoutError());
  // Started again, the next end is reported again.
  ASSERT_EQ(0, device_->StopRecording());
  // StopRecording leaves the side uninitialised, so it has to be initialised again before it can
  // start.
  ASSERT_EQ(0, device_->InitRecording());
  ASSERT_EQ(0, device_->StartRecording());
  EXPECT_FALSE(device_->RecordingError());
  fake_->capture.failed = true;
  EXPECT_TRUE(device_->RecordingError());
}

TEST_F(WindowsDeviceTest, ASelectedDeviceThatLeavesIsAnErrorAndTheDefaultIsNext) {
  StartRecording(1);  // Line In
  EXPECT_EQ(kLineId, fake_->capture.started_id);
  ASSERT_TRUE(fake_->watching());
  EXPECT_FALSE(device_->DeviceChange());
  // Line In is index 1 in the device's list but first in the system's, so erasing the first entry
  // removes the device being recorded.
  fake_->capture.devices.erase(fake_->capture.devices.begin());
  fake_->NotifyChange();
  // Handled on the relay's poll, not on the notice's thread.
  EXPECT_FALSE(device_->RecordingError());
  // This poll does the work of the notice, which is why RecordingError is false just before it and
  // true just after. Swapping the checks would break the test.
  EXPECT_TRUE(device_->DeviceChange());
  EXPECT_TRUE(device_->RecordingError());
  EXPECT_FALSE(device_->PlayoutError());
  device_->ClearDeviceChange();
  device_->ClearRecordingError();
  EXPECT_FALSE(device_->DeviceChange());
  ASSERT_EQ(0, device_->StopRecording());
  // No new selection is made: with Line In gone, the restart falls to the default microphone.
  ASSERT_EQ(0, device_->InitRecording());
  ASSERT_EQ(0, device_->StartRecording());
  EXPECT_EQ(kMicId, fake_->capture.started_id);
  // A change that leaves the device in place is a change, not an error.
  fake_->capture.devices.push_back({kLineId, "Line In"});
  fake_->NotifyChange();
  EXPECT_TRUE(device_->DeviceChange());
  EXPECT_FALSE(device_->RecordingError());
  ASSERT_EQ(0, device_->StopRecording());
  ASSERT_EQ(0, device_->Terminate());
  EXPECT_FALSE(fake_->watching());
}

// A reachable service with no devices differs from no service at all: Init succeeds and the counts
// are 0, not -1. The default ids are cleared too, so they name no device that is missing from the
// lists.
TEST_F(WindowsDeviceTest, NoDevicesFailsTheInitialisationsAndStartsNoStream) {
  fake_->capture.devices.clear();
  fake_->capture.default_id.clear();
  fake_->render.devices.clear();
  fake_->render.default_id.clear();
  ASSERT_EQ(0, device_->Init());
  EXPECT_TRUE(device_->ServiceReachable());
  EXPECT_EQ(0, device_->RecordingDevices());
  EXPECT_EQ(0, device_->PlayoutDevices());
  EXPECT_EQ(-1, device_->SetRecordingDevice(uint16_t{0}));
  EXPECT_EQ(-1, device_->InitRecording());
  EXPECT_EQ(-1, device_->StartRecording());
  EXPECT_EQ(-1, device_->InitPlayout());
  // Starts as true so that the false below can only come from the call. The empty call list then
  // shows that no stream start was tried.
  bool available = true;
  ASSERT_EQ(0, device_->MicrophoneIsAvailable(available));
  EXPECT_FALSE(available);
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(WindowsDeviceTest, AStreamThatDoesNotStartFailsTheStart) {
  // Two different failure codes, -3 and -1, both surface as a plain -1 from the start calls.
  // Selection and initialisation still succeed, since the failure belongs to the start alone.
  fake_->capture.start_result = -3;
  fake_->render.start_result = -1;
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitRecording());
  EXPECT_EQ(-1, device_->StartRecording());
  EXPECT_FALSE(device_->Recording());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitPlayout());
  EXPECT_EQ(-1, device_->StartPlayout());
  EXPECT_FALSE(device_->Playing());
  // Nothing runs: a stop is a plain return to "not initialised".
  EXPECT_EQ(0, device_->StopRecording());
  EXPECT_FALSE(device_->RecordingIsInitialized());
}

// Init succeeds and Initialized is true even with no service, so ServiceReachable is what tells
// the two states apart. The counts are -1 here, and settings are refused rather than kept: AGC
// stays false after the attempt.
TEST_F(WindowsDeviceTest, WithoutASoundServiceItAnswersAsTheDoNothingDevice) {
  fake_->reachable = false;
  ASSERT_EQ(0, device_->Init());
  EXPECT_FALSE(device_->ServiceReachable());
  EXPECT_TRUE(device_->Initialized());
  EXPECT_EQ(-1, device_->RecordingDevices());
  EXPECT_EQ(-1, device_->PlayoutDevices());
  EXPECT_EQ(-1, device_->SetRecordingDevice(uint16_t{0}));
  EXPECT_EQ(-1, device_->InitRecording());
  EXPECT_EQ(-1, device_->StartPlayout());
  EXPECT_EQ(-1, device_->SetStereoPlayout(true));
  EXPECT_EQ(-1, device_->SetAGC(true));
  EXPECT_FALSE(device_->AGC());
  int status = 0;
  EXPECT_EQ(-1, device_->QueryLoudspeakerStatus(status));
  EXPECT_FALSE(fake_->watching());
  EXPECT_TRUE(fake_->calls.empty());
  // A service that comes back is found by the next Init.
  fake_->reachable = true;
  // No Terminate comes in between: a repeated Init looks for the service again.
  ASSERT_EQ(0, device_->Init());
  EXPECT_TRUE(device_->ServiceReachable());
  EXPECT_EQ(2, device_->RecordingDevices());
}

TEST_F(WindowsDeviceTest, TerminateIsRefusedWhileAStreamRuns) {
  StartRecording();
  EXPECT_EQ(-1, device_->Terminate());
  ASSERT_EQ(0, device_->StopRecording());
  EXPECT_EQ(0, device_->Terminate());
  EXPECT_FALSE(device_->Initialized());
  // The selection is gone with it.
  ASSERT_EQ(0, device_->Init());
  // Init alone is not enough after a Terminate: with no device selected again, the recording side
  // cannot be initialised.
  EXPECT_EQ(-1, device_->InitRecording());
  // Starts at a value other than the expected one, so the check proves the call wrote its answer.
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
  ASSERT_EQ(0, device_->ActiveAudioLayer(layer));
  EXPECT_EQ(AudioDeviceModule::kWindowsCoreAudio, layer);
}

}  // namespace
