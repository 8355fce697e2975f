// Routing and near-end processing set-up of the audio engine wrapper and
// its single switches, against a recording processing view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_engine/audio_engine_wrapper_fixture.h"

namespace {

using kovra::media::AUDIO_OUTPUT_ROUTING;
namespace profile = kovra::profile;

void AudioRoutingMerge(const std::string& members) { profile::MergeProfile(("{\"audioEngine\":{" + members + "}}").c_str()); }

AUDIO_OUTPUT_ROUTING Route(int routing) { return static_cast<AUDIO_OUTPUT_ROUTING>(routing); }

TEST_F(WrapperTest, RoutingSetUpAppliesTheWholeChainInOrder) {
  ASSERT_EQ(0, wrapper->init());
  AudioRoutingMerge("\"magicId\":20,\"hwAPM\":true");
  source.log.Clear();
  ASSERT_EQ(0, wrapper->setAudioOutputRouting(Route(3)));
  const std::vector<std::string> expected = {
      "SetAudioRouting(3)",
      "SetAPMMagicIDRouting(20, 3)",
      "SetEcStatus(true, 3)",
      "SetEcMetricsStatus(true)",
      "SetDelayOffsetMs(216)",
      "EnableAutoDelayOffset(true)",
      "SetAECSpecialConfig(20, 1, 216)",
      "SetNearendNsStatus(true, 5, 20)",
      "SetNearendAgcStatus(true, 1)",
      "SetNearendAgcConfig(3, 3, true)",
      "SetDualChannelProcessing(false)",
      "SetNearendBssStatus(false)",
      "EnableNearEndExceptionDetection(false)",
  };
  EXPECT_EQ(expected, source.log.calls);
  EXPECT_EQ(3, wrapper->audioOutputRouting());
  EXPECT_EQ(216, wrapper->echoDelayOffsetMs());
  EXPECT_EQ(kovra::media::AudioEngineWrapper::kAecFull, wrapper->aecType());
  EXPECT_FALSE(wrapper->exceptionDetectionOn());
  const kovra::media::ChatEngineEventData events = kovra::media::GetEngineEventData();
  EXPECT_EQ(3, events.fields[kovra::media::kEventOutputRouting]);
  EXPECT_EQ(20, events.fields[kovra::media::kEventMagicId]);
}

TEST_F(WrapperTest, EchoDelayOffsetTable) {
  struct Case {
    int magic_id;
    bool opensl;
    int offset;
  };
  const Case cases[] = {
      {1, false, 80},    {1, true, 124},    {2, false, 188},  {2, true, 128},    {4, false, 192},
      {4, true, 192},    {22, false, 180},  {31, false, 180}, {127, false, 180}, {25, false, 80},
      {30, false, 64},   {65, false, 240},  {906, false, 240}, {916, true, 240}, {900, false, 366},
      {990, false, 182}, {3001, false, 140}, {3002, false, 84}, {3003, false, 48}, {4000, false, 0},
      {4003, true, 0},   {0, false, 0},     {-7, false, 0},
  };
  ASSERT_EQ(0, wrapper->init());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic_id);
    AudioRoutingMerge(std::string("\"useOpensl\":") + (c.opensl ? "true" : "false"));
    for (int routing = 0; routing <= 4; ++routing) {
      EXPECT_EQ(0, wrapper->setProfiledAecDelayOffset(c.magic_id, routing));
      EXPECT_EQ(c.offset, wrapper->echoDelayOffsetMs());
    }
  }
}

TEST_F(WrapperTest, OneModelAlwaysProcessesAsRouteOne) {
  ASSERT_EQ(0, wrapper->init());
  AudioRoutingMerge("\"magicId\":990");
  for (int routing = 0; routing <= 4; ++routing) {
    source.log.Clear();
    ASSERT_EQ(0, wrapper->setAudioOutputRouting(Route(routing)));
    EXPECT_TRUE(source.log.Has("SetAudioRouting(" + std::to_string(routing) + ")"));
    EXPECT_TRUE(source.log.Has("SetAPMMagicIDRouting(990, 1)"));
    EXPECT_TRUE(source.log.Has("SetDelayOffsetMs(182)"));
  }
}

