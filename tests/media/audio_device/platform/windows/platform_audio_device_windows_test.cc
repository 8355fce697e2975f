// The Windows engine's default audio device under wine: it opens no
// hardware, yet playout and recording initialise and start, as a call's
// start needs (a device that refused them failed every join with the
// playout device error).
#include "media/audio_device/platform_audio_device.h"

#include <gtest/gtest.h>

#include <memory>

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_generic.h"

namespace KovraRTC {
namespace {

TEST(PlatformAudioDeviceWindows, TheDefaultDeviceStartsBothWays) {
  AudioDeviceModule* module = CreateAudioDeviceModule(7, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(nullptr, module);
  module->AddRef();
  ASSERT_EQ(0, module->Init());
  EXPECT_EQ(0, module->InitPlayout());
  EXPECT_EQ(0, module->InitRecording());
  EXPECT_EQ(0, module->StartPlayout());
  EXPECT_EQ(0, module->StartRecording());
  EXPECT_TRUE(module->Playing());
  EXPECT_TRUE(module->Recording());
  EXPECT_EQ(0, module->StopRecording());
  EXPECT_EQ(0, module->StopPlayout());
  EXPECT_EQ(0, module->Terminate());
  module->Release();
}

TEST(PlatformAudioDeviceWindows, TheDeviceItselfInitialisesWithoutHardware) {
  std::unique_ptr<AudioDeviceGeneric> device(CreatePlatformAudioDevice(3));
  ASSERT_NE(nullptr, device);
  EXPECT_EQ(0, device->Init());
  EXPECT_EQ(0, device->InitPlayout());
  EXPECT_EQ(0, device->InitRecording());
  EXPECT_TRUE(device->PlayoutIsInitialized());
  EXPECT_EQ(0, device->Terminate());
}

}  // namespace
}  // namespace KovraRTC
