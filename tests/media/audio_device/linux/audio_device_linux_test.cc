#include "media/audio_device/linux/audio_device_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "media/audio_device/audio_device_buffer.h"
#include "media/audio_device/audio_device_external.h"
#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/base/system/tick_util.h"
#include "tests/fakes/audio_device_fakes.h"
#include "tests/fakes/fake_audio_hal.h"
#include "tests/media/audio_device/platform_device_settings.h"

using KovraRTC::AudioDeviceBuffer;
using KovraRTC::AudioDeviceLinux;
using KovraRTC::AudioDeviceModule;
namespace hal = KovraRTC::hal;
using kovra_test::FakeAudioHal;
using kovra_test::FakeDevice;
using kovra_test::FloatFormat;
using kovra_test::RecordingTransport;

namespace {

// Frequency of a block sequence by counting rising zero crossings.
double EstimateHz(const std::vector<int16_t>& samples, double rate) {
  int crossings = 0;
  int first = -1;
  int last = -1;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - first);
}

class LinuxDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = new FakeAudioHal();
    desk_ = kovra_test::AddDesk(fake_);
    device_.reset(new AudioDeviceLinux(0, fake_));
    buffer_.RegisterAudioCallback(&transport_);
    device_->AttachAudioBuffer(&buffer_);
  }
  void TearDown() override {
    device_->StopRecording();
    device_->StopPlayout();
    device_->Terminate();
    device_.reset();
  }
  std::vector<int16_t> AllRecordedSamples() {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    std::vector<int16_t> all;
    for (auto& b : transport_.recorded) all.insert(all.end(), b.samples.begin(), b.samples.end());
    return all;
  }
  void StartRecording(uint16_t index = 0) {
    ASSERT_EQ(0, device_->Init());
    ASSERT_EQ(0, device_->SetRecordingDevice(index));
    ASSERT_EQ(0, device_->InitRecording());
    ASSERT_EQ(0, device_->StartRecording());
  }
  // Playout of a quarter of full scale from the transport, on the first
  // speaker, once the first three blocks are asked for.
  void StartPlayout() {
    transport_.play_value = 8192;
    ASSERT_EQ(0, device_->Init());
    ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
    ASSERT_EQ(0, device_->InitPlayout());
    ASSERT_EQ(0, device_->StartPlayout());
    ASSERT_TRUE(transport_.WaitForPlayRequests(3));
  }
  // After the resampler's start-up the recording is a continuous 1 kHz
  // tone: no block boundary shows a jump larger than the tone's own
  // largest step (2*pi*1000/32000 of half scale, about 3,200).
  void ExpectContinuousTone(const std::vector<int16_t>& all) {
    ASSERT_GT(all.size(), 3200u);
    std::vector<int16_t> tail(all.begin() + 3200, all.end());
    EXPECT_NEAR(1000.0, EstimateHz(tail, 32000), 5.0);
    for (size_t i = 1; i < tail.size(); ++i) ASSERT_LE(std::abs(tail[i] - tail[i - 1]), 3600) << i;
  }

  FakeAudioHal* fake_;
  kovra_test::FakeDesk desk_;
  std::unique_ptr<AudioDeviceLinux> device_;
  AudioDeviceBuffer buffer_;
  RecordingTransport transport_;
};

TEST_F(LinuxDeviceTest, AttachTellsTheBufferTheEngineFormat) {
  EXPECT_EQ(32000, buffer_.RecordingSampleRate());
  EXPECT_EQ(32000, buffer_.PlayoutSampleRate());
  EXPECT_EQ(1, buffer_.RecordingChannels());
  EXPECT_EQ(2, buffer_.PlayoutChannels());
}

TEST_F(LinuxDeviceTest, ListsPutTheDefaultFirstAndOnlyOnce) {
  FakeDevice second;
  second.name = "Headset";
  second.output = FloatFormat(44100, 2);
  second.input = FloatFormat(16000, 1);
  second.transport = hal::kTransportBluetooth;
  const hal::DeviceId headset = fake_->AddDevice(second);
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(2, device_->PlayoutDevices());
  ASSERT_EQ(2, device_->RecordingDevices());
  char name[128];
  char guid[128];
  ASSERT_EQ(0, device_->PlayoutDeviceName(0, name, guid));
  EXPECT_STREQ("default (Desk Speakers)", name);
  EXPECT_EQ(std::to_string(desk_.speaker), guid);
  ASSERT_EQ(0, device_->PlayoutDeviceName(1, name, guid));
  EXPECT_STREQ("Headset", name);
  EXPECT_EQ(std::to_string(headset), guid);
  EXPECT_EQ(-1, device_->PlayoutDeviceName(2, name, guid));
  EXPECT_EQ(-1, device_->SetPlayoutDevice(uint16_t{2}));
  EXPECT_EQ(-1, device_->SetPlayoutDevice("no such device"));
  ASSERT_EQ(0, device_->SetPlayoutDevice(std::to_string(headset).c_str()));
  char type[128];
  ASSERT_EQ(0, device_->CurrentPlayoutDeviceType(type));
  EXPECT_STREQ("Bluetooth", type);
  ASSERT_EQ(0, device_->SetRecordingDevice("Headset"));
  ASSERT_EQ(0, device_->CurrentRecordingDeviceType(type));
  EXPECT_STREQ("Bluetooth", type);
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->CurrentPlayoutDeviceType(type));
  EXPECT_STREQ("USB", type);
}

