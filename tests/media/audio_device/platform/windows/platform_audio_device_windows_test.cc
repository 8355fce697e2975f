// The Windows engine's default audio device under wine. On the private
// PulseAudio daemon of run_pulse_tests.sh (null sinks "spk", "spk_mono" and
// "mic", a pipe source "pipe"; the default source is mic's monitor) the
// module lists the daemon's sinks and sources with their ids, takes an id
// back as the selection, and moves 10 ms blocks both ways on the default
// devices. Without a sound server it answers, in bounded time, with the
// failures the engine's start of a call handles.
#include "media/audio_device/platform_audio_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_generic.h"
#include "tests/fakes/audio_device_fakes.h"

namespace KovraRTC {
namespace {

struct ModuleHolder {
  explicit ModuleHolder(int32_t id) : module(CreateAudioDeviceModule(id, AudioDeviceModule::kPlatformDefaultAudio)) {
    if (module != nullptr) module->AddRef();
  }
  ~ModuleHolder() {
    if (module == nullptr) return;
    module->StopRecording();
    module->StopPlayout();
    module->RegisterAudioCallback(nullptr);
    module->Terminate();
    module->Release();
  }
  AudioDeviceModule* module;
};

bool Listed(AudioDeviceModule* m, bool capture, const std::string& part, std::string* id, std::string* all) {
  const int16_t n = capture ? m->RecordingDevices() : m->PlayoutDevices();
  bool found = false;
  for (int16_t i = 0; i < n; ++i) {
    char name[kAdmMaxDeviceNameSize] = {};
    char guid[kAdmMaxGuidSize] = {};
    const int32_t r = capture ? m->RecordingDeviceName(static_cast<uint16_t>(i), name, guid)
                              : m->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid);
    if (r != 0) continue;
    *all += std::string("[") + name + " | " + guid + "] ";
    if (!found && std::string(name).find(part) != std::string::npos && guid[0] != 0) {
      *id = guid;
      found = true;
    }
  }
  return found;
}

TEST(PlatformAudioDeviceWindowsPulse, TheDaemonsDevicesAreListedWithIdsThatSelectThem) {
  ModuleHolder holder(7);
  AudioDeviceModule* m = holder.module;
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(0, m->Init());
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
  ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
  EXPECT_EQ(AudioDeviceModule::kWindowsCoreAudio, layer);
  std::string all;
  std::string id;
  for (const char* sink : {"spk_mono", "mic", "default ("}) {
    EXPECT_TRUE(Listed(m, false, sink, &id, &all)) << sink << " in " << all;
  }
  all.clear();
  ASSERT_TRUE(Listed(m, true, "pipe", &id, &all)) << all;
  // The id selects the device; the current device is answered by it.
  ASSERT_EQ(0, m->SetRecordingDevice(id.c_str()));
  char current[kAdmMaxGuidSize] = {};
  ASSERT_EQ(0, m->CurrentRecordingDevice(current));
  EXPECT_EQ(id, current);
  all.clear();
  ASSERT_TRUE(Listed(m, false, "spk_mono", &id, &all)) << all;
  ASSERT_EQ(0, m->SetPlayoutDevice(id.c_str()));
  ASSERT_EQ(0, m->CurrentPlayoutDevice(current));
  EXPECT_EQ(id, current);
  EXPECT_EQ(-1, m->SetPlayoutDevice("{no such device}"));
}

TEST(PlatformAudioDeviceWindowsPulse, TheDefaultDevicesMoveBlocksBothWays) {
  ModuleHolder holder(8);
  AudioDeviceModule* m = holder.module;
  ASSERT_NE(nullptr, m);
  kovra_test::RecordingTransport transport;
  transport.play_value = 1000;
  ASSERT_EQ(0, m->RegisterAudioCallback(&transport));
  ASSERT_EQ(0, m->Init());
  ASSERT_EQ(0, m->SetPlayoutDevice(static_cast<uint16_t>(0)));
  ASSERT_EQ(0, m->SetRecordingDevice(static_cast<uint16_t>(0)));
  ASSERT_EQ(0, m->InitPlayout());
  ASSERT_EQ(0, m->InitRecording());
  ASSERT_EQ(0, m->StartPlayout());
  ASSERT_EQ(0, m->StartRecording());
  EXPECT_TRUE(m->Playing());
  EXPECT_TRUE(m->Recording());
  // A second of each: 100 blocks of 10 ms at the engine's rate.
  ASSERT_TRUE(transport.WaitForRecorded(100, 15000)) << transport.RecordedCount() << " blocks recorded";
  ASSERT_TRUE(transport.WaitForPlayRequests(100, 15000)) << transport.PlayCount() << " blocks played";
  {
    std::lock_guard<std::mutex> lock(transport.mutex);
    const kovra_test::RecordedBlock& b = transport.recorded.back();
    EXPECT_EQ(32000u, b.rate);
    EXPECT_EQ(320u, b.samples_per_channel);
    EXPECT_EQ(32000u, transport.play_requests.back().rate);
    EXPECT_EQ(320u, transport.play_requests.back().samples);
    // The delay handed to the echo canceller is a real figure: more than
    // nothing, less than half a second.
    EXPECT_GT(b.delay_ms, 0u);
    EXPECT_LT(b.delay_ms, 500u);
  }
  uint16_t delay = 0;
  ASSERT_EQ(0, m->PlayoutDelay(&delay));
  EXPECT_GT(delay, 0);
  EXPECT_EQ(0, m->StopRecording());
  EXPECT_EQ(0, m->StopPlayout());
  EXPECT_FALSE(m->Recording());
  EXPECT_FALSE(m->Playing());
}

// No server behind wine's driver (the test's PULSE_SERVER names none): no
// device to initialise, refused at once, and nothing left waiting.
TEST(PlatformAudioDeviceWindowsNoServer, InitialisationsFailWithoutWaiting) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<AudioDeviceGeneric> device(CreatePlatformAudioDevice(3));
  ASSERT_NE(nullptr, device);
  EXPECT_EQ(0, device->Init());
  EXPECT_TRUE(device->Initialized());
  EXPECT_LE(device->PlayoutDevices(), 0);
  EXPECT_LE(device->RecordingDevices(), 0);
  device->SetPlayoutDevice(static_cast<uint16_t>(0));
  device->SetRecordingDevice(static_cast<uint16_t>(0));
  EXPECT_EQ(-1, device->InitPlayout());
  EXPECT_EQ(-1, device->InitRecording());
  EXPECT_EQ(-1, device->StartPlayout());
  EXPECT_EQ(-1, device->StartRecording());
  EXPECT_FALSE(device->Playing());
  EXPECT_FALSE(device->Recording());
  EXPECT_EQ(0, device->Terminate());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace KovraRTC
