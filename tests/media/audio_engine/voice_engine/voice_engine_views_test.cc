// The processing, hardware, volume and video-sync views of one voice engine
// built on a recording fake of the audio device module and the real
// processing modules: codes, trace texts and the calls each slot makes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_engine/voice_engine/api/ch_e_audio_processing.h"
#include "media/audio_engine/voice_engine/api/ch_e_base.h"
#include "media/audio_engine/voice_engine/api/ch_e_hardware.h"
#include "media/audio_engine/voice_engine/api/ch_e_volume_control.h"
#include "media/audio_engine/voice_engine/api/voe_video_sync.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/data/config.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "tests/fakes/recording_audio_device_module.h"

namespace KovraRTC {
namespace {

// Captures engine trace text for the lifetime of one test. The trace system is global to the
// process, so the constructor registers this object as its callback and the destructor takes it
// out again. Messages pile up in lines_ from construction until Clear() is called, which is why a
// test clears before a step whose text it wants to check on its own.
class TraceLines : public TraceCallback {
 public:
  TraceLines() {
    Trace::CreateTrace();
    // The filter is opened to kTraceAll so that a lookup can find result lines such as
    // "GetMicVolume() => volume=255" as well as error lines.
    Trace::set_level_filter(kTraceAll);
    Trace::SetTraceCallback(this);
  }
  ~TraceLines() override {
    // The callback is removed before the trace reference is returned and before the members die,
    // so no message can be delivered to a half-destroyed object.
    Trace::SetTraceCallback(nullptr);
    Trace::set_level_filter(kTraceDefault);
    Trace::ReturnTrace();
  }
  // May run on a thread other than the test's, hence the lock. The text is copied into a
  // std::string, so a stored line does not depend on the caller's buffer staying alive.
  void Print(TraceLevel, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  // Substring search over the lines gathered since the last Clear(); the prefix the trace system
  // puts before a message therefore does not matter. Flush() comes before the lock because pending
  // messages arrive through Print(), which takes the same non-recursive mutex; flushing while
  // holding it could deadlock.
  bool Has(const std::string& text) {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Flushes first so that messages still queued from earlier steps are delivered and dropped here,
  // instead of turning up later and satisfying the next check.
  void Clear() {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Guards lines_, which Print() appends to while the test thread searches or clears it.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Fixture that owns one engine and one reference to each of its five views. A test drives a view
// and then looks for the effect in three places: the calls and state recorded by adm_, the
// settings of the near and far processing modules, and the last error together with its trace
// text. The engine is not initialised by SetUp(); tests that need that call Init() themselves.
class VoiceEngineViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("");
    VoiceEngineEnvironment* environment = new VoiceEngineEnvironment();
    // The engine works on a member of the fixture through this pointer, so adm_ has to outlive it.
    // TearDown() ensures that by deleting the engine while the members still exist.
    environment->audio_device = &adm_;
    config_.Set(environment);
    // The environment has to be in config_ before this call, since the configuration is what
    // carries the fake device into the engine.
    engine_ = AudioEngine::Create(config_);
    ASSERT_NE(nullptr, engine_);
    base_ = ChEBase::GetInterface(engine_);
    ap_ = ChEAudioProcessing::GetInterface(engine_);
    hw_ = ChEHardware::GetInterface(engine_);
    vol_ = ChEVolumeControl::GetInterface(engine_);
    sync_ = VoEVideoSync::GetInterface(engine_);
    // Gives the tests what the views do not expose: the processing modules, the current device and
    // layer, and the reference count. The unchecked cast relies on Create() returning an
    // AudioEngineImpl.
    impl_ = static_cast<AudioEngineImpl*>(engine_);
  }
  // Undoes SetUp() in order: the engine is terminated while base_ is still held, then the five
  // view references are given back, leaving the one from Create() for Delete(). A test that takes
  // an additional view must release it itself to keep this balance.
  void TearDown() override {
    base_->Terminate();
    base_->Release();
    ap_->Release();
    hw_->Release();
    vol_->Release();
    sync_->Release();
    EXPECT_TRUE(AudioEngine::Delete(engine_));
    // The profile is global, and the noise suppression test replaces it, so it is set again here
    // to keep that change from reaching the next test.
    kovra::profile::SetProfile("");
  }
  // Initialises the engine and then empties the call record, so that a later comparison of
  // adm_.Calls() sees only what the test itself caused. The ASSERT leaves just this helper when it
  // fails; the calling test carries on.
  void Init() {
    ASSERT_EQ(0, base_->Init());
    adm_.ClearCalls();
  }
  // The last error belongs to the engine and is read through base_ whichever view failed. A
  // successful call may leave an older code in place, so it says something only right after the
  // call under test.
  int LastError() { return base_->LastError(); }
  // Trace texts carry the code as "<text> (error=<code>)".
  bool ErrorTraced(const std::string& text, int code) {
    // The text must directly precede the code, so it has to match the end of the message while
    // anything may stand before it. ErrorTraced("SetNsStatus", 8026) looks for "SetNsStatus
    // (error=8026)" and would not match a message with more words after the name.
    return trace_.Has(text + " (error=" + std::to_string(code) + ")");
  }
  // Near() and Far() reach the two separate processing modules, letting a test confirm that a
  // setting arrived in one and left the other alone.
  AudioProcessing* Near() { return impl_->audio_processing(); }
  AudioProcessing* Far() { return impl_->farend_audio_processing(); }

  // Declared first and so destroyed last: trace output is still captured while the other members
  // are being destroyed.
  TraceLines trace_;
  kovra_test::RecordingAudioDeviceModule adm_;
  Config config_;
  AudioEngine* engine_ = nullptr;
  AudioEngineImpl* impl_ = nullptr;
  ChEBase* base_ = nullptr;
  ChEAudioProcessing* ap_ = nullptr;
  ChEHardware* hw_ = nullptr;
  ChEVolumeControl* vol_ = nullptr;
  VoEVideoSync* sync_ = nullptr;
};

// ------------------------------------------------------------ common rules

TEST_F(VoiceEngineViewsTest, GetInterfaceCountsReferencesAndRefusesNoEngine) {
  EXPECT_EQ(nullptr, ChEAudioProcessing::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChEHardware::GetInterface(nullptr));
  EXPECT_EQ(nullptr, ChEVolumeControl::GetInterface(nullptr));
  EXPECT_EQ(nullptr, VoEVideoSync::GetInterface(nullptr));
  EXPECT_EQ(6, impl_->ReferenceCount());  // Create plus five views
  // Asking for a view twice takes a second reference, 6 to 7, and Release() returns the count that
  // remains. Releasing it here brings the count back to the 6 that TearDown() expects.
  ChEHardware* again = ChEHardware::GetInterface(engine_);
  EXPECT_EQ(7, impl_->ReferenceCount());
  EXPECT_EQ(6, again->Release());
  // A static query, so it needs neither an engine nor initialisation.
  EXPECT_FALSE(ChEAudioProcessing::DriftCompensationSupported());
}

// Runs without Init(). The table pairs the name expected in the trace with a call; the names
// differ from the methods in places, as nearend calls are traced without "Nearend" and farend
// calls with "Rx". The arguments are ones that would otherwise be acceptable, leaving the missing
// initialisation as the reason for refusal.
TEST_F(VoiceEngineViewsTest, CheckedOperationsNeedAnInitialisedEngine) {
  bool b = false;
  int i = 0;
  unsigned u = 0;
  uint32_t u32 = 0;
  NsModes ns = kNsUnchanged;
  AgcModes agc = kAgcAdaptiveAnalog;
  EcModes ec = kEcUnchanged;
  AgcConfig config{3, 9, true};
  // The lambdas capture the variables above by reference, so those must stay in scope until the
  // loop has run. Their values are not read afterwards, which is why GetDelayEstimate can be given
  // the same address twice.
  const std::vector<std::pair<const char*, std::function<int()>>> cases = {
      {"SetNsStatus", [&] { return ap_->SetNearendNsStatus(true, kNsHighSuppression); }},
      {"GetNsStatus", [&] { return ap_->GetNearendNsStatus(b, ns); }},
      {"SetAgcStatus", [&] { return ap_->SetNearendAgcStatus(true, kAgcAdaptiveAnalog); }},
      {"GetAgcStatus", [&] { return ap_->GetNearendAgcStatus(b, agc); }},
      {"SetAgcConfig", [&] { return ap_->SetNearendAgcConfig(config); }},
      {"SetEcStatus", [&] { return ap_->SetEcStatus(true, kEcAec); }},
      {"GetEcStatus", [&] { return ap_->GetEcStatus(b, ec); }},
      {"EnableDriftCompensation", [&] { return ap_->EnableDriftCompensation(true); }},
      {"SetRxNsStatus", [&] { return ap_->SetFarendNsStatus(true, kNsDefault); }},
      {"SetRxAgcConfig", [&] { return ap_->SetFarendAgcConfig(config); }},
      {"SetTypingDetectionStatus", [&] { return ap_->SetTypingDetectionStatus(true); }},
      {"GetRecordingDeviceStatus", [&] { return hw_->GetRecordingDeviceStatus(b); }},
      {"GetCPULoad", [&] { return hw_->GetCPULoad(i); }},
      {"ResetAudioDevice", [&] { return hw_->ResetAudioDevice(); }},
      {"SetLoudspeakerStatus", [&] { return hw_->SetLoudspeakerStatus(true); }},
      {"SetAudioMode", [&] { return hw_->SetAudioMode(1); }},
      {"SetSpeakerVolume", [&] { return vol_->SetSpeakerVolume(10); }},
      {"GetMicVolume", [&] { return vol_->GetMicVolume(u); }},
      {"SetOutputVolumePan", [&] { return vol_->SetOutputVolumePan(0.5f, 0.5f); }},
      {"GetPlayoutBufferSize", [&] { return sync_->GetPlayoutBufferSize(i); }},
      {"GetDelayEstimate", [&] { return sync_->GetDelayEstimate(1, &i, &i); }},
      {"GetNTP", [&] { return sync_->GetNTP(1, u32, u32); }},
  };
  for (const auto& c : cases) {
    // Needed because all rows leave the same code: after the first row 8026 is already the last
    // error, and only a fresh trace line carrying the name ties the failure to this call.
    trace_.Clear();
    EXPECT_EQ(-1, c.second()) << c.first;
    EXPECT_EQ(8026, LastError()) << c.first;
    EXPECT_TRUE(ErrorTraced(c.first, 8026)) << c.first;
  }
  // Getters returning a bool answer false instead.
  EXPECT_FALSE(ap_->DriftCompensationEnabled());
  // With a bool as the whole answer there is no room for a failure code, so a caller cannot tell
  // "not available" from "engine not initialised".
  EXPECT_FALSE(hw_->BuiltInAECIsAvailable());
  EXPECT_FALSE(hw_->BuiltInAECIsEnabled());
  // Unchecked operations reach their module without an initialised engine.
  EXPECT_EQ(0, ap_->EnableHighPassFilter(false));
  EXPECT_FALSE(ap_->IsHighPassFilterEnabled());
  EXPECT_EQ(0, ap_->SetDelayOffsetMs(35));
  EXPECT_EQ(35, ap_->DelayOffsetMs());
  // Only the second argument shows up as the near module's routing mode: (7, 3) reads back as 3.
  EXPECT_EQ(0, ap_->SetAPMMagicIDRouting(7, 3));
  EXPECT_EQ(3, Near()->get_routing_mode());
  EXPECT_EQ(0, ap_->EnableNearEndExceptionDetection(true));
  EXPECT_TRUE(ap_->IsNearEndExceptionDetectionEnabled());
  EXPECT_EQ(0, ap_->EnableNearEndMusicDetection(true));
  EXPECT_TRUE(ap_->IsNearEndMusicDetectionEnabled());
  EXPECT_EQ(0, ap_->ClearAudioPacketQueue());
}

// ---------------------------------------------------------- audio processing

TEST_F(VoiceEngineViewsTest, NearendNoiseSuppressionModesAndLevels) {
  // Two suppressors sit in the near module. The requested mode decides the level of
  // noise_suppression2(), while the level of noise_suppression() goes to kHigh for all six modes.
  // The getter reports from the second one.
  Init();
  struct Case {
    NsModes mode;
    NoiseSuppression::Level level;
    // What the getter answers can differ from what was set, because two modes are aliases for a
    // level. kNsDefault becomes level kModerate and is read back as kNsModerateSuppression;
    // kNsConference becomes kHigh and is read back as kNsHighSuppression.
    NsModes reported;
  } const cases[] = {
      {kNsDefault, NoiseSuppression::kModerate, kNsModerateSuppression},
      {kNsConference, NoiseSuppression::kHigh, kNsHighSuppression},
      {kNsLowSuppression, NoiseSuppression::kLow, kNsLowSuppression},
      {kNsModerateSuppression, NoiseSuppression::kModerate, kNsModerateSuppression},
      {kNsHighSuppression, NoiseSuppression::kHigh, kNsHighSuppression},
      {kNsVeryHighSuppression, NoiseSuppression::kVeryHigh, kNsVeryHighSuppression},
  };
  for (const Case& c : cases) {
    // Lowered before each row so that the kHigh found afterwards must come from this call and not
    // from the previous row.
    Near()->noise_suppression()->set_level(NoiseSuppression::kLow);
    ASSERT_EQ(0, ap_->SetNearendNsStatus(true, c.mode));
    EXPECT_EQ(c.level, Near()->noise_suppression2()->level()) << c.mode;
    EXPECT_EQ(NoiseSuppression::kHigh, Near()->noise_suppression()->level()) << c.mode;
    bool enabled = false;
    // Both outputs start at values the getter should not return here, so an output left unwritten
    // would fail the checks below.
    NsModes mode = kNsUnchanged;
    ASSERT_EQ(0, ap_->GetNearendNsStatus(enabled, mode));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(c.reported, mode);
  }
  // Mode 0 keeps the second suppressor's level; disabling keeps it too.
  ASSERT_EQ(0, ap_->SetNearendNsStatus(false, kNsUnchanged));
  // kVeryHigh is what the last row of the table left behind; reordering the table would change the
  // value expected here.
  EXPECT_EQ(NoiseSuppression::kVeryHigh, Near()->noise_suppression2()->level());
  EXPECT_FALSE(Near()->noise_suppression2()->is_enabled());
  // The first suppressor is switched only in solo application mode 1.
  const bool first = Near()->noise_suppression()->is_enabled();
  // Asking for the opposite of the current state makes the check meaningful: if the switch were
  // passed on, the first suppressor would flip.
  ASSERT_EQ(0, ap_->SetNearendNsStatus(!first, kNsDefault));
  EXPECT_EQ(first, Near()->noise_suppression()->is_enabled());
  // The profile is consulted when the status is set, so the change takes effect on the next call
  // to the existing engine. The same request that was ignored above now flips the first
  // suppressor.
  kovra::profile::SetProfile("{\"audioEngine\":{\"applicationMode\":1,\"soloMode\":true}}");
  ASSERT_EQ(0, ap_->SetNearendNsStatus(!first, kNsDefault));
  EXPECT_EQ(!first, Near()->noise_suppression()->is_enabled());
  // A mode outside the enumeration is refused.
  EXPECT_EQ(-1, ap_->SetNearendNsStatus(true, static_cast<NsModes>(9)));
  EXPECT_EQ(8005, LastError());
}

// The steps depend on each other: the view remembers which canceller was chosen last, and mode 0
// acts on that one. Moving a block changes what the following ones should see.
TEST_F(VoiceEngineViewsTest, EchoControlSelection) {
  Init();
  bool enabled = false;
  EcModes mode = kEcUnchanged;
  // Right after construction mode 0 means the desktop canceller, moderate.
  ASSERT_EQ(0, ap_->SetEcStatus(true, kEcUnchanged));
  EXPECT_TRUE(Near()->echo_cancellation()->is_enabled());
  EXPECT_EQ(EchoCancellation::kModerateSuppression, Near()->echo_cancellation()->suppression_level());
  ASSERT_EQ(0, ap_->GetEcStatus(enabled, mode));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(kEcAec, mode);
  // Also the desktop canceller, only with high instead of moderate suppression.
  ASSERT_EQ(0, ap_->SetEcStatus(true, kEcConference));
  EXPECT_EQ(EchoCancellation::kHighSuppression, Near()->echo_cancellation()->suppression_level());
  // The mobile canceller switches the desktop one off first.
  ASSERT_EQ(0, ap_->SetEcStatus(true, kEcAecm));
  EXPECT_FALSE(Near()->echo_cancellation()->is_enabled());
  EXPECT_TRUE(Near()->echo_control_mobile()->is_enabled());
  ASSERT_EQ(0, ap_->GetEcStatus(enabled, mode));
  EXPECT_EQ(kEcAecm, mode);
  EXPECT_TRUE(enabled);
  // Mode 0 now follows the mobile one.
  ASSERT_EQ(0, ap_->SetEcStatus(false, kEcUnchanged));
  EXPECT_FALSE(Near()->echo_control_mobile()->is_enabled());
  ASSERT_EQ(0, ap_->GetEcStatus(enabled, mode));
  // The mobile canceller is reported although it is now off, so the mode comes from the remembered
  // selection and not from which canceller is running.
  EXPECT_EQ(kEcAecm, mode);
  EXPECT_FALSE(enabled);
  trace_.Clear();
  EXPECT_EQ(-1, ap_->SetEcStatus(true, static_cast<EcModes>(5)));
  EXPECT_EQ(8005, LastError());
  EXPECT_TRUE(ErrorTraced("SetEcStatus() invalid EC mode", 8005));
  // Echo metrics need the desktop canceller.
  int a = 0, b2 = 0, c = 0, d = 0;
  trace_.Clear();
  // The desktop canceller has been off since kEcAecm was selected, and the refused mode 5 did not
  // bring it back, so there is nothing to read metrics from.
  EXPECT_EQ(-1, ap_->GetEchoMetrics(a, b2, c, d));
  EXPECT_EQ(8097, LastError());
  EXPECT_TRUE(ErrorTraced("GetEchoMetrics() AudioProcessingModule AEC is not enabled", 8097));
  EXPECT_EQ(-1, ap_->GetEcDelayMetrics(a, b2));
  // The metrics switch can be set while the canceller itself is off. The getter looks at both echo
  // metrics and delay logging and answers only when they agree, as the next block shows by
  // changing one behind the view's back.
  ASSERT_EQ(0, ap_->SetEcMetricsStatus(true));
  bool metrics = false;
  ASSERT_EQ(0, ap_->GetEcMetricsStatus(metrics));
  EXPECT_TRUE(metrics);
  // Metrics on, delay logging off: the two disagree.
  Near()->echo_cancellation()->enable_delay_logging(false);
  EXPECT_EQ(-1, ap_->GetEcMetricsStatus(metrics));
  EXPECT_EQ(8097, LastError());
}

TEST_F(VoiceEngineViewsTest, GainControlStatusAndTheDeviceAgc) {
  // The engine's gain control and the device's own AGC are separate. In these rows the device is
  // told 1 when adaptive analog is enabled, 0 when gain control is disabled, and nothing when
  // fixed digital is enabled.
  Init();
  struct Case {
    bool enable;
    AgcModes mode;
    bool device_called;
  } const cases[] = {
      {true, kAgcFixedDigital, false},
      {true, kAgcAdaptiveAnalog, true},
      {false, kAgcAdaptiveDigital, true},
  };
  for (const Case& c : cases) {
    adm_.ClearCalls();
    // Setting the status also puts the compression gain back to 6 dB. Starting from 20 shows that
    // the reset happens on each call, so a gain configured earlier has to be applied again after a
    // status change.
    Near()->gain_control()->set_compression_gain_db(20);
    ASSERT_EQ(0, ap_->SetNearendAgcStatus(c.enable, c.mode));
    EXPECT_EQ(6, Near()->gain_control()->compression_gain_db());
    EXPECT_EQ(c.mode, Near()->gain_control()->mode());
    EXPECT_EQ(c.enable, Near()->gain_control()->is_enabled());
    // The bool turns into "1" or "0" in the recorded call. For the first row this checks that
    // "SetAGC(1)" is absent.
    EXPECT_EQ(c.device_called, adm_.Called("SetAGC(" + std::to_string(c.enable) + ")")) << c.mode;
    bool enabled = !c.enable;
    AgcModes mode = kAgcAdaptiveAnalog;
    ASSERT_EQ(0, ap_->GetNearendAgcStatus(enabled, mode));
    EXPECT_EQ(c.enable, enabled);
    EXPECT_EQ(c.mode, mode);
  }
  // A device that refuses only leaves a warning code.
  adm_.Script("SetAGC", -1);
  trace_.Clear();
  // The call succeeds and still changes the last error, so a nonzero code does not by itself mean
  // that the preceding call failed.
  EXPECT_EQ(0, ap_->SetNearendAgcStatus(true, kAgcAdaptiveAnalog));
  EXPECT_EQ(10028, LastError());
  EXPECT_TRUE(ErrorTraced("SetAgcStatus() failed to set Agc mode", 10028));
  // The gain control refuses mode 0.
  trace_.Clear();
  // Here the engine's gain control is the one refusing, which makes the whole call fail. The text
  // equals that of the device warning; only the code, 8097 against 10028, tells the two apart.
  EXPECT_EQ(-1, ap_->SetNearendAgcStatus(true, static_cast<AgcModes>(0)));
  EXPECT_EQ(8097, LastError());
  EXPECT_TRUE(ErrorTraced("SetAgcStatus() failed to set Agc mode", 8097));
}

TEST_F(VoiceEngineViewsTest, AgcConfigurationNearAndFarAreSeparate) {
  Init();
  // Near and far differ in all three fields, and the variables read into below start with yet
  // other values, so a mix-up or an unwritten field would show.
  ASSERT_EQ(0, ap_->SetNearendAgcConfig(AgcConfig{7, 12, false}));
  ASSERT_EQ(0, ap_->SetFarendAgcConfig(AgcConfig{4, 2, true}));
  AgcConfig near{0, 0, true}, far{0, 0, false};
  ASSERT_EQ(0, ap_->GetNearendAgcConfig(near));
  ASSERT_EQ(0, ap_->GetFarendAgcConfig(far));
  EXPECT_EQ(7, near.targetLeveldBOv);
  EXPECT_EQ(12, near.digitalCompressionGaindB);
  EXPECT_FALSE(near.limiterEnable);
  EXPECT_EQ(4, far.targetLeveldBOv);
  EXPECT_EQ(2, far.digitalCompressionGaindB);
  EXPECT_TRUE(far.limiterEnable);
  EXPECT_TRUE(trace_.Has("GetRxAgcConfig() => targetLeveldBOv=4, digitalCompressionGaindB=2, limiterEnable=1"));
  // The gain control refuses a compression gain above 90 dB: the second
  // step's text, the first step already applied.
  trace_.Clear();
  // The configuration is applied step by step, the target level before the gain. With {9, 95,
  // true} the 9 is taken, then 95 is refused and the call ends. There is no rollback, so the
  // target level is now 9 and not the earlier 7.
  EXPECT_EQ(-1, ap_->SetNearendAgcConfig(AgcConfig{9, 95, true}));
  EXPECT_EQ(8097, LastError());
  EXPECT_TRUE(ErrorTraced(
      "SetAgcConfig() failed to set the range in |gain| the digital compression stage may apply", 8097));
  EXPECT_EQ(9, Near()->gain_control()->target_level_dbfs());
  trace_.Clear();
  // The same refusal on the far side carries the "Rx" name, which shows whose gain control turned
  // it down.
  EXPECT_EQ(-1, ap_->SetFarendAgcConfig(AgcConfig{9, 95, true}));
  EXPECT_TRUE(ErrorTraced(
      "SetRxAgcConfig() failed to set the range in |gain| the digital compression stage may apply", 8097));
}

TEST_F(VoiceEngineViewsTest, FarendSettingsReachOnlyTheFarendModule) {
  Init();
  // Remembered so that the far change can be shown to leave the near level where it was.
  const NoiseSuppression::Level near_level = Near()->noise_suppression()->level();
  ASSERT_EQ(0, ap_->SetFarendNsStatus(true, kNsVeryHighSuppression));
  // On the far side the mode sets the level of noise_suppression() itself, unlike the near side,
  // where it goes to noise_suppression2().
  EXPECT_EQ(NoiseSuppression::kVeryHigh, Far()->noise_suppression()->level());
  EXPECT_TRUE(Far()->noise_suppression()->is_enabled());
  EXPECT_EQ(near_level, Near()->noise_suppression()->level());
  bool enabled = false;
  NsModes mode = kNsUnchanged;
  ASSERT_EQ(0, ap_->GetFarendNsStatus(enabled, mode));
  EXPECT_EQ(kNsVeryHighSuppression, mode);
  // As on the near side, mode 0 changes the switch and keeps the level, here kVeryHigh from the
  // call before.
  ASSERT_EQ(0, ap_->SetFarendNsStatus(false, kNsUnchanged));
  EXPECT_EQ(NoiseSuppression::kVeryHigh, Far()->noise_suppression()->level());
  EXPECT_FALSE(Far()->noise_suppression()->is_enabled());

  ASSERT_EQ(0, ap_->SetFarendAgcStatus(true, kAgcFixedDigital));
  EXPECT_EQ(kAgcFixedDigital, Far()->gain_control()->mode());
  AgcModes agc = kAgcAdaptiveAnalog;
  ASSERT_EQ(0, ap_->GetFarendAgcStatus(enabled, agc));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(kAgcFixedDigital, agc);
  EXPECT_NE(kAgcFixedDigital, Near()->gain_control()->mode());
}

TEST_F(VoiceEngineViewsTest, UnsupportedProcessingOperations) {
  Init();
  trace_.Clear();
  // These operations are refused even on an initialised engine. Drift compensation gives 8097 and
  // typing detection 8003, so callers cannot rely on one common code for "not supported".
  EXPECT_EQ(-1, ap_->EnableDriftCompensation(true));
  EXPECT_EQ(8097, LastError());
  EXPECT_TRUE(ErrorTraced("Drift compensation is not supported on this platform.", 8097));
  EXPECT_FALSE(ap_->DriftCompensationEnabled());
  int seconds = 0;
  EXPECT_EQ(-1, ap_->SetTypingDetectionStatus(true));
  EXPECT_EQ(8003, LastError());
  EXPECT_EQ(-1, ap_->TimeSinceLastTyping(seconds));
  EXPECT_EQ(-1, ap_->SetTypingDetectionParameters(1, 2, 3, 4, 5));
  EXPECT_EQ(8003, LastError());
  // An observer that does nothing, needed only because registration takes a reference to a real
  // object.
  struct NoVad : ChEFarendVadCallback {
    void OnFarendVadChange(uint32_t, bool) override {}
  } vad;
  EXPECT_EQ(-1, ap_->RegisterFarendVadObserver(vad));
  EXPECT_EQ(-1, ap_->DeRegisterFarendVadObserver());
  // Accepted without a failure, yet the query below still answers false: the request has no
  // effect.
  ap_->EnableStereoChannelSwapping(true);
  EXPECT_FALSE(ap_->IsStereoChannelSwappingEnabled());
  // The AECM settings go to the mobile canceller.
  ASSERT_EQ(0, ap_->SetAecmMode(4, true, 0x1234));
  EXPECT_TRUE(Near()->echo_control_mobile()->is_comfort_noise_enabled());
  trace_.Clear();
  EXPECT_EQ(-1, ap_->SetAecmMode(9, true, 1));
  EXPECT_TRUE(ErrorTraced("SetAECMMode() failed to set AECM routing mode", 8097));
}

// ------------------------------------------------------------------ hardware

TEST_F(VoiceEngineViewsTest, DeviceListsAndNames) {
  // Listing and naming devices works without Init(), so an application can offer a choice before
  // it starts the engine.
  int devices = 0;
  ASSERT_EQ(0, hw_->GetNumOfRecordingDevices(devices));
  EXPECT_EQ(3, devices);
  ASSERT_EQ(0, hw_->GetNumOfPlayoutDevices(devices));
  EXPECT_EQ(2, devices);
  char name[128];
  char guid[128];
  ASSERT_EQ(0, hw_->GetRecordingDeviceName(1, name, guid));
  EXPECT_STREQ("device1", name);
  EXPECT_STREQ("guid-1", guid);
  // Without an id buffer only the name comes back.
  std::memset(name, 0, sizeof(name));
  ASSERT_EQ(0, hw_->GetPlayoutDeviceName(0, name, nullptr));
  EXPECT_STREQ("device0", name);
  // A name filling the device's whole buffer is cut and terminated.
  adm_.device_name_prefix = std::string(200, 'x');
  ASSERT_EQ(0, hw_->GetPlayoutDeviceName(0, name, guid));
  // The prefix alone has 200 characters, more than the 128-byte buffer holds; 127 characters plus
  // the terminator are what fits.
  EXPECT_EQ(127u, std::strlen(name));
  trace_.Clear();
  // The name buffer is required, whereas the id buffer may be null, as the playout call above
  // shows.
  EXPECT_EQ(-1, hw_->GetRecordingDeviceName(0, nullptr, guid));
  EXPECT_EQ(8005, LastError());
  EXPECT_TRUE(ErrorTraced("GetRecordingDeviceName() invalid argument", 8005));
  adm_.Script("PlayoutDeviceName", -1);
  EXPECT_EQ(-1, hw_->GetPlayoutDeviceName(0, name, guid));
  EXPECT_EQ(9013, LastError());
  EXPECT_TRUE(ErrorTraced("GetPlayoutDeviceName() failed to get device name", 9013));
  // Current device texts.
  char text[128];
  ASSERT_EQ(0, hw_->GetCurrentRecordingDevice(text));
  EXPECT_STREQ("current", text);
  EXPECT_EQ(-1, hw_->GetCurrentPlayoutDeviceType(nullptr));
  EXPECT_EQ(8005, LastError());
}

TEST_F(VoiceEngineViewsTest, SelectingARecordingDeviceRestartsCapture) {
  Init();
  adm_.recording = true;
  // The record is emptied after setting up the running state, because the whole list is compared
  // below, including its order.
  adm_.ClearCalls();
  ASSERT_EQ(0, hw_->SetRecordingDevice(2, kStereoRight));
  // Capture is stopped before the channel and device change, then the microphone is initialised,
  // stereo is settled from what the new device offers, and only then is recording initialised and
  // started again. kStereoRight arrives at the device as channel 1.
  const std::vector<std::string> expected = {"StopRecording(0)", "SetRecordingChannel(1)", "SetRecordingDevice(2)",
                                             "InitMicrophone(0)", "StereoRecordingIsAvailable", "SetStereoRecording(0)",
                                             "InitRecording(0)", "StartRecording(0)"};
  EXPECT_EQ(expected, adm_.Calls());
  EXPECT_TRUE(adm_.recording);
  // Not recording: nothing is stopped or restarted; channel mapping.
  struct Case {
    int channel;
    int mapped;
  } const cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}};
  for (const Case& c : cases) {
    adm_.recording = false;
    adm_.ClearCalls();
    ASSERT_EQ(0, hw_->SetRecordingDevice("usb-mic", static_cast<StereoChannel>(c.channel)));
    const std::vector<std::string> calls = adm_.Calls();
    // Stops the test before calls[0] and calls[1] are read from a list that is too short.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("SetRecordingChannel(" + std::to_string(c.mapped) + ")", calls[0]);
    EXPECT_EQ("SetRecordingDevice(id:usb-mic)", calls[1]);
    EXPECT_FALSE(adm_.Called("StartRecording(0)"));
  }
  // Indices -1 and -2 select the default devices.
  adm_.ClearCalls();
  ASSERT_EQ(0, hw_->SetRecordingDevice(-2));
  // Negative indices go to the device as its own special value instead of a list position, which
  // the fake records with the prefix "windows:".
  EXPECT_TRUE(adm_.Called("SetRecordingDevice(windows:-2)"));
  // Failures.
  EXPECT_EQ(-1, hw_->SetRecordingDevice(static_cast<const char*>(nullptr)));
  EXPECT_EQ(8005, LastError());
  adm_.recording = true;
  adm_.Script("StopRecording", -1);
  // If the running capture cannot be stopped, the change is abandoned with an error. Scripted
  // results stay in force until replaced, so StopRecording is set back to 0 before the next case.
  EXPECT_EQ(-1, hw_->SetRecordingDevice(1));
  EXPECT_EQ(10028, LastError());
  adm_.Script("StopRecording", 0);
  adm_.recording = false;
  adm_.Script("InitMicrophone", -1);
  EXPECT_EQ(0, hw_->SetRecordingDevice(1));  // a warning only
  EXPECT_EQ(9004, LastError());
  adm_.Script("SetRecordingDevice", -1);
  trace_.Clear();
  EXPECT_EQ(-1, hw_->SetRecordingDevice(1));
  // InitMicrophone is still scripted to fail, but a refused device ends the call before the
  // microphone step, so its own text is what appears.
  EXPECT_TRUE(ErrorTraced("SetRecordingDevice() unable to set the recording device", 10028));
}

TEST_F(VoiceEngineViewsTest, SelectingAPlayoutDevice) {
  Init();
  adm_.playing = true;
  adm_.stereo_playout_available = true;
  adm_.ClearCalls();
  ASSERT_EQ(0, hw_->SetPlayoutDevice("hdmi"));
  // The same order as for recording, without a channel step. Stereo is turned on here because the
  // fake says that it is available.
  const std::vector<std::string> expected = {"StopPlayout(0)",   "SetPlayoutDevice(id:hdmi)", "InitSpeaker(0)",
                                             "StereoPlayoutIsAvailable", "SetStereoPlayout(1)", "InitPlayout(0)",
                                             "StartPlayout(0)"};
  EXPECT_EQ(expected, adm_.Calls());
  adm_.playing = false;
  adm_.Script("SetPlayoutDevice", -1);
  trace_.Clear();
  EXPECT_EQ(-1, hw_->SetPlayoutDevice(3));
  // A refused playout device gives 8090, while a refused recording device gives 10028.
  EXPECT_EQ(8090, LastError());
  EXPECT_TRUE(ErrorTraced("SetPlayoutDevice() unable to set the playout device", 8090));
  EXPECT_EQ(-1, hw_->SetPlayoutDevice(static_cast<const char*>(nullptr)));
  EXPECT_EQ(8005, LastError());
  adm_.Script("SetPlayoutDevice", 0);
  // The restart steps run only for a stream that was playing, so this is needed to reach the
  // scripted InitPlayout failure. That failure makes the call return -1 even though the device
  // itself was accepted.
  adm_.playing = true;
  adm_.Script("InitPlayout", -1);
  EXPECT_EQ(-1, hw_->SetPlayoutDevice(1));
  EXPECT_TRUE(trace_.Has("SetPlayoutDevice() failed to initialize playout"));
}

// A device the module refuses (an unknown id from a page) leaves the stream
// running on the device it had.
TEST_F(VoiceEngineViewsTest, ARefusedDeviceKeepsTheRunningStream) {
  Init();
  adm_.Script("SetPlayoutDevice", -1);
  adm_.Script("SetRecordingDevice", -1);
  adm_.playing = true;
  adm_.ClearCalls();
  // The call still returns -1 with the refusal's code even though the restart afterwards succeeds.
  // The caller learns that the device was not taken, while the sound goes on.
  EXPECT_EQ(-1, hw_->SetPlayoutDevice("no-such-device"));
  EXPECT_EQ(8090, LastError());
  // Compared with a successful change, the speaker and stereo steps are missing: nothing is set up
  // for a device that was refused, and the stream is only initialised and started again.
  const std::vector<std::string> playout = {"StopPlayout(0)", "SetPlayoutDevice(id:no-such-device)",
                                            "InitPlayout(0)", "StartPlayout(0)"};
  EXPECT_EQ(playout, adm_.Calls());
  adm_.recording = true;
  adm_.ClearCalls();
  EXPECT_EQ(-1, hw_->SetRecordingDevice("no-such-mic", kStereoLeft));
  EXPECT_EQ(10028, LastError());
  const std::vector<std::string> recording = {"StopRecording(0)", "SetRecordingChannel(0)",
                                              "SetRecordingDevice(id:no-such-mic)", "InitRecording(0)",
                                              "StartRecording(0)"};
  EXPECT_EQ(recording, adm_.Calls());
  // Nothing was running: nothing is started.
  adm_.playing = false;
  adm_.ClearCalls();
  EXPECT_EQ(-1, hw_->SetPlayoutDevice("no-such-device"));
  // Whether to restart depends on the state found at the beginning, so a failed selection does not
  // start a stream that was idle.
  EXPECT_FALSE(adm_.Called("StartPlayout(0)"));
}

TEST_F(VoiceEngineViewsTest, HardwareForwardsAndRefusals) {
  Init();
  bool available = false;
  adm_.recording_available = true;
  ASSERT_EQ(0, hw_->GetRecordingDeviceStatus(available));
  EXPECT_TRUE(available);
  adm_.Script("RecordingIsAvailable", -1);
  EXPECT_EQ(-1, hw_->GetRecordingDeviceStatus(available));
  // Recording and playout availability have codes of their own, 10010 here and 10001 below.
  EXPECT_EQ(10010, LastError());
  adm_.Script("PlayoutIsAvailable", -1);
  EXPECT_EQ(-1, hw_->GetPlayoutDeviceStatus(available));
  EXPECT_EQ(10001, LastError());
  adm_.cpu_load = 37;
  int load = 0;
  ASSERT_EQ(0, hw_->GetCPULoad(load));
  EXPECT_EQ(37, load);
  adm_.Script("CPULoad", -1);
  trace_.Clear();
  EXPECT_EQ(-1, hw_->GetCPULoad(load));
  // The two leading spaces are part of the traced text.
  EXPECT_TRUE(ErrorTraced("  error getting system CPU load", 8089));
  // Loudspeaker control is not offered.
  trace_.Clear();
  EXPECT_EQ(-1, hw_->SetLoudspeakerStatus(true));
  EXPECT_EQ(8003, LastError());
  EXPECT_TRUE(ErrorTraced("  no support for setting loudspeaker status", 8003));
  bool on = false;
  EXPECT_EQ(-1, hw_->GetLoudspeakerStatus(on));
  EXPECT_EQ(8003, LastError());
  EXPECT_EQ(-1, hw_->ResetAudioDevice());
  EXPECT_EQ(8003, LastError());
  EXPECT_EQ(-1, hw_->AudioDeviceControl(1, 2, 3));
  EXPECT_EQ(8003, LastError());
  // These three report success without further effect being checked here, in contrast to the
  // refusals above.
  EXPECT_EQ(0, hw_->NotifyLoudspeakerStatus(true));
  EXPECT_EQ(0, hw_->BackupAudioSessionCategory("x"));
  EXPECT_EQ(0, hw_->BackupAudioSessionMode("y"));
  // Plain forwards with the device's result.
  struct Case {
    // The call as the fake records it. The part before the parenthesis is also the name under
    // which its result is scripted: "SetSpeakerVolume(99)" gives "SetSpeakerVolume". An entry
    // without a parenthesis, such as "SpeakerVolume", is used whole, since substr() with npos
    // takes everything.
    const char* call;
    std::function<int()> op;
  };
  uint32_t v = 0;
  unsigned rate = 0;
  const std::vector<Case> cases = {
      {"SetSpeakerVolume(99)", [&] { return hw_->SetSpeakerVolume(99); }},
      {"SetMicrophoneVolume(12)", [&] { return hw_->SetMicrophoneVolume(12); }},
      {"SpeakerVolume", [&] { return hw_->GetSpeakerVolume(v); }},
      {"MicrophoneVolume", [&] { return hw_->GetMicrophoneVolume(v); }},
      {"SetAudioEarsBack(1)", [&] { return hw_->SetAudioEarsBack(true); }},
      {"SetExternalDevice(1)", [&] { return hw_->SetAudioExternalDevice(true); }},
      {"SetRecordingSampleRate(16000)", [&] { return hw_->SetRecordingSampleRate(16000); }},
      {"SetPlayoutSampleRate(44100)", [&] { return hw_->SetPlayoutSampleRate(44100); }},
      {"RecordingSampleRate", [&] { return hw_->RecordingSampleRate(&rate); }},
      {"PlayoutSampleRate", [&] { return hw_->PlayoutSampleRate(&rate); }},
      {"EnableBuiltInAEC(1)", [&] { return hw_->EnableBuiltInAEC(true); }},
      {"SetAudioMode(2)", [&] { return hw_->SetAudioMode(2); }},
  };
  for (const Case& c : cases) {
    const std::string op = std::string(c.call).substr(0, std::string(c.call).find('('));
    adm_.ClearCalls();
    adm_.Script(op, 0);
    EXPECT_EQ(0, c.op()) << c.call;
    EXPECT_TRUE(adm_.Called(c.call)) << c.call;
    // -7 is not a value the view would make up, so getting it back shows that the device's result
    // is passed on as it is and not turned into -1.
    adm_.Script(op, -7);
    EXPECT_EQ(-7, c.op()) << c.call;
  }
  // The rate comes from the two sample rate getters; the 16000 and 44100 set by earlier rows do
  // not alter what the fake answers.
  EXPECT_EQ(48000u, rate);
  adm_.audio_mode = 3;
  EXPECT_EQ(3, hw_->GetAudioMode());
  adm_.builtin_aec_available = true;
  EXPECT_TRUE(hw_->BuiltInAECIsAvailable());
  EXPECT_EQ(0, hw_->SetAudioDeviceVPIOState(true));
}

TEST_F(VoiceEngineViewsTest, AudioDeviceLayer) {
  AudioLayers layer = kAudioWindowsCore;
  // Layer 5 is never asked for: it becomes 0, the layer the engine has.
  EXPECT_EQ(0, hw_->SetAudioDeviceLayer(static_cast<AudioLayers>(5)));
  EXPECT_EQ(0, impl_->audio_device_layer());
  ASSERT_EQ(0, hw_->GetAudioDeviceLayer(layer));
  EXPECT_EQ(kAudioPlatformDefault, layer);
  // No device for layer 3 in this build: the module and layer stay.
  EXPECT_EQ(0, hw_->SetAudioDeviceLayer(kAudioLinuxAlsa));
  // A layer without a device is not reported as an error: the call returns 0, so the caller has to
  // query the layer to learn whether it changed.
  EXPECT_EQ(0, impl_->audio_device_layer());
  EXPECT_EQ(&adm_, impl_->audio_device());
  // The application-driven device answers 5: recorded as unknown.
  adm_.active_layer = 5;
  // Set to a value that an answer of 5 cannot produce, so that finding it unchanged shows the
  // output was not written. The call nevertheless returns 0; only the last error, 10009, tells the
  // caller that the layer is unknown.
  layer = kAudioWindowsWave;
  trace_.Clear();
  EXPECT_EQ(0, hw_->GetAudioDeviceLayer(layer));
  EXPECT_EQ(kAudioWindowsWave, layer);
  EXPECT_EQ(10009, LastError());
  EXPECT_TRUE(ErrorTraced("  unknown audio layer", 10009));
  adm_.Script("ActiveAudioLayer", -1);
  EXPECT_EQ(-1, hw_->GetAudioDeviceLayer(layer));
  // Initialisation comes this late because the layer can be chosen only before it. Afterwards even
  // a request for the layer already in use is refused with 8112.
  Init();
  EXPECT_EQ(-1, hw_->SetAudioDeviceLayer(kAudioPlatformDefault));
  EXPECT_EQ(8112, LastError());
  EXPECT_EQ(&adm_, impl_->audio_device());
}

// ------------------------------------------------------------ volume control

TEST_F(VoiceEngineViewsTest, VolumesConvertBetweenScales) {
  Init();
  // The view works on 0 to 255 and the device on 0 to its own maximum. With a maximum of 100,
  // setting 128 gives 128 * 100 / 255 = 50.2, so 50; reading back gives 50 * 255 / 100 = 127.5,
  // rounded up to 128. With a maximum of 65535, one step is 65535 / 255 = 257.
  struct Case {
    uint32_t max;
    uint32_t set;
    uint32_t device;
    uint32_t read_back;
  } const cases[] = {
      {255, 128, 128, 128}, {100, 128, 50, 128}, {100, 255, 100, 255}, {65535, 1, 257, 1}, {100, 0, 0, 0},
  };
  for (const Case& c : cases) {
    adm_.max_speaker_volume = c.max;
    ASSERT_EQ(0, vol_->SetSpeakerVolume(c.set));
    EXPECT_EQ(c.device, adm_.speaker_volume) << c.max << " " << c.set;
    // 999 lies outside the view's scale, so an unwritten output cannot pass for a volume.
    unsigned v = 999;
    ASSERT_EQ(0, vol_->GetSpeakerVolume(v));
    EXPECT_EQ(c.read_back, v);
    adm_.max_microphone_volume = c.max;
    // Starts from silence so the set call has a real change to make; a microphone already at its
    // maximum would not be touched for 255.
    adm_.microphone_volume = 0;
    ASSERT_EQ(0, vol_->SetMicVolume(c.set));
    EXPECT_EQ(c.device, adm_.microphone_volume);
    ASSERT_EQ(0, vol_->GetMicVolume(v));
    EXPECT_EQ(c.read_back, v);
  }
  // A device maximum of 0 reads as 0.
  adm_.max_speaker_volume = 0;
  unsigned v = 5;
  ASSERT_EQ(0, vol_->GetSpeakerVolume(v));
  EXPECT_EQ(0u, v);
  // A microphone at or above its maximum reads 255.
  adm_.max_microphone_volume = 100;
  // Plain scaling would give 120 * 255 / 100 = 306, beyond the scale, so the result is capped.
  adm_.microphone_volume = 120;
  ASSERT_EQ(0, vol_->GetMicVolume(v));
  EXPECT_EQ(255u, v);
  EXPECT_TRUE(trace_.Has("GetMicVolume() => volume=255"));
}

TEST_F(VoiceEngineViewsTest, VolumeRefusalsAndMicrophoneAtMaximum) {
  Init();
  trace_.Clear();
  // 256 is the first value above the scale.
  EXPECT_EQ(-1, vol_->SetSpeakerVolume(256));
  EXPECT_EQ(8005, LastError());
  EXPECT_TRUE(ErrorTraced("SetSpeakerVolume() invalid argument", 8005));
  EXPECT_EQ(-1, vol_->SetMicVolume(300));
  EXPECT_EQ(8005, LastError());
  // Already at the top: nothing is set.
  adm_.max_microphone_volume = 100;
  adm_.microphone_volume = 100;
  adm_.ClearCalls();
  // 255 converts to 100, which the microphone already has, so the call succeeds without writing to
  // the device.
  EXPECT_EQ(0, vol_->SetMicVolume(255));
  EXPECT_FALSE(adm_.Called("SetMicrophoneVolume(100)"));
  // Device failures, one per step.
  struct Case {
    // The device call to make fail, followed by the operation that runs into it and the code and
    // text expected. Several rows share a code, so the text is what shows at which step the
    // operation stopped.
    const char* scripted;
    std::function<int()> op;
    int code;
    const char* text;
  };
  unsigned v = 0;
  bool b = false;
  const std::vector<Case> cases = {
      {"MaxSpeakerVolume", [&] { return vol_->SetSpeakerVolume(10); }, 9002, "SetSpeakerVolume() failed to get max volume"},
      {"SetSpeakerVolume", [&] { return vol_->SetSpeakerVolume(10); }, 9002,
       "SetSpeakerVolume() failed to set speaker volume"},
      {"SpeakerVolume", [&] { return vol_->GetSpeakerVolume(v); }, 9006, "GetSpeakerVolume() unable to get speaker volume"},
      {"MaxMicrophoneVolume", [&] { return vol_->GetMicVolume(v); }, 9006,
       "GetMicVolume() unable to get max microphone volume"},
      {"MicrophoneVolume", [&] { return vol_->SetMicVolume(255); }, 9006, "SetMicVolume() unable to get microphone volume"},
      {"SetMicrophoneVolume", [&] { return vol_->SetMicVolume(3); }, 9002, "SetMicVolume() failed to set mic volume"},
      {"SetSpeakerMute", [&] { return vol_->SetSystemOutputMute(true); }, 9006, "SpeakerMute() unable to Set speaker mute"},
      {"SpeakerMute", [&] { return vol_->GetSystemOutputMute(b); }, 9006, "SpeakerMute() unable to get speaker mute state"},
      {"SetMicrophoneMute", [&] { return vol_->SetSystemInputMute(true); }, 9006,
       "MicrophoneMute() unable to set microphone mute state"},
      {"MicrophoneMute", [&] { return vol_->GetSystemInputMute(b); }, 9006,
       "MicrophoneMute() unable to get microphone mute state"},
  };
  // Taken down from 100, where the microphone sat at its maximum and SetMicVolume(255) had nothing
  // to set.
  adm_.microphone_volume = 0;
  for (const Case& c : cases) {
    adm_.Script(c.scripted, -1);
    trace_.Clear();
    EXPECT_EQ(-1, c.op()) << c.scripted;
    EXPECT_EQ(c.code, LastError()) << c.scripted;
    EXPECT_TRUE(ErrorTraced(c.text, c.code)) << c.scripted;
    // Back to success, otherwise this failure would stop later rows too early: with
    // MaxSpeakerVolume still failing, the next row would not get as far as SetSpeakerVolume.
    adm_.Script(c.scripted, 0);
  }
}

TEST_F(VoiceEngineViewsTest, MutesLevelsAndPan) {
  Init();
  ASSERT_EQ(0, vol_->SetSystemOutputMute(true));
  bool muted = false;
  ASSERT_EQ(0, vol_->GetSystemOutputMute(muted));
  EXPECT_TRUE(muted);
  ASSERT_EQ(0, vol_->SetSystemInputMute(true));
  ASSERT_EQ(0, vol_->GetSystemInputMute(muted));
  // muted is already true from the output mute, so the device's own flag is what shows that the
  // input mute arrived.
  EXPECT_TRUE(adm_.microphone_mute);
  // The input mute of this view does nothing.
  muted = true;
  EXPECT_EQ(0, vol_->SetInputMute(false));
  EXPECT_EQ(0, vol_->GetInputMute(muted));
  EXPECT_TRUE(muted);
  unsigned level = 77;
  // The level getters differ although three of them return 0: the two input ones write 0, the
  // plain output one leaves the caller's variable at 77, and the full-range output one fails. A
  // caller should initialise the variable before asking.
  EXPECT_EQ(0, vol_->GetSpeechInputLevel(level));
  EXPECT_EQ(0u, level);
  level = 77;
  EXPECT_EQ(0, vol_->GetSpeechOutputLevel(level));
  EXPECT_EQ(77u, level);
  EXPECT_EQ(0, vol_->GetSpeechInputLevelFullRange(level));
  EXPECT_EQ(0u, level);
  EXPECT_EQ(-1, vol_->GetSpeechOutputLevelFullRange(level));
  float f = 0;
  EXPECT_EQ(-1, vol_->GetChannelOutputVolumeScaling(f));
  const int before = LastError();
  EXPECT_EQ(-1, vol_->SetChannelOutputVolumeScaling(2.0f));
  // 2.0 is turned down without a code, so the last error stays as it was, whereas 11.0 fails the
  // range check and sets 8005.
  EXPECT_EQ(before, LastError());
  EXPECT_EQ(-1, vol_->SetChannelOutputVolumeScaling(11.0f));
  EXPECT_EQ(8005, LastError());
  // Pan: never applied; the reasons differ.
  adm_.stereo_playout_available = false;
  // Without stereo playout, both setting and reading the pan fail with 8040. Once stereo is
  // available, a value above 1 gives 8005, and a valid pair is still refused but leaves no code.
  EXPECT_EQ(-1, vol_->SetOutputVolumePan(0.5f, 0.5f));
  EXPECT_EQ(8040, LastError());
  float l = 0, r = 0;
  EXPECT_EQ(-1, vol_->GetOutputVolumePan(l, r));
  EXPECT_EQ(8040, LastError());
  adm_.stereo_playout_available = true;
  EXPECT_EQ(-1, vol_->SetOutputVolumePan(1.5f, 0.5f));
  EXPECT_EQ(8005, LastError());
  ASSERT_EQ(0, vol_->SetSpeakerVolume(10));  // leaves the last error alone
  const int error = LastError();
  EXPECT_EQ(-1, vol_->SetOutputVolumePan(0.5f, 0.5f));
  EXPECT_EQ(error, LastError());
}

// ---------------------------------------------------------------- video sync

TEST_F(VoiceEngineViewsTest, DelayEstimateFromTheDevice) {
  Init();
  // The device's delay is passed on while it is plausible. 700 is reported unchanged with a
  // warning, whereas 2000 and 2500 are replaced by 200, so one wildly wrong reading does not throw
  // off video sync.
  struct Case {
    uint16_t device_ms;
    int reported;
    bool warned;
  } const cases[] = {{100, 100, false}, {599, 599, false}, {700, 700, true}, {2000, 200, true}, {2500, 200, true}};
  for (const Case& c : cases) {
    adm_.playout_delay_ms = c.device_ms;
    trace_.Clear();
    // -5 cannot be a real delay, so it shows which of the two outputs was written.
    int jitter = -5;
    int playout = -5;
    ASSERT_EQ(0, sync_->GetDelayEstimate(42, &jitter, &playout));
    EXPECT_EQ(c.reported, playout) << c.device_ms;
    EXPECT_EQ(-5, jitter);  // no player for user 42: left as it was
    // The warning quotes what the device said and not what is reported: for 2500 the text contains
    // 2500 while the caller gets 200.
    const std::string warning = "GetDelayEstimate(uid=42) too big audio playout buffer delay(" +
                                std::to_string(c.device_ms) + "), something wrong?";
    EXPECT_EQ(c.warned, trace_.Has(warning)) << c.device_ms;
  }
  // A failing read counts as no delay.
  adm_.Script("PlayoutDelay", -1);
  int playout = -5;
  // The jitter pointer may be null when the caller wants only the playout delay. The call still
  // succeeds when the device read fails.
  ASSERT_EQ(0, sync_->GetDelayEstimate(42, nullptr, &playout));
  EXPECT_EQ(0, playout);
}

TEST_F(VoiceEngineViewsTest, VideoSyncForwardsAndRefusals) {
  Init();
  adm_.playout_buffer_ms = 40;
  int buffer = 0;
  ASSERT_EQ(0, sync_->GetPlayoutBufferSize(buffer));
  EXPECT_EQ(40, buffer);
  adm_.Script("PlayoutBuffer", -1);
  trace_.Clear();
  EXPECT_EQ(-1, sync_->GetPlayoutBufferSize(buffer));
  EXPECT_TRUE(ErrorTraced("GetPlayoutBufferSize() failed to read buffer size", 10028));
  uint32_t hi = 0, lo = 0, ts = 0;
  uint64_t ms = 0;
  unsigned playout_ts = 0;
  // No player exists for user 5, so the per-user queries and settings fail. User 0 addresses all
  // players at once and succeeds even when there are none.
  EXPECT_EQ(-1, sync_->GetNTP(5, hi, lo));
  EXPECT_EQ(-1, sync_->GetLastReceivedTimestamp(5, ts));
  EXPECT_EQ(-1, sync_->GetLastReceivedTimeMs(5, ms));
  EXPECT_EQ(-1, sync_->GetPlayoutTimestamp(5, playout_ts));
  EXPECT_EQ(-1, sync_->SetInitialPlayoutDelay(5, 100));
  EXPECT_EQ(-1, sync_->SetMinimumPlayoutDelay(5, 100));  // no such player
  EXPECT_EQ(0, sync_->SetMinimumPlayoutDelay(0, 100));   // every player
  EXPECT_EQ(-1, sync_->GetLeastRequiredDelayMs(5));
  EXPECT_EQ(-1, sync_->SetInitTimestamp(5, 1));
  EXPECT_EQ(-1, sync_->SetInitSequenceNumber(5, 1));
}

}  // namespace
}  // namespace KovraRTC