// The device in use is answered by the id its list entry gave (the default
// entry's included), its name by the name calls, and the id selects the same
// entry again: in both directions.
TEST_F(LinuxDeviceTest, CurrentDeviceIsTheIdTheListGave) {
  FakeDevice second;
  second.name = "Headset";
  second.output = FloatFormat(44100, 2);
  second.input = FloatFormat(16000, 1);
  fake_->AddDevice(second);
  ASSERT_EQ(0, device_->Init());
  struct Direction {
    const char* label;
    int16_t (AudioDeviceLinux::*count)();
    int32_t (AudioDeviceLinux::*entry)(uint16_t, char*, char*);
    int32_t (AudioDeviceLinux::*selectIndex)(uint16_t);
    int32_t (AudioDeviceLinux::*selectText)(const char*);
    int32_t (AudioDeviceLinux::*currentId)(char*);
    int32_t (AudioDeviceLinux::*currentName)(char*);
  };
  const Direction directions[] = {
      {"playout", &AudioDeviceLinux::PlayoutDevices, &AudioDeviceLinux::PlayoutDeviceName,
       &AudioDeviceLinux::SetPlayoutDevice, &AudioDeviceLinux::SetPlayoutDevice,
       &AudioDeviceLinux::CurrentPlayoutDevice, &AudioDeviceLinux::CurrentPlayoutDeviceName},
      {"recording", &AudioDeviceLinux::RecordingDevices, &AudioDeviceLinux::RecordingDeviceName,
       &AudioDeviceLinux::SetRecordingDevice, &AudioDeviceLinux::SetRecordingDevice,
       &AudioDeviceLinux::CurrentRecordingDevice, &AudioDeviceLinux::CurrentRecordingDeviceName},
  };
  AudioDeviceLinux* d = device_.get();
  for (const Direction& dir : directions) {
    SCOPED_TRACE(dir.label);
    const int16_t n = (d->*dir.count)();
    ASSERT_EQ(2, n);
    for (uint16_t index = 0; index < n; ++index) {
      char name[128] = {};
      char id[128] = {};
      ASSERT_EQ(0, (d->*dir.entry)(index, name, id));
      ASSERT_EQ(0, (d->*dir.selectIndex)(index));
      char current[128] = {};
      char currentName[128] = {};
      ASSERT_EQ(0, (d->*dir.currentId)(current));
      EXPECT_STREQ(id, current) << "entry " << index << " (" << name << ")";
      ASSERT_EQ(0, (d->*dir.currentName)(currentName));
      EXPECT_STREQ(name, currentName);
      // Another entry first, then the id answered: the same entry again.
      ASSERT_EQ(0, (d->*dir.selectIndex)(static_cast<uint16_t>((index + 1) % n)));
      ASSERT_EQ(0, (d->*dir.selectText)(current));
      char again[128] = {};
      ASSERT_EQ(0, (d->*dir.currentId)(again));
      EXPECT_STREQ(id, again);
    }
    EXPECT_EQ(-1, (d->*dir.currentId)(nullptr));
    EXPECT_EQ(-1, (d->*dir.currentName)(nullptr));
  }
}

// Names longer than the 128-byte buffer are cut before the character that
// would not fit whole, in the list and in its "default (...)" entry alike.
TEST_F(LinuxDeviceTest, LongNamesAreCutOnACharacterBoundary) {
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "\xD0\xB6";
  FakeDevice second;
  second.name = cyrillic;
  second.output = FloatFormat(48000, 2);
  const hal::DeviceId id = fake_->AddDevice(second);
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(2, device_->PlayoutDevices());
  char name[128];
  char guid[128];
  ASSERT_EQ(0, device_->PlayoutDeviceName(1, name, guid));
  // 63 whole characters: the 64th would end past byte 127.
  EXPECT_EQ(cyrillic.substr(0, 126), std::string(name));
  // The default's entry: "default (" (9 bytes) and 59 characters.
  fake_->SetDefault(hal::kScopeOutput, id);
  ASSERT_EQ(0, device_->PlayoutDeviceName(0, name, guid));
  EXPECT_EQ("default (" + cyrillic.substr(0, 118), std::string(name));
}

TEST_F(LinuxDeviceTest, MasterVolumeIsWrittenOnTheMasterOnly) {
  fake_->Device(desk_.speaker).volume[hal::kScopeOutput][1] = {true, true, 0.2f};
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitSpeaker());
  ASSERT_EQ(0, device_->SetSpeakerVolume(255));
  EXPECT_FLOAT_EQ(1.0f, fake_->Device(desk_.speaker).volume[hal::kScopeOutput][0].value);
  EXPECT_FLOAT_EQ(0.2f, fake_->Device(desk_.speaker).volume[hal::kScopeOutput][1].value);
  uint32_t v = 0;
  ASSERT_EQ(0, device_->SpeakerVolume(v));
  EXPECT_EQ(255u, v);
  ASSERT_EQ(0, device_->SetSpeakerVolume(128));
  EXPECT_NEAR(128.0 / 255.0, fake_->Device(desk_.speaker).volume[hal::kScopeOutput][0].value, 1e-6);
  // Above the scale: refused without touching the device (no gain above 1).
  const int writes = fake_->writes;
  EXPECT_EQ(-1, device_->SetSpeakerVolume(256));
  EXPECT_EQ(writes, fake_->writes);
  EXPECT_NEAR(128.0 / 255.0, fake_->Device(desk_.speaker).volume[hal::kScopeOutput][0].value, 1e-6);
  // 0 mutes, anything else unmutes.
  ASSERT_EQ(0, device_->SetSpeakerVolume(0));
  bool muted = false;
  ASSERT_EQ(0, device_->SpeakerMute(muted));
  EXPECT_TRUE(muted);
}