TEST_F(WrapperTest, SourceSeparation) {
  struct Case {
    bool bss_on;
    int routing;
    bool video;
    bool expected;
  };
  const Case cases[] = {
      {true, 2, true, false}, {true, 3, true, true}, {true, 4, true, true},
      {true, 3, false, false}, {false, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.routing) + (c.bss_on ? " bss" : "") + (c.video ? " video" : ""));
    Rebuild();
    if (c.video) wrapper->setCarriesVideo(true);
    ASSERT_EQ(0, wrapper->init());
    AudioRoutingMerge(std::string("\"bssOn\":") + (c.bss_on ? "true" : "false"));
    source.log.Clear();
    ASSERT_EQ(0, wrapper->setAudioOutputRouting(Route(c.routing)));
    const std::string flag = c.expected ? "true" : "false";
    EXPECT_EQ(c.expected, wrapper->sourceSeparationOn());
    EXPECT_TRUE(source.log.Has("SetDualChannelProcessing(" + flag + ")"));
    EXPECT_TRUE(source.log.Has("SetNearendBssStatus(" + flag + ")"));
    EXPECT_EQ(c.expected, source.log.Has("SetBssTargetAngle(90)"));
    EXPECT_EQ(c.expected, source.log.Has("SetBssMicrophoneSpacing(13)"));
    EXPECT_EQ(c.expected, source.log.Has("SetBssDoaTrackingStatus(false)"));
  }
  // The profile may name the geometry.
  Rebuild();
  wrapper->setCarriesVideo(true);
  ASSERT_EQ(0, wrapper->init());
  AudioRoutingMerge("\"bssOn\":true,\"targetAngle\":45.5,\"micSpacing\":8.25");
  source.log.Clear();
  ASSERT_EQ(0, wrapper->setAudioOutputRouting(Route(3)));
  EXPECT_TRUE(source.log.Has("SetBssTargetAngle(45.5)"));
  EXPECT_TRUE(source.log.Has("SetBssMicrophoneSpacing(8.25)"));
}

TEST_F(WrapperTest, VoiceDetectionIsSwitchedOffForSomeModes) {
  struct Case {
    const char* profile;
    bool switched_off;
  };
  const Case cases[] = {
      {"\"appMode\":0", false}, {"\"appMode\":1", true},  {"\"appMode\":2", false}, {"\"appMode\":4", true},
      {"\"appMode\":5", false}, {"\"appMode\":6", true},  {"\"appMode\":0,\"cpuPower\":2", true},
  };
  ASSERT_EQ(0, wrapper->init());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    profile::SetProfile(("{\"audioEngine\":{" + std::string(c.profile) + "}}").c_str());
    source.log.Clear();
    ASSERT_EQ(0, wrapper->setAudioOutputRouting(Route(1)));
    EXPECT_EQ(c.switched_off, source.log.Has("EnableVoiceDetection(false)"));
  }
}

