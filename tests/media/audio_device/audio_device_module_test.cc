/*
 * Tests the audio device module over a ScriptedDevice, whose results and flags the tests set and
 * whose counters they read. ModuleHolder keeps the module referenced while a test works on both
 * sides of it: calls go in through the module, and the raw device pointer shows what came through.
 * A table covers the calls that depend on Init, and separate tests cover queries, tracing, buffer
 * limits, Init and Terminate, the relay to an observer and raw files. The relay runs only when a
 * test calls Process, on a fake clock that the test moves by hand.
 */
#include "media/audio_device/audio_device_impl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_device/audio_device_utility.h"
#include "media/base/system/trace/trace.h"
#include "media/base/system/tick_util.h"
#include "tests/fakes/audio_device_fakes.h"

using KovraRTC::AudioDeviceModule;
using KovraRTC::AudioDeviceModuleImpl;
using kovra_test::RecordingObserver;
using kovra_test::ScriptedDevice;

namespace {

// Takes one reference for its lifetime and gives it back in the destructor. The devices go to the
// module as raw pointers and nothing here deletes them, so device is to be used only while the
// holder lives.
struct ModuleHolder {
  explicit ModuleHolder(ScriptedDevice* device)
      : device(device),
        module(AudioDeviceModuleImpl::CreateWithDevices(
            1, AudioDeviceModule::kPlatformDefaultAudio, device, new ScriptedDevice(),
            new KovraRTC::AudioDeviceUtilityDummy(1))) {
    module->AddRef();
  }
  ~ModuleHolder() { module->Release(); }
  ScriptedDevice* device;
  AudioDeviceModule* module;
};

// One module call with its two expected failure results. Success is not in the table, because the
// test expects 0 for every row.
struct SlotCase {
  const char* name;
  std::function<int32_t(AudioDeviceModule*)> call;
  int32_t not_initialised;  // result before Init, device not reached
  int32_t device_failed;    // result when the device answers -1
};

class ModuleSlotTest : public ::testing::TestWithParam<SlotCase> {};

// The order of the phases matters: calls is never reset, so the check that the device was not
// reached has to come before Init. Init itself does not raise calls (it has its own counter,
// init_calls), so a count above zero afterwards comes from the call under test.
TEST_P(ModuleSlotTest, NeedsInitAndMapsDeviceFailure) {
  const SlotCase& c = GetParam();
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  EXPECT_EQ(c.not_initialised, c.call(h.module)) << c.name;
  EXPECT_EQ(0, device->calls) << c.name << " reached the device before Init";

  ASSERT_EQ(0, h.module->Init());
  device->result = -1;
  EXPECT_EQ(c.device_failed, c.call(h.module)) << c.name;
  EXPECT_GT(device->calls, 0) << c.name;
  device->result = 0;
  EXPECT_EQ(0, c.call(h.module)) << c.name;
}

// Places for answers that no test reads; at namespace scope the lambdas in the table can use them
// without a capture.
bool g_out_bool;
uint16_t g_out_u16;
// The Init, Start and Stop calls turn a device's -1 into a code of their own, while the other rows
// pass -1 on. InitLoopbackRecording is the one row that answers 0 before Init, still without
// reaching the device. The fixed buffer rows use both ends of the accepted range, 10 and 250; the
// adaptive row shows that 5 is accepted there.
const SlotCase kSlotCases[] = {
    {"PlayoutIsAvailable", [](AudioDeviceModule* m) { return m->PlayoutIsAvailable(&g_out_bool); }, -1, -1},
    {"InitPlayout", [](AudioDeviceModule* m) { return m->InitPlayout(); }, -1, 1008},
    {"StartPlayout", [](AudioDeviceModule* m) { return m->StartPlayout(); }, -1, 1009},
    {"StopPlayout", [](AudioDeviceModule* m) { return m->StopPlayout(); }, -1, 1010},
    {"InitRecording", [](AudioDeviceModule* m) { return m->InitRecording(); }, -1, 1011},
    {"StartRecording", [](AudioDeviceModule* m) { return m->StartRecording(); }, -1, 1012},
    {"StopRecording", [](AudioDeviceModule* m) { return m->StopRecording(); }, -1, 1013},
    {"InitLoopbackRecording", [](AudioDeviceModule* m) { return m->InitLoopbackRecording(); }, 0, 1022},
    {"StartLoopbackRecording", [](AudioDeviceModule* m) { return m->StartLoopbackRecording(); }, -1, 1023},
    {"StopLoopbackRecording", [](AudioDeviceModule* m) { return m->StopLoopbackRecording(); }, -1, 1024},
    {"SetPlayoutBuffer(fixed,10)", [](AudioDeviceModule* m) { return m->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 10); }, -1, -1},
    {"SetPlayoutBuffer(fixed,250)", [](AudioDeviceModule* m) { return m->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 250); }, -1, -1},
    {"SetPlayoutBuffer(adaptive,5)", [](AudioDeviceModule* m) { return m->SetPlayoutBuffer(AudioDeviceModule::kAdaptiveBufferSize, 5); }, -1, -1},
    {"ResetAudioDevice", [](AudioDeviceModule* m) { return m->ResetAudioDevice(); }, -1, -1},
    {"SpeakerVolumeStepSize", [](AudioDeviceModule* m) { return m->SpeakerVolumeStepSize(&g_out_u16); }, -1, -1},
    {"PlayoutDelay", [](AudioDeviceModule* m) { return m->PlayoutDelay(&g_out_u16); }, -1, -1},
    {"RecordingDelay", [](AudioDeviceModule* m) { return m->RecordingDelay(&g_out_u16); }, -1, -1},
    {"CPULoad", [](AudioDeviceModule* m) { return m->CPULoad(&g_out_u16); }, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Slots, ModuleSlotTest, ::testing::ValuesIn(kSlotCases));