TEST_F(LinuxDeviceTest, PerChannelVolumeAndMuteWithoutMaster) {
  FakeDevice dev;
  dev.name = "No master";
  dev.output = FloatFormat(48000, 2);
  dev.volume[hal::kScopeOutput][1] = {true, true, 0.5f};
  dev.volume[hal::kScopeOutput][2] = {true, true, 1.0f};
  dev.mute[hal::kScopeOutput][1] = {true, true, 1.0f};
  dev.mute[hal::kScopeOutput][2] = {true, true, 0.0f};
  const hal::DeviceId id = fake_->AddDevice(dev);
  fake_->SetDefault(hal::kScopeOutput, id);
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitSpeaker());
  uint32_t v = 0;
  ASSERT_EQ(0, device_->SpeakerVolume(v));
  EXPECT_EQ(191u, v);  // 255 * 0.75 + 0.5, truncated
  bool muted = true;
  ASSERT_EQ(0, device_->SpeakerMute(muted));
  EXPECT_FALSE(muted);
  fake_->Device(id).mute[hal::kScopeOutput][2].value = 1.0f;
  ASSERT_EQ(0, device_->SpeakerMute(muted));
  EXPECT_TRUE(muted);
  bool available = false;
  ASSERT_EQ(0, device_->StereoPlayoutIsAvailable(available));
  EXPECT_TRUE(available);
}

TEST_F(LinuxDeviceTest, MicrophoneLevelAboveTheScaleIsRefused) {
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitMicrophone());
  const int writes = fake_->writes;
  EXPECT_EQ(-1, device_->SetMicrophoneVolume(256));
  EXPECT_EQ(writes, fake_->writes);
  ASSERT_EQ(0, device_->SetMicrophoneVolume(51));
  uint32_t v = 0;
  ASSERT_EQ(0, device_->MicrophoneVolume(v));
  EXPECT_EQ(51u, v);
}

TEST_F(LinuxDeviceTest, ForeignHogFailsTheOpenButKeepsTheDevice) {
  fake_->Device(desk_.speaker).hog_pid = 1;  // init, never us
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  EXPECT_EQ(-1, device_->InitSpeaker());
  EXPECT_TRUE(device_->SpeakerIsInitialized());
  bool available = true;
  EXPECT_EQ(0, device_->SpeakerIsAvailable(available));
}

TEST_F(LinuxDeviceTest, UnsupportedFormatsFailInitPlayout) {
  struct Case {
    const char* what;
    hal::StreamFormat format;
  };
  hal::StreamFormat compressed = FloatFormat(48000, 2);
  compressed.format_id = hal::kFormatCompressed;
  hal::StreamFormat wide = FloatFormat(48000, 65);
  hal::StreamFormat planar = FloatFormat(48000, 2);
  planar.flags |= hal::kFormatFlagIsNonInterleaved;
  for (const Case& c : {Case{"non-PCM", compressed}, Case{"65 channels", wide}, Case{"planar", planar}}) {
    fake_->Device(desk_.speaker).output = c.format;
    ASSERT_EQ(0, device_->Init());
    ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
    EXPECT_EQ(-1, device_->InitPlayout()) << c.what;
    EXPECT_FALSE(device_->PlayoutIsInitialized()) << c.what;
  }
}

TEST_F(LinuxDeviceTest, MonoOutputMakesMonoPlayout) {
  fake_->Device(desk_.speaker).output = FloatFormat(44100, 1);
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitPlayout());
  EXPECT_EQ(1, buffer_.PlayoutChannels());
  bool stereo = true;
  ASSERT_EQ(0, device_->StereoPlayout(stereo));
  EXPECT_FALSE(stereo);
  // 20 ms at 44.1 kHz, one float channel.
  EXPECT_EQ(3528u, fake_->Device(desk_.speaker).buffer_bytes);
}

// The plain settings: kept as values, used at the side's next
// initialisation (the playout buffer's length sizes the output buffer).
TEST_F(LinuxDeviceTest, PlainSettingsAreKeptForTheNextInitialisation) {
  ASSERT_EQ(0, device_->Init());
  kovra_test::ExpectPlainSettingsKept(device_.get(), 40);

  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitPlayout());
  // 40 ms at 48 kHz, two float channels.
  EXPECT_EQ(15360u, fake_->Device(desk_.speaker).buffer_bytes);
  // The microphone is mono: the stereo wish falls back at its
  // initialisation and the buffer hears of it.
  ASSERT_EQ(0, device_->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitRecording());
  bool stereo = true;
  ASSERT_EQ(0, device_->StereoRecording(stereo));
  EXPECT_FALSE(stereo);
  EXPECT_EQ(1, buffer_.RecordingChannels());
}

// The input buffer is two blocks of the device's own format, rounded up to
// whole packets; its latency is the recording delay until the first block.
TEST_F(LinuxDeviceTest, InputBufferIsTwoBlocksInWholePacketsAndItsLatencyTheDelay) {
  hal::StreamFormat format = FloatFormat(48000, 1);
  format.frames_per_packet = 7;
  fake_->Device(desk_.microphone).input = format;
  fake_->Device(desk_.microphone).latency_frames = 480;
  fake_->Device(desk_.microphone).stream_latency_frames = 96;
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitRecording());
  // 20 ms at 48 kHz of one float channel is 3840 bytes: 3843 in sevens.
  EXPECT_EQ(3843u, fake_->Device(desk_.microphone).buffer_bytes);
  uint16_t delay = 0;
  ASSERT_EQ(0, device_->RecordingDelay(delay));
  EXPECT_EQ(12, delay) << "(480 + 96) frames at 48 kHz";
}

TEST_F(LinuxDeviceTest, TerminateIsRefusedWhileAStreamRuns) {
  StartRecording();
  EXPECT_EQ(-1, device_->Terminate());
  EXPECT_TRUE(device_->Initialized());
  ASSERT_EQ(0, device_->StopRecording());
  EXPECT_EQ(0, device_->Terminate());
  EXPECT_FALSE(device_->Initialized());
}

