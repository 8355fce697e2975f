// The sound layer on real devices: wine's sound driver over the private
// PulseAudio daemon run_pulse_tests.sh starts (null sinks "spk", "spk_mono"
// and "mic", a pipe source "pipe"; the default source is mic's monitor).
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "media/audio_device/windows/core_audio_devices.h"
#include "media/audio_device/windows/core_audio_stream.h"

namespace {

using KovraRTC::CoreAudioDevice;
using KovraRTC::CoreAudioFlow;
using KovraRTC::CoreAudioStream;

class CoreAudioPulse : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { CoUninitialize(); }

  static std::vector<CoreAudioDevice> List(CoreAudioFlow flow, std::string* default_id) {
    std::vector<CoreAudioDevice> devices;
    EXPECT_TRUE(KovraRTC::ListCoreAudioDevices(flow, &devices, default_id));
    return devices;
  }
  static const CoreAudioDevice* Named(const std::vector<CoreAudioDevice>& devices, const std::string& part) {
    for (const CoreAudioDevice& d : devices)
      if (d.name.find(part) != std::string::npos) return &d;
    return nullptr;
  }
};

std::string Names(const std::vector<CoreAudioDevice>& devices) {
  std::string out;
  for (const CoreAudioDevice& d : devices) out += "[" + d.name + " | " + d.id + "] ";
  return out;
}

TEST_F(CoreAudioPulse, TheDaemonsSinksAndSourcesAreListedWithIdsThatSelectThem) {
  std::string default_render, default_capture;
  const std::vector<CoreAudioDevice> render = List(CoreAudioFlow::kRender, &default_render);
  const std::vector<CoreAudioDevice> capture = List(CoreAudioFlow::kCapture, &default_capture);
  for (const char* name : {"spk", "spk_mono", "mic"}) {
    EXPECT_NE(nullptr, Named(render, name)) << name << " in " << Names(render);
  }
  EXPECT_NE(nullptr, Named(capture, "pipe")) << Names(capture);
  ASSERT_FALSE(default_render.empty());
  ASSERT_FALSE(default_capture.empty());
  bool render_default_listed = false;
  for (const CoreAudioDevice& d : render) {
    render_default_listed |= d.id == default_render;
    EXPECT_NE(d.id, d.name) << "a device listed by id alone";
    IMMDevice* device = KovraRTC::OpenCoreAudioDevice(CoreAudioFlow::kRender, d.id);
    EXPECT_NE(nullptr, device) << d.id;
    if (device != nullptr) device->Release();
    // A speaker's id selects no microphone.
    EXPECT_EQ(nullptr, KovraRTC::OpenCoreAudioDevice(CoreAudioFlow::kCapture, d.id)) << d.id;
  }
  EXPECT_TRUE(render_default_listed) << default_render;
  for (const CoreAudioDevice& d : capture) {
    IMMDevice* device = KovraRTC::OpenCoreAudioDevice(CoreAudioFlow::kCapture, d.id);
    EXPECT_NE(nullptr, device) << d.id;
    if (device != nullptr) device->Release();
  }
  EXPECT_EQ(nullptr, KovraRTC::OpenCoreAudioDevice(CoreAudioFlow::kRender, "{0.0.0.00000000}.{no-such-device}"));
}

// Frequency by zero crossings, level as RMS.
void Measure(const std::vector<int16_t>& s, uint32_t rate, double* hz, double* rms) {
  int crossings = 0;
  double sum = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    sum += static_cast<double>(s[i]) * s[i];
  }
  *hz = crossings / 2.0 / (static_cast<double>(s.size()) / rate);
  *rms = std::sqrt(sum / s.size());
}

// A tone played into the "mic" sink is recorded from its monitor, in 10 ms
// blocks at the engine's rates, with delays of a sensible size.
TEST_F(CoreAudioPulse, AToneRenderedIsCapturedInTenMillisecondBlocks) {
  std::string default_render, default_capture;
  const std::vector<CoreAudioDevice> render = List(CoreAudioFlow::kRender, &default_render);
  const std::vector<CoreAudioDevice> capture = List(CoreAudioFlow::kCapture, &default_capture);
  const CoreAudioDevice* mic_sink = Named(render, "mic");
  const CoreAudioDevice* monitor = nullptr;
  for (const CoreAudioDevice& d : capture)
    if (d.id == default_capture) monitor = &d;
  ASSERT_NE(nullptr, mic_sink) << Names(render);
  ASSERT_NE(nullptr, monitor) << Names(capture);

  const double kHz = 440.0;
  const uint32_t kPlayRate = 48000, kRecordRate = 16000;
  std::atomic<uint64_t> played{0};
  CoreAudioStream speaker;
  ASSERT_EQ(0, speaker.StartRender(mic_sink->id, kPlayRate, 2, [&](int16_t* out, uint32_t frames) {
    EXPECT_EQ(kPlayRate / 100, frames);
    for (uint32_t f = 0; f < frames; ++f) {
      const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kHz * (played + f) / kPlayRate));
      out[2 * f] = out[2 * f + 1] = v;
    }
    played += frames;
  }));

  std::mutex lock;
  std::vector<int16_t> recorded;
  std::vector<int> delays;
  int odd_blocks = 0;
  CoreAudioStream microphone;
  ASSERT_EQ(0, microphone.StartCapture(monitor->id, kRecordRate, 1, [&](const int16_t* s, uint32_t frames, int delay) {
    std::lock_guard<std::mutex> l(lock);
    if (frames != kRecordRate / 100) ++odd_blocks;
    recorded.insert(recorded.end(), s, s + frames);
    delays.push_back(delay);
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> l(lock);
      if (recorded.size() >= kRecordRate * 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "recorded " << recorded.size();
    Sleep(20);
  }
  microphone.Stop();
  const int playout = speaker.playout_delay_ms();
  speaker.Stop();
  EXPECT_FALSE(microphone.failed());
  EXPECT_FALSE(speaker.failed());
  EXPECT_EQ(0, odd_blocks);
  // The second second: the tone has reached the monitor by then.
  std::vector<int16_t> tail(recorded.end() - kRecordRate, recorded.end());
  double hz = 0, rms = 0;
  Measure(tail, kRecordRate, &hz, &rms);
  EXPECT_NEAR(kHz, hz, kHz * 0.02);
  // 8000 peak is 5657 RMS; within 6 dB.
  EXPECT_GT(rms, 5657 / 2.0);
  EXPECT_LT(rms, 5657 * 2.0);
  EXPECT_GT(playout, 0);
  EXPECT_LT(playout, 500);
  for (int d : delays) {
    ASSERT_GE(d, 0);
    ASSERT_LT(d, 500);
  }
}

TEST_F(CoreAudioPulse, NoSuchDeviceFailsAtOnceAndNothingRuns) {
  CoreAudioStream stream;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CoreAudioStream::kErrorNoDevice,
            stream.StartCapture("{0.0.1.00000000}.{no-such-device}", 16000, 1, [](const int16_t*, uint32_t, int) {}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(stream.running());
  // Rates without a whole 10 ms block, and more channels than the engine
  // has, are refused before any device is opened.
  EXPECT_EQ(CoreAudioStream::kErrorFormat, stream.StartRender("", 44110, 1, [](int16_t*, uint32_t) {}));
  EXPECT_EQ(CoreAudioStream::kErrorFormat, stream.StartRender("", 48000, 3, [](int16_t*, uint32_t) {}));
}

}  // namespace