// Creation answers null for these layers, so a caller has to check the pointer before taking a
// reference.
TEST(AudioDeviceModuleTest, CreateOnlyForThisBuildsLayers) {
  for (auto layer : {AudioDeviceModule::kWindowsWaveAudio, AudioDeviceModule::kWindowsCoreAudio,
                     AudioDeviceModule::kLinuxAlsaAudio, AudioDeviceModule::kUnusedAudioLayer}) {
    EXPECT_EQ(nullptr, KovraRTC::CreateAudioDeviceModule(0, layer)) << layer;
  }
}

TEST(AudioDeviceModuleTest, DummyLayerInitialisesAndRefusesAudio) {
  AudioDeviceModule* m = KovraRTC::CreateAudioDeviceModule(0, AudioDeviceModule::kDummyAudio);
  ASSERT_NE(nullptr, m);
  // A new module starts with a count of zero, so the first AddRef answers 1 and the matching
  // Release at the end answers 0.
  EXPECT_EQ(1, m->AddRef());
  EXPECT_EQ(0, m->Init());
  // Init succeeds on the dummy layer, so a caller learns only here that there is no audio; the
  // codes are the same as for a real device that fails.
  EXPECT_EQ(1008, m->InitPlayout());
  EXPECT_EQ(1011, m->InitRecording());
  EXPECT_EQ(-1, m->PlayoutDevices());
  AudioDeviceModule::AudioLayer layer;
  EXPECT_EQ(-1, m->ActiveAudioLayer(&layer));
  EXPECT_EQ(3, static_cast<AudioDeviceModuleImpl*>(m)->Platform());
  EXPECT_EQ(0, m->Release());
}

TEST(AudioDeviceModuleTest, OperationsThatWorkBeforeInit) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  // Setting and reading use separate fields of the scripted device: 100 lands in last_volume,
  // while the read below returns the scripted 77.
  EXPECT_EQ(0, h.module->SetSpeakerVolume(100));
  EXPECT_EQ(100u, device->last_volume);
  uint32_t volume = 0;
  EXPECT_EQ(0, h.module->SpeakerVolume(&volume));
  EXPECT_EQ(77u, volume);
  EXPECT_EQ(3, h.module->PlayoutDevices());
  char name[128];
  // The third argument may be null, but the name may not: without it the call fails and LastError
  // turns to kAdmErrArgument.
  EXPECT_EQ(0, h.module->PlayoutDeviceName(0, name, nullptr));
  EXPECT_STREQ("scripted", name);
  EXPECT_EQ(-1, h.module->PlayoutDeviceName(0, nullptr, nullptr));
  EXPECT_EQ(AudioDeviceModule::kAdmErrArgument, h.module->LastError());
  EXPECT_FALSE(h.module->Playing());
}