TEST_F(LinuxDeviceTest, CaptureDeliversTenMillisecondBlocksOfTheDeviceSignal) {
  fake_->Device(desk_.microphone).latency_frames = 480;  // 10 ms
  StartRecording();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(1, fake_->RunIo(desk_.microphone, 480));
  ASSERT_TRUE(transport_.WaitForRecorded(50));
  {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    for (auto& b : transport_.recorded) {
      ASSERT_EQ(320u, b.samples_per_channel);
      ASSERT_EQ(1, b.channels);
      ASSERT_EQ(32000u, b.rate);
      ASSERT_GE(b.delay_ms, 10u);
    }
  }
  std::vector<int16_t> all = AllRecordedSamples();
  // Skip the resampler's start-up; then a 1 kHz tone at half scale.
  std::vector<int16_t> tail(all.begin() + 3200, all.end());
  EXPECT_NEAR(1000.0, EstimateHz(tail, 32000), 5.0);
  int16_t peak = 0;
  for (int16_t s : tail) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
  EXPECT_NEAR(16384, peak, 800);
  uint16_t delay = 0;
  ASSERT_EQ(0, device_->RecordingDelay(delay));
  EXPECT_GE(delay, 10);
}

// Sound servers hand over capture in pieces smaller than a block; the worker
// is woken only once a block is there, and nothing is lost or reordered.
TEST_F(LinuxDeviceTest, CaptureInQuarterBlockPiecesDeliversEveryBlock) {
  fake_->Device(desk_.microphone).latency_frames = 120;
  StartRecording();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(1, fake_->RunIo(desk_.microphone, 120));  // 2.5 ms each
  // 500 ms of input; the converter keeps a little back, so at least 48 blocks.
  ASSERT_TRUE(transport_.WaitForRecorded(48));
  std::vector<int16_t> all = AllRecordedSamples();
  ASSERT_GE(all.size(), 48u * 320u);
  ExpectContinuousTone(all);
}

// The render worker is woken only when a pull leaves room for a block; with
// pulls of a quarter block the output still carries the transport's audio
// without gaps.
TEST_F(LinuxDeviceTest, PlayoutInQuarterBlockPullsStaysFilled) {
  StartPlayout();
  for (int i = 0; i < 80; ++i) {
    ASSERT_EQ(1, fake_->RunIo(desk_.speaker, 120));
    // After the resampler's start-up, the queued level, never a gap.
    if (i >= 8) {
      for (float s : fake_->last_output) ASSERT_NEAR(0.25f, s, 0.01f) << "pull " << i;
    }
    // Four pulls free about a block: wait until the worker has refilled all
    // but at most one (the converter may hold a few frames back).
    if (i % 4 == 3) {
      ASSERT_TRUE(transport_.WaitForPlayRequests(3 + (i + 1) / 4 - 1));
    }
  }
}

TEST_F(LinuxDeviceTest, RemovalWhileRecordingReportsOnceAndEndsTheWorker) {
  FakeDevice other;
  other.name = "Webcam Microphone";
  other.input = FloatFormat(16000, 1);
  fake_->AddDevice(other);
  StartRecording(1);  // the webcam microphone
  const hal::DeviceId webcam = fake_->Device(3).name == "Webcam Microphone" ? 3 : 0;
  ASSERT_NE(0u, webcam);
  for (int i = 0; i < 5; ++i) fake_->RunIo(webcam, 160);
  ASSERT_TRUE(transport_.WaitForRecorded(5));

  fake_->RemoveDevice(webcam);
  EXPECT_TRUE(device_->RecordingError());
  EXPECT_TRUE(device_->WaitForCaptureWorkerEnd(2000));
  device_->ClearRecordingError();
  fake_->Notify(0, hal::kPropertyDevices, hal::kScopeGlobal);  // the list changes again
  EXPECT_TRUE(device_->RecordingError()) << "the device stays gone";
  // The side stays initialised until the engine stops it; the next
  // initialisation takes the default microphone.
  EXPECT_TRUE(device_->RecordingIsInitialized());
  ASSERT_EQ(0, device_->StopRecording());
  device_->ClearRecordingError();
  ASSERT_EQ(0, device_->InitMicrophone());
  ASSERT_EQ(0, device_->InitRecording());
  ASSERT_EQ(0, device_->StartRecording());
  const size_t before = transport_.RecordedCount();
  for (int i = 0; i < 3; ++i) fake_->RunIo(desk_.microphone, 480);
  EXPECT_TRUE(transport_.WaitForRecorded(before + 3));
  EXPECT_FALSE(device_->RecordingError());
}

TEST_F(LinuxDeviceTest, ModuleRelaysTheRemovalAsOneRecordingError) {
  KovraRTC::AudioDeviceModule* m = KovraRTC::AudioDeviceModuleImpl::CreateWithDevices(
      0, AudioDeviceModule::kPlatformDefaultAudio, device_.release(),
      new KovraRTC::AudioDeviceExternal(0), new KovraRTC::AudioDeviceUtilityLinux(0));
  m->AddRef();
  kovra_test::RecordingObserver observer;
  m->RegisterEventObserver(&observer);
  m->RegisterAudioCallback(&transport_);
  ASSERT_EQ(0, m->Init());
  ASSERT_EQ(0, m->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, m->InitRecording());
  ASSERT_EQ(0, m->StartRecording());
  fake_->RemoveDevice(desk_.microphone);
  m->Process();
  m->Process();
  ASSERT_EQ(1u, observer.errors.size());
  EXPECT_EQ(KovraRTC::AudioDeviceObserver::kRecordingError, observer.errors[0]);
  EXPECT_EQ(0, m->StopRecording());
  EXPECT_EQ(0, m->Terminate());
  EXPECT_EQ(0, m->Release());
  device_.reset(new AudioDeviceLinux(0, new FakeAudioHal()));  // for TearDown
}