TEST_F(WrapperTest, ProfileSwitchesAndTheirOverride) {
  struct Case {
    const char* profile;
    bool aec;
    bool agc;
    bool ns;
  };
  const Case cases[] = {
      // Without an override the set-up turns gain and noise on again; the
      // echo flag keeps what the profile says.
      {"\"aecOn\":false,\"agcOn\":false,\"nsOn\":false", false, true, true},
      {"", true, true, true},
      {"\"overrideAPM\":true,\"aecOn\":false,\"agcOn\":false,\"nsOn\":false", false, false, false},
      {"\"overrideAPM\":true,\"nsOn\":false", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    AudioRoutingMerge(c.profile);
    source.log.Clear();
    ASSERT_EQ(0, wrapper->setAudioOutputRouting(Route(1)));
    EXPECT_EQ(c.aec, wrapper->echoCancellationOn());
    EXPECT_EQ(c.agc, wrapper->gainControlOn());
    EXPECT_EQ(c.ns, wrapper->noiseSuppressionOn());
    // The full echo canceller is configured whatever the echo flag says.
    EXPECT_TRUE(source.log.Has("SetEcStatus(true, 3)"));
    EXPECT_STREQ("C", kovra::media::AudioEngineWrapper::AecTypeName(wrapper->aecType()));
    EXPECT_TRUE(source.log.Has(std::string("SetNearendNsStatus(") + (c.ns ? "true" : "false") + ", 5, 0)"));
    EXPECT_TRUE(source.log.Has(std::string("SetNearendAgcStatus(") + (c.agc ? "true" : "false") + ", 1)"));
  }
}

TEST_F(WrapperTest, AecTypeNames) {
  const char* names[] = {"Unchanged", "Default", "Conference", "C", "S", "N"};
  for (int type = 0; type < 6; ++type) {
    EXPECT_STREQ(names[type], kovra::media::AudioEngineWrapper::AecTypeName(type));
  }
  EXPECT_STREQ("Unknown", kovra::media::AudioEngineWrapper::AecTypeName(6));
  EXPECT_STREQ("Unknown", kovra::media::AudioEngineWrapper::AecTypeName(-1));
}

TEST_F(WrapperTest, ExplicitProcessingSwitches) {
  ASSERT_EQ(0, wrapper->init());
  AudioRoutingMerge("\"aecDelayOffset\":30,\"magicId\":4,\"hwAPM\":false");
  struct Case {
    int module;
    bool on;
    std::vector<std::string> calls;
    bool aec;
    bool agc;
    bool ns;
  };
  const Case cases[] = {
      {1, false, {"SetEcStatus(false, 0)"}, false, true, true},
      {1, true,
       {"SetEcStatus(true, 3)", "SetEcMetricsStatus(true)", "SetDelayOffsetMs(30)", "EnableAutoDelayOffset(true)",
        "SetAECSpecialConfig(4, 0, 30)"},
       true, true, true},
      {2, false, {"SetNearendAgcStatus(false, 3)"}, true, false, true},
      {2, true, {"SetNearendAgcConfig(3, 9, true)", "SetNearendAgcStatus(true, 3)"}, true, true, true},
      {3, false, {"SetNearendNsStatus(false, 5, 4)"}, true, true, false},
      {3, true, {"SetNearendNsStatus(true, 5, 4)"}, true, true, true},
      {4, true, {}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.module) + (c.on ? " on" : " off"));
    source.log.Clear();
    EXPECT_EQ(0, wrapper->enableAPMmodules(c.module, c.on));
    EXPECT_EQ(c.calls, source.log.calls);
    EXPECT_EQ(c.aec, wrapper->echoCancellationOn());
    EXPECT_EQ(c.agc, wrapper->gainControlOn());
    EXPECT_EQ(c.ns, wrapper->noiseSuppressionOn());
  }
  // Echo on takes the table's offset for the model as stored offset.
  EXPECT_EQ(192, wrapper->echoDelayOffsetMs());
  // Off until the next routing set-up.
  wrapper->enableAPMmodules(1, false);
  EXPECT_EQ(kovra::media::AudioEngineWrapper::kAecOff, wrapper->aecType());
  wrapper->setAudioOutputRouting(Route(1));
  EXPECT_EQ(kovra::media::AudioEngineWrapper::kAecFull, wrapper->aecType());
}