TEST(AudioDeviceModuleTest, QueriesHandOverTheDeviceValue) {
  struct Case {
    const char* name;
    int32_t (AudioDeviceModule::*query)(uint16_t*) const;
    uint16_t expected;
  };
  // The four expected values differ, so a query wired to the wrong device method would be noticed.
  const Case cases[] = {
      {"SpeakerVolumeStepSize", &AudioDeviceModule::SpeakerVolumeStepSize, 5},
      {"PlayoutDelay", &AudioDeviceModule::PlayoutDelay, 40},
      {"RecordingDelay", &AudioDeviceModule::RecordingDelay, 30},
      {"CPULoad", &AudioDeviceModule::CPULoad, 12},
  };
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  ASSERT_EQ(0, h.module->Init());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t value = 0;
    EXPECT_EQ(0, (h.module->*c.query)(&value));
    EXPECT_EQ(c.expected, value);
    // No place for the answer: refused after the device was asked.
    const int before = device->calls;
    EXPECT_EQ(-1, (h.module->*c.query)(nullptr));
    EXPECT_EQ(before + 1, device->calls);
  }
}

TEST(AudioDeviceModuleTest, DeviceNamesNeedAPlaceForTheName) {
  using NameQuery = int32_t (AudioDeviceModule::*)(uint16_t, char*, char*);
  for (NameQuery query : {static_cast<NameQuery>(&AudioDeviceModule::PlayoutDeviceName),
                          static_cast<NameQuery>(&AudioDeviceModule::RecordingDeviceName)}) {
    // A new module for each query, because the error left by the first would break the kAdmErrNone
    // check of the second.
    ScriptedDevice* device = new ScriptedDevice();
    ModuleHolder h(device);
    EXPECT_EQ(AudioDeviceModule::kAdmErrNone, h.module->LastError());
    EXPECT_EQ(-1, (h.module->*query)(0, nullptr, nullptr));
    EXPECT_EQ(AudioDeviceModule::kAdmErrArgument, h.module->LastError());
  }
}

// Keeps only the text from "output: " onwards, so the expected lines do not depend on what the
// trace puts in front. The lock allows Print to run on a thread other than the test's.
class QueryLines : public KovraRTC::TraceCallback {
 public:
  void Print(KovraRTC::TraceLevel, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (strstr(message, "output: ") != nullptr) lines.emplace_back(strstr(message, "output: "));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(AudioDeviceModuleTest, QueriesAskedEveryBlockTraceTheirFirstAnswerAndEachChange) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  ASSERT_EQ(0, h.module->Init());
  QueryLines lines;
  KovraRTC::Trace::CreateTrace();
  KovraRTC::Trace::SetTraceCallback(&lines);
  uint32_t value = 0;
  // The capture path's ask, a second's worth of 10 ms blocks, and the
  // playout side's.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, h.module->MaxMicrophoneVolume(&value));
    ASSERT_EQ(0, h.module->MaxSpeakerVolume(&value));
    ASSERT_EQ(0, h.module->SpeakerVolume(&value));
    // Changed after this round's query, so round 51 is the first to read 30.
    if (i == 50) device->speaker_volume = 30;
  }
  // Flush comes first so that lines still waiting reach the callback; the callback is then removed
  // because lines is a local object.
  KovraRTC::Trace::Flush();
  KovraRTC::Trace::SetTraceCallback(nullptr);
  KovraRTC::Trace::ReturnTrace();
  // 300 queries leave four lines: one for each of the two maxima, which never change, then 77 from
  // the first round and 30 after the change. Both maxima are traced although their text is the
  // same, so each query remembers its own last answer.
  const std::vector<std::string> expected = {"output: maxVolume=255", "output: maxVolume=255",
                                             "output: volume=77", "output: volume=30"};
  EXPECT_EQ(expected, lines.lines);
}

TEST(AudioDeviceModuleTest, PlayoutBufferRangeIsCheckedBeforeTheDevice) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  ASSERT_EQ(0, h.module->Init());
  // 9 and 251 lie just outside the fixed range of 10 to 250, and the unchanged call count shows
  // that they were refused before the device was asked.
  EXPECT_EQ(-1, h.module->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 9));
  EXPECT_EQ(-1, h.module->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 251));
  EXPECT_EQ(0, device->calls);
  // Once playout is initialised even a size within the range, such as 20, is refused.
  device->playout_initialized = true;
  EXPECT_EQ(-1, h.module->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 20));
  EXPECT_EQ(0, device->calls);
}