// The device's format changes from 48 kHz stereo to 44.1 kHz mono while the
// I/O thread keeps delivering; the converter swap must not race with the
// worker's conversion (run under the sanitizers too).
TEST_F(LinuxDeviceTest, FormatChangeMidStreamSwapsTheConverterSafely) {
  fake_->Device(desk_.microphone).input = FloatFormat(48000, 2);
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetStereoRecording(true));
  buffer_.SetRecordingChannels(2);
  StartRecording();
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::thread io([&] {
    while (!stop) {
      fake_->RunIo(desk_.microphone, 480);
      ++cycles;
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(transport_.WaitForRecorded(20));
  fake_->ChangeFormat(desk_.microphone, hal::kScopeInput, FloatFormat(44100, 1));
  const size_t after = transport_.RecordedCount();
  ASSERT_TRUE(transport_.WaitForRecorded(after + 20));
  stop = true;
  io.join();
  std::lock_guard<std::mutex> lock(transport_.mutex);
  bool sawMono = false;
  for (auto& b : transport_.recorded) {
    ASSERT_EQ(320u, b.samples_per_channel);
    ASSERT_EQ(b.channels * 2, b.bytes_per_sample);
    ASSERT_EQ(b.samples.size(), 320u * b.channels);
    sawMono |= b.channels == 1;
  }
  EXPECT_TRUE(sawMono);
  EXPECT_EQ(1, buffer_.RecordingChannels());
}

// Driven pulls of one 10 ms block each from a ring that holds its three
// blocks: every second pull frees two and both come back, and after the
// converter's start-up the output carries the transport's level.
void ExpectGaplessPulls(FakeAudioHal* fake, hal::DeviceId speaker, uint32_t frames,
                        RecordingTransport& transport, size_t requests) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(1, fake->RunIo(speaker, frames));
    if (i >= 2) {
      for (float s : fake->last_output) ASSERT_NEAR(0.25f, s, 0.01f) << "pull " << i;
    }
    if (i % 2 == 1) {
      ASSERT_TRUE(transport.WaitForPlayRequests(requests + i + 1)) << "pull " << i;
    }
  }
}

// The render ring has one writer (the render worker) and one reader (the I/O
// callback). A format change leaves both indexes alone: with the I/O idle,
// the three queued blocks stay where they are and the worker is not handed
// room it did not get from the reader. The reader drops them at its next
// cycle, and the worker then refills the ring in the new format.
TEST_F(LinuxDeviceTest, OutputFormatChangeLeavesTheRenderRingToItsReader) {
  StartPlayout();
  ASSERT_EQ(3u, transport_.PlayCount());
  fake_->ChangeFormat(desk_.speaker, hal::kScopeOutput, FloatFormat(44100, 2));
  // Longer than the worker's own 40 ms wait, after which it looks for room.
  EXPECT_FALSE(transport_.WaitForPlayRequests(4, 200)) << "the ring was emptied behind the worker";

  ASSERT_EQ(1, fake_->RunIo(desk_.speaker, 441));
  ASSERT_TRUE(transport_.WaitForPlayRequests(6));
  ASSERT_NO_FATAL_FAILURE(ExpectGaplessPulls(fake_, desk_.speaker, 441, transport_, 6));
  uint16_t delay = 0;
  ASSERT_EQ(0, device_->PlayoutDelay(delay));
  EXPECT_LE(delay, 50);  // three blocks, the cycle ahead and its piece
}

// The output format flips between 48 kHz stereo and 44.1 kHz mono again and
// again while the I/O thread keeps pulling and the render worker keeps
// filling (run under ThreadSanitizer too). The ring never holds more than
// its three blocks (with the cycle ahead, its piece and the converter's
// remainder of a block, 62 ms in all at 44.1 kHz), and once the flips end it
// plays the last format without gaps.
TEST_F(LinuxDeviceTest, OutputFormatChangesDuringPlayoutKeepTheRenderRingWhole) {
  StartPlayout();
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::thread io([&] {
    while (!stop) {
      fake_->RunIo(desk_.speaker, 480);
      ++cycles;
      std::this_thread::yield();
    }
  });
  uint16_t worst = 0;
  for (int i = 0; i < 300; ++i) {
    const bool mono = i % 2 == 0;
    fake_->ChangeFormat(desk_.speaker, hal::kScopeOutput, mono ? FloatFormat(44100, 1) : FloatFormat(48000, 2));
    const int seen = cycles.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cycles.load() < seen + 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_GE(cycles.load(), seen + 2) << "change " << i;
    uint16_t delay = 0;
    ASSERT_EQ(0, device_->PlayoutDelay(delay));
    worst = std::max(worst, delay);
  }
  stop = true;
  io.join();
  EXPECT_LE(worst, 62);
  EXPECT_EQ(2, buffer_.PlayoutChannels());

  // The worker tops the ring up to its three blocks and then waits; once the
  // request count stands still across its 40 ms wait, it has.
  size_t requests = transport_.PlayCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const size_t now = transport_.PlayCount();
    if (now == requests) break;
    requests = now;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectGaplessPulls(fake_, desk_.speaker, 480, transport_, requests));
}

// A change to a format the device cannot take (65 channels, not PCM) is
// refused; the old converter stays and audio in the new layout is dropped,
// never read past its end.
TEST_F(LinuxDeviceTest, UnacceptableFormatChangeKeepsTheOldConverter) {
  StartRecording();
  for (int i = 0; i < 3; ++i) fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(3));
  hal::StreamFormat compressed = FloatFormat(48000, 1);
  compressed.format_id = hal::kFormatCompressed;
  fake_->ChangeFormat(desk_.microphone, hal::kScopeInput, compressed);
  fake_->ChangeFormat(desk_.microphone, hal::kScopeInput, FloatFormat(48000, 65));
  EXPECT_EQ(1, buffer_.RecordingChannels());
  const size_t before = transport_.RecordedCount();
  for (int i = 0; i < 5; ++i) fake_->RunIo(desk_.microphone, 480);
  EXPECT_EQ(before, transport_.RecordedCount());
  // Back to the format it had: audio flows again.
  fake_->ChangeFormat(desk_.microphone, hal::kScopeInput, FloatFormat(48000, 1));
  for (int i = 0; i < 3; ++i) fake_->RunIo(desk_.microphone, 480);
  EXPECT_TRUE(transport_.WaitForRecorded(before + 3));
}

