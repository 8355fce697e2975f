// The device managers of a real engine with the real media engine on a
// private PulseAudio daemon: the lists against what pactl reports, the
// chosen device and its volume as the daemon sees them, and the speaker
// test on the sink's monitor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/log.h"
#include "engine/rtc/api/i_device_manager.h"
#include "engine/rtc/front/rtc_engine.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/recording_rtc_event_handler.h"
#include "tests/media/audio_device/pulse_test_daemon.h"

namespace kovra {
namespace rtc {
namespace {

using commons::cjson::JsonWrapper;

// 200 characters of two bytes each: far longer than a 128-byte buffer.
std::string longName() {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xD0\xB6";
  return name;
}

bool validUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

struct Listed {
  std::string name;
  std::string id;
};

template <class Collection>
std::vector<Listed> listOf(Collection* collection) {
  std::vector<Listed> out;
  if (collection == nullptr) return out;
  for (int i = 0; i < collection->getCount(); ++i) {
    char name[MAX_DEVICE_ID_LENGTH];
    char id[MAX_DEVICE_ID_LENGTH];
    if (collection->getDevice(i, name, id) == 0) out.push_back({name, id});
  }
  collection->release();
  return out;
}

class DeviceManagerPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!daemon_.Start(&why)) GTEST_SKIP() << "no test sound server: " << why;
    for (const char* sink : {"spk2", "mic2"}) {
      ASSERT_NE(daemon_.Run(std::string("pactl load-module module-null-sink sink_name=") + sink +
                            " sink_properties=device.description=" + sink + " 2>/dev/null"),
                "");
    }
    ASSERT_NE(daemon_.Run("pactl load-module module-null-sink sink_name=long sink_properties="
                          "device.description=" + longName() + " 2>/dev/null"),
              "");
    // The media engine's files (the speaker test's sound) lie inside it.
    ASSERT_EQ(mkdir(dataDirectory().c_str(), 0700), 0);
    RtcEngineContextEx c;
    c.eventHandler = &handler_;
    c.isExHandler = true;
    c.appId = "0123456789abcdef";
    c.configDir = dir_.path();
    c.dataDir = dir_.path() + "/data";
    c.pluginDir = dir_.path();
    ASSERT_EQ(engine_->initializeEx(c), 0);
    ASSERT_TRUE(fakes::wait_until([&] {
      for (const auto& call : handler_.calls())
        if (call == "onApiCallExecuted(\"rtc.api.start_engine\",0)") return true;
      return false;
    }));
  }
  void TearDown() override {
    if (engine_ != nullptr) engine_->release(true);
    engine_ = nullptr;
  }

  // Descriptions and ids (the server's index) of the daemon's sinks or
  // sources in its order, the default one first as "default (...)". The
  // plain listing is read: pactl's JSON form loses non-ASCII descriptions.
  std::vector<Listed> expectedList(bool sinks) {
    struct Device {
      std::string index, name, description;
    };
    std::vector<Device> devices;
    const std::string text = daemon_.Run(sinks ? "pactl list sinks" : "pactl list sources");
    const std::string head = sinks ? "Sink #" : "Source #";
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line.compare(0, head.size(), head) == 0) {
        devices.push_back({line.substr(head.size()), "", ""});
      } else if (!devices.empty() && line.compare(0, 7, "\tName: ") == 0) {
        devices.back().name = line.substr(7);
      } else if (!devices.empty() && line.compare(0, 14, "\tDescription: ") == 0) {
        devices.back().description = line.substr(14);
      }
    }
    std::string fallback = daemon_.Run(sinks ? "pactl get-default-sink" : "pactl get-default-source");
    while (!fallback.empty() && fallback.back() == '\n') fallback.pop_back();
    std::vector<Listed> out;
    for (const Device& d : devices) {
      if (d.name == fallback) out.insert(out.begin(), {"default (" + d.description + ")", d.index});
    }
    for (const Device& d : devices) {
      if (d.name != fallback) out.push_back({d.description, d.index});
    }
    return out;
  }
  int percent(const std::string& command) {
    const std::string text = daemon_.Run(command);
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return -1;
    return std::atoi(text.c_str() + slash + 1);
  }
  std::string dataDirectory() { return dir_.path() + "/data"; }
  // Writes reach the media engine on the engine thread: the daemon shows
  // them a little later.
  bool percentBecomes(const std::string& command, int expected) {
    return fakes::wait_until([&] { return std::abs(percent(command) - expected) <= 1; });
  }

  kovra_test::PulseTestDaemon daemon_;
  fakes::scratch_dir dir_;
  fakes::RecordingRtcEventHandler handler_;
  RtcEngine* engine_ = new RtcEngine();
};

// A listed text against the daemon's: the same, or its cut to 127 bytes.
void expectSameList(const std::vector<Listed>& listed, const std::vector<Listed>& expected) {
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].id, expected[i].id) << i;
    EXPECT_TRUE(validUtf8(listed[i].name)) << i;
    EXPECT_LE(listed[i].name.size(), 127u);
    if (expected[i].name.size() <= 127) {
      EXPECT_EQ(listed[i].name, expected[i].name) << i;
    } else {
      // Cut before the character that would not fit: at most 3 bytes short.
      EXPECT_GE(listed[i].name.size(), 124u) << i;
      EXPECT_EQ(expected[i].name.compare(0, listed[i].name.size(), listed[i].name), 0) << i;
    }
  }
}