TEST(AudioDeviceModuleTest, InitResultsAndTerminate) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  device->init_result = -1;
  // A device result of -1 becomes 1005, while another non-zero result such as 7 is passed on
  // unchanged; after the 7 the module still counts as not initialised.
  EXPECT_EQ(1005, h.module->Init());
  device->init_result = 7;
  EXPECT_EQ(7, h.module->Init());
  EXPECT_FALSE(h.module->Initialized());
  device->init_result = 0;
  EXPECT_EQ(0, h.module->Init());
  EXPECT_EQ(0, h.module->Init());
  // Four Init calls follow one another but only three reach the device: the last finds the module
  // initialised and answers 0 by itself.
  EXPECT_EQ(3, device->init_calls);
  device->terminate_result = -1;
  // A failed Terminate leaves the module initialised, so it can be tried again, as happens below.
  EXPECT_EQ(-1, h.module->Terminate());
  EXPECT_TRUE(h.module->Initialized());
  device->terminate_result = 0;
  EXPECT_EQ(0, h.module->Terminate());
  EXPECT_FALSE(h.module->Initialized());
}

// The route query forwards the caller's own value: a device that answers
// without naming a route (the desktop devices) leaves the route the caller
// holds, which the echo canceller's delay review depends on.
TEST(AudioDeviceModuleTest, RouteQueryKeepsTheCallersRouteWhenTheDeviceNamesNone) {
  struct Case {
    int32_t device_result;
    int device_route;  // negative: the device writes nothing
    int32_t expected_result;
    int expected_route;
  };
  // The caller starts with route 1. A silent device leaves 1, whether it answers 0 or -1, and a
  // device that names 3 replaces it. Route 0 is a real answer that replaces it too, so zero must
  // not be read as "none named".
  const Case cases[] = {{0, -1, 0, 1}, {0, 3, 0, 3}, {0, 0, 0, 0}, {-1, -1, -1, 1}};
  for (const Case& c : cases) {
    ScriptedDevice* device = new ScriptedDevice();
    ModuleHolder h(device);
    int route = 1;
    // Before Init the query fails and must not touch route either, or the rows that expect 1 at
    // the end would fail.
    EXPECT_EQ(-1, h.module->QueryLoudspeakerStatus(&route));
    ASSERT_EQ(0, h.module->Init());
    device->query_route_result = c.device_result;
    device->query_route = c.device_route;
    EXPECT_EQ(c.expected_result, h.module->QueryLoudspeakerStatus(&route)) << c.device_route;
    EXPECT_EQ(c.expected_route, route) << c.device_result << " " << c.device_route;
  }
}

TEST(AudioDeviceModuleTest, StereoSettingsFollowTheDeviceAnswer) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  ASSERT_EQ(0, h.module->Init());
  device->stereo_result = -2;  // not supported: 0, buffer untouched
  EXPECT_EQ(0, h.module->SetStereoPlayout(true));
  device->stereo_result = -1;
  EXPECT_EQ(-1, h.module->SetStereoRecording(true));
  device->stereo_query_result = -1;
  EXPECT_EQ(-1, h.module->SetRecordingChannel(AudioDeviceModule::kChannelLeft));
}

// Puts the clock at a known time before the test body creates a module, because the warning timer
// reads the clock. TearDown brings the real clock back for the tests that follow.
class ModuleRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { KovraRTC::TickTime::UseFakeClock(1000000); }
  void TearDown() override { KovraRTC::TickTime::UseRealClock(); }
};

TEST_F(ModuleRelayTest, WarningsAtMostOncePerFiveSecondsErrorsEveryTime) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  RecordingObserver observer;
  h.module->RegisterEventObserver(&observer);
  for (int second = 0; second < 12; ++second) {
    // Both flags are raised again in each round because Process clears them, even in the rounds
    // where the warning is not passed on.
    device->play_warning = true;
    device->rec_error = true;
    // Runs at 0, 1, ... 11 s. After the report at 1 s, the round at 6 s is exactly 5 s later and
    // stays silent, and the one at 7 s reports again. Errors have no such limit, hence 12 of them.
    h.module->Process();
    EXPECT_FALSE(device->play_warning);
    EXPECT_FALSE(device->rec_error);
    KovraRTC::TickTime::AdvanceFakeClock(1000);
  }
  // The first report needs more than 5 s since construction (1 s), the
  // next more than 5 s after it (7 s).
  EXPECT_EQ(2u, observer.warnings.size());
  for (int w : observer.warnings) EXPECT_EQ(KovraRTC::AudioDeviceObserver::kPlayoutWarning, w);
  EXPECT_EQ(12u, observer.errors.size());
  for (int e : observer.errors) EXPECT_EQ(KovraRTC::AudioDeviceObserver::kRecordingError, e);
}