// The capture worker is woken once two blocks are in (the rhythm of a 20 ms
// capture buffer) and converts both; every block arrives in order, and a
// last single block is still delivered when the input stops after an odd
// number of blocks (the worker looks again at its 40 ms wait).
TEST_F(LinuxDeviceTest, CaptureInPairsDeliversEveryBlockAndTheOddLastOne) {
  fake_->Device(desk_.microphone).latency_frames = 480;
  StartRecording();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(1, fake_->RunIo(desk_.microphone, 480));  // 10 ms each
    if (i % 2 == 1) {
      ASSERT_TRUE(transport_.WaitForRecorded(i + 1)) << "after block " << i + 1;
    }
  }
  ASSERT_EQ(1, fake_->RunIo(desk_.microphone, 480));  // the 21st, alone
  ASSERT_TRUE(transport_.WaitForRecorded(21));
  std::vector<int16_t> all = AllRecordedSamples();
  ASSERT_EQ(21u * 320u, all.size());
  ExpectContinuousTone(all);
}

// Pulls of a whole block: the render worker is woken when a pull leaves room
// for two and refills both (a 20 ms device buffer's rhythm), so the ring
// holds one to three blocks and the output never has a gap.
TEST_F(LinuxDeviceTest, PlayoutRefillsTwoBlocksPerWakeWithoutGaps) {
  StartPlayout();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(1, fake_->RunIo(desk_.speaker, 480));
    if (i >= 2) {
      for (float s : fake_->last_output) ASSERT_NEAR(0.25f, s, 0.01f) << "pull " << i;
    }
    // Every second pull frees two blocks and both come back.
    if (i % 2 == 1) {
      ASSERT_TRUE(transport_.WaitForPlayRequests(3 + i + 1)) << "pull " << i;
    }
  }
  uint16_t delay = 0;
  ASSERT_EQ(0, device_->PlayoutDelay(delay));
  EXPECT_LE(delay, 50);  // at most three blocks queued, the cycle ahead and its piece
}

// The playout delay is how long audio the render worker hands on now waits
// before it is heard: the time to the cycle's output, the piece written in
// that cycle (everything queued plays after it), what the converter holds
// of its last 10 ms block, and the ring. With the worker held off (the
// transport's lock) and the ring drained, each cycle's piece and the
// converter's remainder are known exactly: a 32 kHz device needs no
// resampling, and the converter takes the ring 10 ms (320 frames) at a time.
TEST_F(LinuxDeviceTest, PlayoutDelayCountsTheCyclesPieceAndTheConvertersRemainder) {
  fake_->Device(desk_.speaker).output = FloatFormat(32000, 2);
  StartPlayout();
  struct Case {
    uint32_t frames;      // this cycle's piece
    int held_ms;          // what the converter holds after it
  };
  // 160: a new block, half left; 160: the half; 96: a new block, 224 left;
  // 640: the 224, a block and 96 of the next, 224 left; 320: likewise;
  // 224: the rest.
  const Case cases[] = {{160, 5}, {160, 0}, {96, 7}, {640, 7}, {320, 7}, {224, 0}};
  for (const int ahead_ms : {0, 12}) {
    std::unique_lock<std::mutex> worker_held(transport_.mutex);
    fake_->output_ahead_ns = 0;
    // Drain the ring and the converter: whole blocks until one is silence.
    bool drained = false;
    for (int i = 0; i < 20 && !drained; ++i) {
      ASSERT_EQ(1, fake_->RunIo(desk_.speaker, 320));
      drained = std::all_of(fake_->last_output.begin(), fake_->last_output.end(), [](float s) { return s == 0; });
    }
    ASSERT_TRUE(drained);
    fake_->output_ahead_ns = static_cast<uint64_t>(ahead_ms) * 1000000;
    for (const Case& c : cases) {
      ASSERT_EQ(1, fake_->RunIo(desk_.speaker, c.frames));
      const int piece_ms = static_cast<int>(c.frames / 32);
      // The fake's output time lies one piece and the set lead ahead.
      const int to_output_ms = piece_ms + ahead_ms;
      uint16_t delay = 0;
      ASSERT_EQ(0, device_->PlayoutDelay(delay));
      EXPECT_EQ(to_output_ms + piece_ms + c.held_ms, delay) << c.frames << " frames, lead " << ahead_ms;
    }
  }
}

TEST_F(LinuxDeviceTest, PlayoutQueuesThreeBlocksAndPlaysTheTransportAudio) {
  StartPlayout();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(1, fake_->RunIo(desk_.speaker, 480));
    ASSERT_TRUE(transport_.WaitForPlayRequests(3 + i));
  }
  ASSERT_EQ(960u, fake_->last_output.size());
  for (float s : fake_->last_output) ASSERT_NEAR(0.25f, s, 0.01f);
  EXPECT_EQ(320u, transport_.play_requests.back().samples);
  EXPECT_EQ(2, transport_.play_requests.back().channels);
  ASSERT_EQ(0, device_->StopPlayout());
  EXPECT_FALSE(fake_->ProcRunning(desk_.speaker));
  EXPECT_EQ(0u, fake_->ProcCount());
}

// A device asking for far more than one block per cycle gets it in pieces no
// larger than the render scratch block.
TEST_F(LinuxDeviceTest, LargeRenderRequestsAreServedInScratchSizedPieces) {
  fake_->Device(desk_.speaker).output = FloatFormat(48000, 8);
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitPlayout());
  ASSERT_EQ(0, device_->StartPlayout());
  ASSERT_TRUE(transport_.WaitForPlayRequests(3));
  EXPECT_EQ(1, fake_->RunIo(desk_.speaker, 8192));
  EXPECT_EQ(8192u * 8u, fake_->last_output.size());
}