TEST_F(WrapperTest, GainAndNoiseSwitchesOnlyInACall) {
  ASSERT_EQ(0, wrapper->init());
  source.log.Clear();
  EXPECT_EQ(-1, wrapper->setNsStatus(false));
  EXPECT_FALSE(wrapper->noiseSuppressionOn());
  EXPECT_EQ(-1, wrapper->setAgcStatus(false));
  EXPECT_EQ(-1, wrapper->setBssStatus(true));
  EXPECT_TRUE(source.log.calls.empty());
  // The next call start's routing set-up switches noise suppression on.
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_TRUE(wrapper->noiseSuppressionOn());
  EXPECT_TRUE(source.log.Has("SetNearendNsStatus(true, 5, 0)"));

  source.log.Clear();
  EXPECT_EQ(0, wrapper->setNsStatus(false));
  EXPECT_EQ(0, wrapper->setAgcStatus(false));
  EXPECT_EQ(0, wrapper->setBssStatus(true));
  const std::vector<std::string> expected = {"SetNearendNsStatus(false, 0, 0)", "SetNearendAgcStatus(false, 1)",
                                             "SetNearendBssStatus(false)"};
  EXPECT_EQ(expected, source.log.calls);
  EXPECT_FALSE(wrapper->sourceSeparationOn());
}

TEST_F(WrapperTest, NoiseStaysOffAcrossCallsOnlyWithTheOverride) {
  ASSERT_EQ(0, wrapper->init());
  AudioRoutingMerge("\"overrideAPM\":true,\"nsOn\":false");
  EXPECT_EQ(-1, wrapper->setNsStatus(false));
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_FALSE(wrapper->noiseSuppressionOn());
  EXPECT_TRUE(source.log.Has("SetNearendNsStatus(false, 5, 0)"));
}

TEST_F(WrapperTest, MicrophoneSensitivity) {
  ASSERT_EQ(0, wrapper->init());
  source.audio_processing.agc_config = {3, 9, true};
  source.log.Clear();
  EXPECT_EQ(-1, wrapper->setMicSensitivity(11));
  EXPECT_EQ(-1, wrapper->setMicSensitivity(-1));
  EXPECT_TRUE(source.log.calls.empty());
  struct Case {
    int level;
    int gain;
  };
  const Case cases[] = {{10, 20}, {0, 0}, {4, 8}};
  for (const Case& c : cases) {
    source.log.Clear();
    EXPECT_EQ(0, wrapper->setMicSensitivity(c.level));
    EXPECT_EQ(c.gain, source.audio_processing.agc_config.digitalCompressionGaindB);
    EXPECT_EQ(3, source.audio_processing.agc_config.targetLeveldBOv);
    EXPECT_TRUE(source.audio_processing.agc_config.limiterEnable);
    EXPECT_EQ((std::vector<std::string>{"GetNearendAgcConfig()", "SetNearendAgcConfig(3, " +
                                                                      std::to_string(c.gain) + ", true)"}),
              source.log.calls);
  }
}

TEST_F(WrapperTest, MuteStatus) {
  ASSERT_EQ(0, wrapper->init());
  source.log.Clear();
  EXPECT_EQ(0, wrapper->setMuteStatus(true));
  EXPECT_TRUE(wrapper->isMuted());
  EXPECT_EQ((std::vector<std::string>{"EnableNearEndExceptionDetection(false)", "setMuteStatus(true)"}),
            source.log.calls);
  // Unmuting restores the exception flag (on until a routing set-up).
  source.log.Clear();
  EXPECT_EQ(0, wrapper->setMuteStatus(false));
  EXPECT_EQ((std::vector<std::string>{"EnableNearEndExceptionDetection(true)", "setMuteStatus(false)"}),
            source.log.calls);
  wrapper->setAudioOutputRouting(Route(1));
  source.log.Clear();
  EXPECT_EQ(0, wrapper->setMuteStatus(false));
  EXPECT_TRUE(source.log.Has("EnableNearEndExceptionDetection(false)"));
  // A call start unmutes.
  wrapper->setMuteStatus(true);
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_FALSE(wrapper->isMuted());
}

}  // namespace
