// What both platform devices answer for their plain settings once a sound
// service is reached, checked the same way for each: an adaptive playout
// buffer is refused and a fixed one kept, the AGC and the stereo recording
// wish are kept values, and the calls this platform has no figure for are
// refused.
#pragma once

#include <gtest/gtest.h>

#include "media/audio_device/audio_device_platform_base.h"

namespace kovra_test {

inline void ExpectPlainSettingsKept(KovraRTC::AudioDevicePlatformBase* device, uint16_t bufferMs) {
  using KovraRTC::AudioDeviceModule;
  EXPECT_EQ(-1, device->SetPlayoutBuffer(AudioDeviceModule::kAdaptiveBufferSize, 80));
  ASSERT_EQ(0, device->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, bufferMs));
  AudioDeviceModule::BufferType type = AudioDeviceModule::kAdaptiveBufferSize;
  uint16_t ms = 0;
  ASSERT_EQ(0, device->PlayoutBuffer(type, ms));
  EXPECT_EQ(AudioDeviceModule::kFixedBufferSize, type);
  EXPECT_EQ(bufferMs, ms);
  EXPECT_FALSE(device->AGC());
  ASSERT_EQ(0, device->SetAGC(true));
  EXPECT_TRUE(device->AGC());
  bool stereo = false;
  ASSERT_EQ(0, device->SetStereoRecording(true));
  ASSERT_EQ(0, device->StereoRecording(stereo));
  EXPECT_TRUE(stereo);
  int status = -1;
  EXPECT_EQ(0, device->QueryLoudspeakerStatus(status));
  uint16_t load = 0;
  EXPECT_EQ(-1, device->CPULoad(load));
  EXPECT_EQ(-1, device->GetPlayoutAudioParameters(nullptr));
  EXPECT_EQ(-1, device->GetRecordAudioParameters(nullptr));
}

}  // namespace kovra_test