TEST_F(LinuxDeviceTest, SharedDeviceKeepsCapturingAfterStopPlayout) {
  FakeDevice both;
  both.name = "Conference Speakerphone";
  both.input = FloatFormat(48000, 1);
  both.output = FloatFormat(48000, 2);
  const hal::DeviceId id = fake_->AddDevice(both);
  fake_->SetDefault(hal::kScopeInput, id);
  fake_->SetDefault(hal::kScopeOutput, id);
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitPlayout());
  ASSERT_EQ(0, device_->InitRecording());
  EXPECT_EQ(1u, fake_->ProcCount()) << "one I/O proc for both sides";
  ASSERT_EQ(0, device_->StartPlayout());
  ASSERT_EQ(0, device_->StartRecording());
  for (int i = 0; i < 3; ++i) fake_->RunIo(id, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(3));
  ASSERT_EQ(0, device_->StopPlayout());
  EXPECT_TRUE(fake_->ProcRunning(id));
  const size_t before = transport_.RecordedCount();
  for (int i = 0; i < 5; ++i) fake_->RunIo(id, 480);
  EXPECT_TRUE(transport_.WaitForRecorded(before + 5));
  ASSERT_EQ(0, device_->StopRecording());
  EXPECT_EQ(0u, fake_->ProcCount());
}

TEST_F(LinuxDeviceTest, KeyHeldDownCountsOnce) {
  StartRecording();
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(1));
  fake_->PressKey(49, true);
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(2));
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(3));
  fake_->PressKey(49, false);
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(4));
  fake_->PressKey(49, true);
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(5));
  std::lock_guard<std::mutex> lock(transport_.mutex);
  EXPECT_FALSE(transport_.recorded[0].key_pressed);
  EXPECT_TRUE(transport_.recorded[1].key_pressed);
  EXPECT_FALSE(transport_.recorded[2].key_pressed);
  EXPECT_FALSE(transport_.recorded[3].key_pressed);
  EXPECT_TRUE(transport_.recorded[4].key_pressed);
}

TEST_F(LinuxDeviceTest, AgcAppliesLevelsOnTheScaleOnly) {
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetAGC(true));
  transport_.next_mic_level = 0xFFFFFFFFu;  // a failed step upstream
  StartRecording();
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(1));
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(2));
  {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    EXPECT_EQ(128u, transport_.recorded[0].mic_level);  // 0.5 read at the first block
  }
  uint32_t v = 0;
  ASSERT_EQ(0, device_->MicrophoneVolume(v));
  EXPECT_EQ(128u, v);
  transport_.next_mic_level = 200;
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(3));
  fake_->RunIo(desk_.microphone, 480);
  ASSERT_TRUE(transport_.WaitForRecorded(4));
  ASSERT_EQ(0, device_->MicrophoneVolume(v));
  EXPECT_EQ(200u, v);
}

class LinuxRoutingTest : public LinuxDeviceTest {
 protected:
  void SetUp() override {
    KovraRTC::TickTime::UseFakeClock(5000000);
    LinuxDeviceTest::SetUp();
  }
  void TearDown() override {
    LinuxDeviceTest::TearDown();
    KovraRTC::TickTime::UseRealClock();
  }
};

TEST_F(LinuxRoutingTest, RoutingChangesAreReportedAtMostOncePer200Ms) {
  fake_->model = "MacBookPro16,1";
  fake_->Device(desk_.speaker).has_data_source = true;
  fake_->Device(desk_.speaker).data_source = hal::kDataSourceInternalSpeaker;
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->InitPlayout());
  KovraRTC::RoutingMode routing = -1;
  ASSERT_TRUE(device_->DataSourceChange(routing));
  EXPECT_EQ(3, routing);
  EXPECT_FALSE(device_->DataSourceChange(routing));

  KovraRTC::TickTime::AdvanceFakeClock(300);
  fake_->ChangeDataSource(desk_.speaker, 0x6864706e);  // headphones
  ASSERT_TRUE(device_->DataSourceChange(routing));
  EXPECT_EQ(0, routing);
  KovraRTC::TickTime::AdvanceFakeClock(50);
  fake_->ChangeDataSource(desk_.speaker, hal::kDataSourceInternalSpeaker);
  EXPECT_FALSE(device_->DataSourceChange(routing)) << "within 200 ms of the last change";
  KovraRTC::TickTime::AdvanceFakeClock(201);
  fake_->ChangeDataSource(desk_.speaker, hal::kDataSourceInternalSpeaker);
  ASSERT_TRUE(device_->DataSourceChange(routing));
  EXPECT_EQ(3, routing);
}

TEST(LinuxDeviceOfflineTest, UnreachableServerActsAsTheDoNothingDevice) {
  FakeAudioHal* fake = new FakeAudioHal();
  kovra_test::AddDesk(fake);
  fake->reachable = false;
  KovraRTC::AudioDeviceModule* m = KovraRTC::AudioDeviceModuleImpl::CreateWithDevices(
      0, AudioDeviceModule::kPlatformDefaultAudio, new AudioDeviceLinux(0, fake),
      new KovraRTC::AudioDeviceExternal(0), new KovraRTC::AudioDeviceUtilityLinux(0));
  m->AddRef();
  EXPECT_EQ(0, m->Init());
  EXPECT_EQ(1008, m->InitPlayout());
  EXPECT_EQ(1011, m->InitRecording());
  EXPECT_EQ(-1, m->PlayoutDevices());
  EXPECT_EQ(-1, m->RecordingDevices());
  EXPECT_EQ(-1, m->SetSpeakerVolume(100));
  EXPECT_EQ(-1, m->SetAGC(true));
  EXPECT_FALSE(m->AGC());
  bool stereo = true;
  EXPECT_EQ(-1, m->StereoRecording(&stereo));
  AudioDeviceModule::BufferType type = AudioDeviceModule::kFixedBufferSize;
  uint16_t ms = 0;
  EXPECT_EQ(-1, m->PlayoutBuffer(&type, &ms));
  EXPECT_EQ(0, m->Terminate());
  fake->reachable = true;
  EXPECT_EQ(0, m->Init());
  EXPECT_EQ(1, m->PlayoutDevices());
  EXPECT_EQ(0, m->SetPlayoutDevice(uint16_t{0}));
  EXPECT_EQ(0, m->InitPlayout());
  EXPECT_EQ(0, m->Release());
}