TEST_F(ModuleRelayTest, WarningTimerSurvivesTheClockWrap) {
  // Just below the 32-bit wrap of the millisecond clock.
  KovraRTC::TickTime::UseFakeClock(0xFFFFFFFFll - 2000);
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  RecordingObserver observer;
  h.module->RegisterEventObserver(&observer);
  // One millisecond after construction is enough for the first warning to go through.
  KovraRTC::TickTime::AdvanceFakeClock(1);
  device->rec_warning = true;
  h.module->Process();
  ASSERT_EQ(1u, observer.warnings.size());
  // The last report was at 0xFFFFFFFF - 1999, and 3000 ms later the 32-bit clock reads 1000. Only
  // a difference taken modulo 2^32 gives 3000 again; comparing the two times directly would see
  // the clock run backwards.
  KovraRTC::TickTime::AdvanceFakeClock(3000);  // wrapped; only 3 s later
  device->rec_warning = true;
  h.module->Process();
  EXPECT_EQ(1u, observer.warnings.size());
  // 3000 and 2001 make 5001 ms since the last report, the first millisecond past the limit.
  KovraRTC::TickTime::AdvanceFakeClock(2001);
  device->rec_warning = true;
  h.module->Process();
  EXPECT_EQ(2u, observer.warnings.size());
  EXPECT_EQ(1000, h.module->TimeUntilNextProcess());
}

TEST_F(ModuleRelayTest, DeviceChangeAndRoutingReachTheObserver) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  RecordingObserver observer;
  device->device_change = true;
  device->routing_changed = true;
  device->routing = 3;
  h.module->Process();  // no observer yet: flags are cleared all the same
  EXPECT_FALSE(device->device_change);
  h.module->RegisterEventObserver(&observer);
  // Raised again because the first Process used them up. The single device change and single
  // routing seen below show that what happened before registration is dropped, not kept for a
  // later observer.
  device->device_change = true;
  device->routing_changed = true;
  h.module->Process();
  EXPECT_EQ(1, observer.device_changes);
  ASSERT_EQ(1u, observer.routings.size());
  EXPECT_EQ(3, observer.routings[0]);
}

// Gives each process its own directory and a path beside it that is outside. Both names carry the
// process id, so test processes running at the same time do not share files.
class RawFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "adm_raw_" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0700);
    outside_ = ::testing::TempDir() + "adm_raw_outside_" + std::to_string(getpid()) + ".pcm";
  }
  void TearDown() override {
    // The files go first because rmdir removes only an empty directory. Removing link.pcm deletes
    // the link and not its target, and a file that was never created just makes remove fail, which
    // is ignored.
    std::remove((dir_ + "/in.pcm").c_str());
    std::remove((dir_ + "/link.pcm").c_str());
    std::remove(outside_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
  std::string outside_;
};

TEST_F(RawFileTest, RawFilesOnlyInsideTheDataDirectory) {
  ScriptedDevice* device = new ScriptedDevice();
  ModuleHolder h(device);
  // The directory is set through the implementation class and before any file is started, since
  // the paths below are judged against it.
  static_cast<AudioDeviceModuleImpl*>(h.module)->SetRawFileDirectory(dir_);
  EXPECT_EQ(-1, h.module->StartRawInputFileRecording((dir_ + "/in.pcm").c_str()));  // not initialised
  ASSERT_EQ(0, h.module->Init());
  EXPECT_EQ(-1, h.module->StartRawInputFileRecording(nullptr));
  EXPECT_EQ(0, h.module->StartRawInputFileRecording((dir_ + "/in.pcm").c_str()));
  EXPECT_EQ(0, h.module->StopRawInputFileRecording());
  EXPECT_EQ(-1, h.module->StartRawOutputFileRecording(outside_.c_str()));
  // This path begins with the permitted directory and leaves it through "..", so comparing the
  // start of the text would not be enough to refuse it.
  EXPECT_EQ(-1, h.module->StartRawOutputFileRecording((dir_ + "/../escape.pcm").c_str()));
  EXPECT_EQ(-1, h.module->StartRawOutputFileRecording("relative.pcm"));
  // The target does not exist yet, so opening the link for writing would create it outside the
  // directory. The stat at the end fails only if none of the refused calls did so.
  ASSERT_EQ(0, symlink(outside_.c_str(), (dir_ + "/link.pcm").c_str()));
  EXPECT_EQ(-1, h.module->StartRawOutputFileRecording((dir_ + "/link.pcm").c_str()));
  struct stat st;
  EXPECT_NE(0, stat(outside_.c_str(), &st)) << "a file was created outside";
}

}  // namespace
