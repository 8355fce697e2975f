// The sound layer on real devices: wine's sound driver over the private
// PulseAudio daemon run_pulse_tests.sh starts (null sinks "spk", "spk_mono"
// and "mic", a pipe source "pipe"; the default source is mic's monitor).
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/audio_device/windows/core_audio_devices.h"
#include "media/audio_device/windows/core_audio_stream.h"
#include "media/audio_device/windows/core_audio_volume.h"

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

// Plays a 440 Hz tone (peak 8000) into the "mic" sink at a level of the
// engine's scale and records it from the sink's monitor for two seconds,
// in 10 ms blocks at the engine's rates; the second second's frequency and
// RMS.
struct ToneResult {
  double hz = 0;
  double rms = 0;
  int playout_ms = 0;
  int odd_blocks = 0;
  std::vector<int> delays;
};

void PlayAndRecord(uint32_t level, ToneResult* r) {
  std::string default_render, default_capture;
  std::vector<CoreAudioDevice> render, capture;
  ASSERT_TRUE(KovraRTC::ListCoreAudioDevices(CoreAudioFlow::kRender, &render, &default_render));
  ASSERT_TRUE(KovraRTC::ListCoreAudioDevices(CoreAudioFlow::kCapture, &capture, &default_capture));
  const CoreAudioDevice* mic_sink = nullptr;
  for (const CoreAudioDevice& d : render)
    if (d.name.find("mic") != std::string::npos) mic_sink = &d;
  ASSERT_NE(nullptr, mic_sink) << Names(render);
  ASSERT_FALSE(default_capture.empty());
  KovraRTC::CoreAudioVolume volume;
  ASSERT_EQ(0, volume.Open(CoreAudioFlow::kRender, mic_sink->id));
  ASSERT_EQ(0, volume.SetVolume(level));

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
  // Where the tone begins: the stream gives silence until wine's server
  // hands over its first frames (about 2 s), then the tone follows.
  size_t first_sound = SIZE_MAX;
  CoreAudioStream microphone;
  ASSERT_EQ(0, microphone.StartCapture(default_capture, kRecordRate, 1, [&](const int16_t* s, uint32_t frames, int delay) {
    std::lock_guard<std::mutex> l(lock);
    if (frames != kRecordRate / 100) ++r->odd_blocks;
    for (uint32_t i = 0; i < frames && first_sound == SIZE_MAX; ++i)
      if (s[i] != 0) first_sound = recorded.size() + i;
    recorded.insert(recorded.end(), s, s + frames);
    r->delays.push_back(delay);
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> l(lock);
      if (first_sound != SIZE_MAX && recorded.size() - first_sound >= kRecordRate * 2) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "recorded " << recorded.size();
    Sleep(20);
  }
  microphone.Stop();
  r->playout_ms = speaker.playout_delay_ms();
  speaker.Stop();
  volume.SetVolume(255);
  EXPECT_FALSE(microphone.failed());
  EXPECT_FALSE(speaker.failed());
  std::vector<int16_t> tail(recorded.end() - kRecordRate, recorded.end());
  Measure(tail, kRecordRate, &r->hz, &r->rms);
}

TEST_F(CoreAudioPulse, AToneRenderedIsCapturedInTenMillisecondBlocks) {
  ToneResult r;
  PlayAndRecord(255, &r);
  if (HasFatalFailure()) return;
  EXPECT_EQ(0, r.odd_blocks);
  EXPECT_NEAR(440.0, r.hz, 440.0 * 0.02);
  // 8000 peak is 5657 RMS; within 6 dB.
  EXPECT_GT(r.rms, 5657 / 2.0);
  EXPECT_LT(r.rms, 5657 * 2.0);
  EXPECT_GT(r.playout_ms, 0);
  EXPECT_LT(r.playout_ms, 500);
  ASSERT_FALSE(r.delays.empty());
  for (int d : r.delays) {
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

namespace {

// The speaker's and the microphone's level and mute, as the daemon keeps
// them: what is set reads back, a volume above the scale is refused.
TEST_F(CoreAudioPulse, VolumeAndMuteOfBothSidesReadBackAsSet) {
  std::string default_render, default_capture;
  const std::vector<CoreAudioDevice> render = List(CoreAudioFlow::kRender, &default_render);
  List(CoreAudioFlow::kCapture, &default_capture);
  const CoreAudioDevice* spk = Named(render, "spk");
  ASSERT_NE(nullptr, spk);
  struct Side {
    CoreAudioFlow flow;
    std::string id;
  } sides[] = {{CoreAudioFlow::kRender, spk->id}, {CoreAudioFlow::kCapture, default_capture}};
  for (const Side& side : sides) {
    KovraRTC::CoreAudioVolume volume;
    ASSERT_EQ(0, volume.Open(side.flow, side.id)) << side.id;
    for (uint32_t v : {255u, 128u, 64u, 0u, 200u}) {
      ASSERT_EQ(0, volume.SetVolume(v)) << v;
      uint32_t read = 999;
      ASSERT_EQ(0, volume.Volume(&read));
      EXPECT_NEAR(static_cast<double>(v), read, 1.0) << side.id;
    }
    EXPECT_EQ(-1, volume.SetVolume(256));
    uint32_t read = 0;
    ASSERT_EQ(0, volume.Volume(&read));
    EXPECT_NEAR(200.0, read, 1.0);
    for (bool m : {true, false}) {
      ASSERT_EQ(0, volume.SetMute(m));
      bool muted = !m;
      ASSERT_EQ(0, volume.Mute(&muted));
      EXPECT_EQ(m, muted) << side.id;
    }
    // A device that is not there leaves the open one in place.
    EXPECT_EQ(-1, volume.Open(side.flow, "{0.0.0.00000000}.{no-such-device}"));
    EXPECT_TRUE(volume.is_open());
    EXPECT_EQ(0, volume.SetVolume(255));
  }
}

}  // namespace

namespace {

// Asks run_pulse_tests.sh to end the daemon; true once it has.
bool KillDaemon() {
  const char* dir = getenv("KOVRA_PULSE_REQUESTS");
  if (dir == nullptr) return false;
  std::string path = std::string("Z:") + dir + "/kill";
  for (char& c : path) c = c == '/' ? '\\' : c;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(20);
  }
  return true;
}

// Defined last, so run last (it ends the daemon): the sound server going
// away mid-call ends both streams as failed, and stopping them does not
// wait.
TEST_F(CoreAudioPulse, TheServerGoneEndsTheStreamsWithoutAHang) {
  std::atomic<int> blocks{0};
  CoreAudioStream microphone, speaker;
  ASSERT_EQ(0, microphone.StartCapture("", 16000, 1, [&](const int16_t*, uint32_t, int) { ++blocks; }));
  ASSERT_EQ(0, speaker.StartRender("", 48000, 2, [](int16_t*, uint32_t) {}));
  const auto started = std::chrono::steady_clock::now();
  while (blocks < 20 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) Sleep(10);
  ASSERT_GE(blocks, 20);
  ASSERT_TRUE(KillDaemon());
  const auto killed = std::chrono::steady_clock::now();
  while (!(microphone.failed() && speaker.failed()) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(15))
    Sleep(20);
  EXPECT_TRUE(microphone.failed());
  EXPECT_TRUE(speaker.failed());
  const auto stopping = std::chrono::steady_clock::now();
  microphone.Stop();
  speaker.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
}

}  // namespace