// The delay handed on with each captured block, against a device whose
// cycles come in uneven sizes: output pulls of 160 and 800 frames in turn
// (3 and 17 ms), input in 10 ms pieces. The raw figure (render ring fill
// plus the time to the pull's output, capture age plus ring) swings with
// that rhythm; the canceller is to see a steady value inside the raw
// figure's range, and one that follows a real step of the playout side (the
// server holding 60 ms more) within the half-second window.
TEST_F(LinuxDeviceTest, DelayHandedWithEachBlockIsSteadyAndFollowsAStep) {
  ASSERT_EQ(0, device_->Init());
  ASSERT_EQ(0, device_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, device_->SetRecordingDevice(uint16_t{0}));
  transport_.play_value = 8192;
  ASSERT_EQ(0, device_->InitPlayout());
  ASSERT_EQ(0, device_->InitRecording());
  ASSERT_EQ(0, device_->StartPlayout());
  ASSERT_EQ(0, device_->StartRecording());
  ASSERT_TRUE(transport_.WaitForPlayRequests(3));
  std::vector<int> raw;  // PlayoutDelay + RecordingDelay at each block
  size_t blocks = 0;
  auto run = [&](int cycles) {
    for (int i = 0; i < cycles; ++i) {
      const size_t requests = transport_.play_requests.size();
      ASSERT_EQ(1, fake_->RunIo(desk_.speaker, i % 2 == 0 ? 160 : 800));
      if (i % 2 == 1) {
        ASSERT_TRUE(transport_.WaitForPlayRequests(requests + 1));
      }
      ASSERT_EQ(1, fake_->RunIo(desk_.microphone, 480));
      uint16_t play = 0;
      uint16_t record = 0;
      ASSERT_EQ(0, device_->PlayoutDelay(play));
      ASSERT_EQ(0, device_->RecordingDelay(record));
      raw.push_back(play + record);
      if (i % 2 == 1) {
        blocks += 2;
        ASSERT_TRUE(transport_.WaitForRecorded(blocks));
      }
    }
  };
  auto handed = [&](size_t from, size_t to) {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    std::vector<int> d;
    for (size_t i = from; i < to && i < transport_.recorded.size(); ++i) {
      d.push_back(static_cast<int>(transport_.recorded[i].delay_ms));
    }
    return d;
  };
  auto changes = [](const std::vector<int>& v) {
    int n = 0;
    for (size_t i = 1; i < v.size(); ++i) n += v[i] != v[i - 1] ? 1 : 0;
    return n;
  };
  auto mean = [](const std::vector<int>& v, size_t from) {  // of v[from..]
    double s = 0;
    for (size_t i = from; i < v.size(); ++i) s += v[i];
    return s / static_cast<double>(v.size() - from);
  };
  run(200);
  const std::vector<int> before = handed(60, 200);
  ASSERT_EQ(140u, before.size());
  const auto range = std::minmax_element(before.begin(), before.end());
  const auto raw_range = std::minmax_element(raw.begin() + 60, raw.end());
  EXPECT_GE(*raw_range.second - *raw_range.first, 8) << "the fake's rhythm swings the raw figure";
  // Steady: the raw figure changes at most blocks; the handed one only when
  // the workers' phase (and so the mean) shifts, which a loaded machine may
  // make it do a few times.
  EXPECT_GE(changes(std::vector<int>(raw.begin() + 60, raw.end())), 50);
  EXPECT_LE(changes(before), 5) << "handed " << *range.first << ".." << *range.second;
  // Within what the device reports at all (sampled by the test a moment
  // apart from the worker, hence the margin).
  EXPECT_GE(*range.first, *raw_range.first - 5);
  EXPECT_LE(*range.second, *raw_range.second + 5);

  fake_->output_ahead_ns = 60000000;
  const size_t step = raw.size();
  run(160);
  const std::vector<int> after = handed(step + 60, step + 160);
  ASSERT_EQ(100u, after.size());
  const auto after_range = std::minmax_element(after.begin(), after.end());
  EXPECT_LE(changes(after), 5) << "handed " << *after_range.first << ".." << *after_range.second;
  // The step as the device reports it in the same blocks: 60 ms, less what
  // a loaded machine adds between a pull and the block's cut (the time to
  // the pull's output is read on the real clock), which the handed figure
  // must show as well.
  const std::vector<int> raw_before(raw.begin() + 60, raw.begin() + step);
  const std::vector<int> raw_after(raw.begin() + step + 60, raw.end());
  const double raw_step = mean(raw_after, 0) - mean(raw_before, 0);
  EXPECT_GE(raw_step, 40.0) << "the fake's step reaches the raw figure";
  EXPECT_GE(mean(after, 0) - mean(before, 0), 0.75 * raw_step)
      << "handed " << *range.first << ".." << *range.second << " then " << *after_range.first << ".."
      << *after_range.second;
  EXPECT_NEAR(mean(after, 0) - mean(before, 0), raw_step, 12.0)
      << "raw " << mean(raw_before, 0) << " then " << mean(raw_after, 0) << ", handed " << mean(before, 0)
      << " then " << mean(after, 0);
  const auto raw_after_range = std::minmax_element(raw_after.begin(), raw_after.end());
  EXPECT_GE(*after_range.first, *raw_after_range.first - 5);
  EXPECT_LE(*after_range.second, *raw_after_range.second + 5);
}

}  // namespace

