/*
 * Tests the switch that picks an audio layer, the functions that turn device errors and warnings
 * into engine reports, and the device choice kept in the profile, with scripted devices in place
 * of sound hardware. ModuleFactory builds the modules and logs the layers requested, so a test can
 * tell a module that was kept from one that was built again. Reports are caught by RecordingSink
 * and device choices by Selector, and each test compares those logs with what it expects. The
 * profile outlives a single test, so the test that uses it sets it to {} before and after.
 */
#include "media/audio_device/audio_device_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio_device/audio_device_external.h"
#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/base/data/device_profile.h"
#include "tests/fakes/audio_device_fakes.h"

using KovraRTC::AudioDeviceLayerSwitch;
using KovraRTC::AudioDeviceModule;

namespace {

// Modules over scripted devices; records the layers asked for.
struct ModuleFactory {
  // Logged before the fail check, so a request whose creation fails is listed too.
  std::vector<int> layers;
  bool fail = false;
  // The returned function captures this, so the factory has to outlive the switch that holds it;
  // the tests get this by declaring the factory first.
  AudioDeviceLayerSwitch::Factory Get() {
    return [this](int32_t id, AudioDeviceModule::AudioLayer layer) -> AudioDeviceModule* {
      layers.push_back(layer);
      if (fail) return nullptr;
      return KovraRTC::AudioDeviceModuleImpl::CreateWithDevices(
          id, layer, new kovra_test::ScriptedDevice(), new KovraRTC::AudioDeviceExternal(id),
          new KovraRTC::AudioDeviceUtilityDummy(id));
    };
  }
};

TEST(AudioDeviceLayerTest, LayerFiveAsksForThePlatformModule) {
  ModuleFactory factory;
  AudioDeviceLayerSwitch layers(factory.Get());
  int lastError = 0;
  // The caller's 5 reaches the factory as 0, which is why the later request for 0 counts as the
  // same layer and adds no second log entry.
  EXPECT_EQ(0, KovraRTC::SetAudioDeviceLayer(layers, false, 5, &lastError));
  ASSERT_EQ(std::vector<int>{0}, factory.layers);
  ASSERT_NE(nullptr, layers.audio_device());
  // The same layer again keeps the module.
  AudioDeviceModule* first = layers.audio_device();
  EXPECT_EQ(0, KovraRTC::SetAudioDeviceLayer(layers, false, 0, &lastError));
  EXPECT_EQ(first, layers.audio_device());
  EXPECT_EQ(1u, factory.layers.size());
}

TEST(AudioDeviceLayerTest, AfterInitialisationTheLayerIsRefused) {
  ModuleFactory factory;
  AudioDeviceLayerSwitch layers(factory.Get());
  int lastError = 0;
  ASSERT_EQ(0, KovraRTC::SetAudioDeviceLayer(layers, false, 0, &lastError));
  AudioDeviceModule* first = layers.audio_device();
  // The second argument says whether the engine is already initialised; with true the change to
  // layer 2 is refused and 8112 is left in lastError.
  EXPECT_EQ(-1, KovraRTC::SetAudioDeviceLayer(layers, true, 2, &lastError));
  EXPECT_EQ(8112, lastError);
  EXPECT_EQ(first, layers.audio_device());
}

TEST(AudioDeviceLayerTest, FailedCreationKeepsTheOldModule) {
  ModuleFactory factory;
  AudioDeviceLayerSwitch layers(factory.Get());
  int lastError = 0;
  ASSERT_EQ(0, KovraRTC::SetAudioDeviceLayer(layers, false, 0, &lastError));
  AudioDeviceModule* first = layers.audio_device();
  factory.fail = true;
  // With a factory that yields null this call still answers 0, while the switch's own method below
  // answers -1 for the same layer. What tells the caller which layer is in use is
  // audio_device_layer(), still 0 here.
  EXPECT_EQ(0, KovraRTC::SetAudioDeviceLayer(layers, false, 3, &lastError));
  EXPECT_EQ(first, layers.audio_device());
  EXPECT_EQ(0, layers.audio_device_layer());
  EXPECT_EQ(-1, layers.set_audio_device_layer(3));
}

TEST(AudioDeviceLayerTest, ApplicationDrivenDeviceIsAnUnknownLayer) {
  ModuleFactory factory;
  AudioDeviceLayerSwitch layers(factory.Get());
  int lastError = 0;
  ASSERT_EQ(0, layers.set_audio_device_layer(0));
  // 42 is a marker that no call here writes, so finding it at the end proves that the output was
  // left alone.
  int layer = 42;
  ASSERT_EQ(-1, KovraRTC::GetAudioDeviceLayer(layers, &layer, &lastError))
      << "the scripted device has no layer";
  EXPECT_EQ(10009, lastError);
  layers.audio_device()->SetExternalDevice(true);
  // Cleared so that the second 10009 must come from the second call, which reports the error
  // although it returns 0.
  lastError = 0;
  EXPECT_EQ(0, KovraRTC::GetAudioDeviceLayer(layers, &layer, &lastError));
  EXPECT_EQ(10009, lastError);
  EXPECT_EQ(42, layer);
}

// Keeps the three kinds of report in separate lists, so a test can show that one kind arrived and
// another did not.
class RecordingSink : public KovraRTC::AudioDeviceEventSink {
 public:
  void OnEvent(int event) override { events.push_back(event); }
  void OnCallInterrupted(bool interrupted) override { interruptions.push_back(interrupted); }
  void OnError(int error) override { errors.push_back(error); }
  std::vector<int> events;
  std::vector<bool> interruptions;
  std::vector<int> errors;
};

TEST(AudioDeviceEventsTest, ErrorsAndWarningsBecomeEngineEvents) {
  struct Case {
    bool error;
    int code;
    int event;
  };
  // Codes without an event of their own, 7 as an error and 9 as a warning, still give exactly one
  // event, numbered 0.
  const Case cases[] = {{true, 0, 1017}, {true, 1, 1015}, {true, 7, 0},
                        {false, 3, 1014}, {false, 2, 1016}, {false, 9, 0}};
  for (const Case& c : cases) {
    RecordingSink sink;
    if (c.error) {
      KovraRTC::ReportAudioDeviceError(c.code, &sink);
    } else {
      // Without a module there is no device to ask, so warning 2 becomes plain event 1016; the
      // test with a module gets no event for the same code.
      KovraRTC::ReportAudioDeviceWarning(c.code, nullptr, &sink);
    }
    ASSERT_EQ(1u, sink.events.size()) << c.code;
    EXPECT_EQ(c.event, sink.events[0]) << c.code;
  }
  KovraRTC::ReportAudioDeviceError(0, nullptr);  // no sink: nothing happens
}

// A module whose sound device control reports an interruption.
class InterruptingDevice : public kovra_test::ScriptedDevice {
 public:
  int32_t SoundDeviceControl(uint32_t command, const void* input, uint32_t, void* output,
                             uint32_t*) override {
    commands.push_back(command);
    // Command 1 must carry the input 2 and gets the scripted answer; other commands get 1, the
    // value that later shows up in the sink.
    if (command == 1) {
      EXPECT_EQ(2, *static_cast<const int32_t*>(input));
      *static_cast<int32_t*>(output) = answer;
    } else {
      *static_cast<int32_t*>(output) = 1;
    }
    return 0;
  }
  int32_t answer = 4;
  std::vector<uint32_t> commands;
};

TEST(AudioDeviceEventsTest, RecordingWarningAsksTheSoundDeviceControl) {
  InterruptingDevice* device = new InterruptingDevice();
  AudioDeviceModule* m = KovraRTC::AudioDeviceModuleImpl::CreateWithDevices(
      0, AudioDeviceModule::kPlatformDefaultAudio, device, new KovraRTC::AudioDeviceExternal(0),
      new KovraRTC::AudioDeviceUtilityDummy(0));
  m->AddRef();
  ASSERT_EQ(0, m->Init());
  RecordingSink sink;
  // The answer to command 1 is used as the next command. With 4 the device sees 1 then 4, and the
  // output 1 arrives as interrupted = true; with 5 it sees 1 then 5, and the output 1 arrives as
  // error 1.
  KovraRTC::ReportAudioDeviceWarning(2, m, &sink);
  EXPECT_EQ(std::vector<bool>{true}, sink.interruptions);
  device->answer = 5;
  KovraRTC::ReportAudioDeviceWarning(2, m, &sink);
  EXPECT_EQ(std::vector<int>{1}, sink.errors);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ((std::vector<uint32_t>{1, 4, 1, 5}), device->commands);
  m->Release();
}

// Marks an index with # and a name with a colon, so the log shows which overload was called.
class Selector : public KovraRTC::AudioDeviceSelector {
 public:
  int setRecordingDevice(int index) override { calls.push_back("rec#" + std::to_string(index)); return 0; }
  int setRecordingDevice(const char* t) override { calls.push_back(std::string("rec:") + t); return 0; }
  int setPlayoutDevice(int index) override { calls.push_back("play#" + std::to_string(index)); return 0; }
  int setPlayoutDevice(const char* t) override { calls.push_back(std::string("play:") + t); return 0; }
  std::vector<std::string> calls;
};

TEST(AudioDeviceProfileTest, ChosenDevicesAreKeptAndAppliedFromTheProfile) {
  kovra::profile::SetProfile("{}");
  Selector none;
  KovraRTC::ApplyAudioDeviceSettingFromProfile(&none);
  EXPECT_TRUE(none.calls.empty());

  KovraRTC::SetAudioDeviceSettingToProfile(KovraRTC::kPlayoutDeviceKey, "Desk Speakers");
  // Stored after the playout device but applied before it: the log starts with rec#2. The number
  // takes the index overload and the text takes the name overload.
  KovraRTC::SetAudioDeviceSettingToProfile(KovraRTC::kRecordingDeviceKey, 2);
  Selector s;
  KovraRTC::ApplyAudioDeviceSettingFromProfile(&s);
  EXPECT_EQ((std::vector<std::string>{"rec#2", "play:Desk Speakers"}), s.calls);
  kovra::profile::SetProfile("{}");
}

}  // namespace