TEST_F(DeviceManagerPulseTest, ListsAreTheDaemonsDevicesDefaultFirst) {
  AAudioDeviceManager audio(*engine_);
  ASSERT_TRUE(audio);
  const auto playback = listOf(audio->enumeratePlaybackDevices());
  const auto recording = listOf(audio->enumerateRecordingDevices());
  expectSameList(playback, expectedList(true));
  expectSameList(recording, expectedList(false));
  // The 200-character name came through cut, not dropped.
  bool sawLong = false;
  for (const Listed& d : playback) sawLong |= d.name.compare(0, 2, "\xD0\xB6") == 0;
  EXPECT_TRUE(sawLong);
}

TEST_F(DeviceManagerPulseTest, VolumesAreTheDaemonsOnTheirScale) {
  AAudioDeviceManager audio(*engine_);
  ASSERT_TRUE(audio);
  // 0..255 on the device's range: 128 is half of the sink's 100 %.
  ASSERT_EQ(audio->setPlaybackDeviceVolume(128), 0);
  EXPECT_TRUE(percentBecomes("pactl get-sink-volume spk", 50)) << percent("pactl get-sink-volume spk");
  ASSERT_NE(daemon_.Run("pactl set-sink-volume spk 25% && echo ok"), "");
  int volume = -1;
  ASSERT_EQ(audio->getPlaybackDeviceVolume(&volume), 0);
  EXPECT_NEAR(volume, 64, 2);
  // The default source is mic's monitor.
  ASSERT_EQ(audio->setRecordingDeviceVolume(51), 0);
  EXPECT_TRUE(percentBecomes("pactl get-source-volume mic.monitor", 20))
      << percent("pactl get-source-volume mic.monitor");
  ASSERT_NE(daemon_.Run("pactl set-source-volume mic.monitor 75% && echo ok"), "");
  ASSERT_EQ(audio->getRecordingDeviceVolume(&volume), 0);
  EXPECT_NEAR(volume, 191, 2);
}

TEST_F(DeviceManagerPulseTest, AChosenSpeakerIsCurrentAndKeptInTheProfile) {
  AAudioDeviceManager audio(*engine_);
  ASSERT_TRUE(audio);
  std::string spk2;
  for (const Listed& d : expectedList(true))
    if (d.name == "spk2") spk2 = d.id;
  ASSERT_FALSE(spk2.empty());
  ASSERT_EQ(audio->setPlaybackDevice(spk2.c_str()), 0);
  // The media engine names its current device by the id the list gave (the
  // page's "getDevices" lists the same ids), and that id selects it again.
  char current[MAX_DEVICE_ID_LENGTH] = {};
  ASSERT_EQ(audio->getPlaybackDevice(current), 0);
  EXPECT_STREQ(current, spk2.c_str());
  ASSERT_EQ(audio->setPlaybackDevice(current), 0);
  char again[MAX_DEVICE_ID_LENGTH] = {};
  ASSERT_EQ(audio->getPlaybackDevice(again), 0);
  EXPECT_STREQ(again, spk2.c_str());
  // The volume now goes to spk2, and spk keeps its own.
  ASSERT_EQ(audio->setPlaybackDeviceVolume(64), 0);
  EXPECT_TRUE(percentBecomes("pactl get-sink-volume spk2", 25)) << percent("pactl get-sink-volume spk2");
  EXPECT_EQ(percent("pactl get-sink-volume spk"), 100);

  // A quoted id stays one text in the profile; the other member is kept.
  std::string mic2;
  for (const Listed& d : expectedList(false))
    if (d.name == "Monitor of mic2") mic2 = d.id;
  ASSERT_FALSE(mic2.empty());
  ASSERT_EQ(audio->setRecordingDevice(mic2.c_str()), 0);
  ASSERT_EQ(audio->getRecordingDevice(current), 0);
  EXPECT_STREQ(current, mic2.c_str());
  const std::string quoted = "x\",\"recordingDevice\":\"y";
  audio->setPlaybackDevice(quoted.c_str());
  JsonWrapper profile;
  ASSERT_EQ(engine_->getProfile(profile), 0);
  const JsonWrapper devices = profile.getObject("audioEngine");
  EXPECT_EQ(std::string(devices.getStringValue("playoutDevice", "")), quoted);
  EXPECT_EQ(std::string(devices.getStringValue("recordingDevice", "")), mic2);
}

TEST_F(DeviceManagerPulseTest, TheSpeakerTestPlaysOnTheSpeaker) {
  if (system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  AAudioDeviceManager audio(*engine_);
  ASSERT_TRUE(audio);
  const std::string tone = dataDirectory() + "/tone.wav";
  ASSERT_EQ(system(("sox -n -r 48000 -c 1 -b 16 '" + tone + "' synth 6 sine 1000 vol 0.5").c_str()), 0);
  ASSERT_EQ(audio->startPlaybackDeviceTest("tone.wav"), 0);
  // Raw samples reach the file as they come; SIGINT ends parec cleanly.
  const std::string recorded = dir_.path() + "/monitor.raw";
  daemon_.Run("timeout -s INT 2 parec --raw -d spk.monitor --rate=48000 --channels=1 "
              "--format=s16le > '" + recorded + "'");
  EXPECT_EQ(audio->stopPlaybackDeviceTest(), 0);
  const std::string stat =
      daemon_.Run("sox -t raw -r 48000 -e signed -b 16 -c 1 '" + recorded + "' -n stat 2>&1");
  const size_t rough = stat.find("Rough   frequency:");
  const size_t rms = stat.find("RMS     amplitude:");
  ASSERT_NE(rough, std::string::npos) << stat;
  ASSERT_NE(rms, std::string::npos) << stat;
  EXPECT_NEAR(std::atof(stat.c_str() + rough + 18), 1000, 50) << stat;
  EXPECT_GT(std::atof(stat.c_str() + rms + 18), 0.1) << stat;
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
