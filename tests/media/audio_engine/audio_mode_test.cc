// Audio mode derivation, send codec choice, packing and DTX rules of the
// audio engine wrapper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/data/device_profile.h"
#include "tests/media/audio_engine/audio_engine_wrapper_fixture.h"

namespace {

using kovra::media::DTX_MODE;
namespace profile = kovra::profile;

void Merge(const std::string& members) { profile::MergeProfile(("{\"audioEngine\":{" + members + "}}").c_str()); }

bool HasMember(const char* name) {
  bool found = false;
  profile::ReadProfile([&](const KovraRTC::JsonWrapper& document) {
    found = document.getObject("audioEngine").hasNode(name);
  });
  return found;
}

TEST_F(WrapperTest, AppModeDerivation) {
  struct Case {
    const char* profile;
    int app_mode;
    std::vector<int> events;
    int client_role;
    // Members the derivation must leave as given ("" = not checked).
    const char* aec_on;
    const char* headset_quality;
  };
  const Case cases[] = {
      {"\"applicationMode\":0", 0, {23}, 0, "", ""},
      {"\"applicationMode\":0,\"extendedMode\":true", 1, {23}, 0, "", ""},
      {"\"applicationMode\":1", 4, {21}, 2, "true", "false"},
      {"\"applicationMode\":1,\"extendedMode\":true", 5, {21}, 2, "true", "false"},
      {"\"applicationMode\":1,\"soloMode\":true", 4, {20}, 2, "false", ""},
      {"\"applicationMode\":1,\"audienceMode\":true", 6, {22}, 2, "false", ""},
      {"\"applicationMode\":1,\"gameStreamingMode\":true", 4, {21}, 2, "false", ""},
      {"\"applicationMode\":1,\"soloMode\":true,\"overrideAPM\":true,\"aecOn\":true,\"nsOn\":true,\"agcOn\":true", 4, {20}, 2, "true", ""},
      {"\"applicationMode\":2", 2, {}, 0, "", ""},
      {"\"applicationMode\":2,\"extendedMode\":true", 3, {}, 0, "", ""},
      // Embedded solutions and unknown modes keep the mode they had.
      {"\"applicationMode\":3,\"appMode\":5", 5, {}, 0, "", ""},
      {"\"applicationMode\":7,\"appMode\":2", 2, {}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Rebuild();
    Merge(c.profile);
    observer_.events.clear();
    ASSERT_EQ(0, wrapper->init());
    EXPECT_EQ(c.app_mode, profile::GetAudioEngineIntValue("appMode", -1));
    EXPECT_EQ(c.events, observer_.events);
    EXPECT_EQ(c.client_role, wrapper->clientRole());
    if (c.aec_on[0] != '\0') {
      const bool expected = std::string(c.aec_on) == "true";
      EXPECT_EQ(expected, profile::GetAudioEngineBooleanValue("aecOn", !expected));
      EXPECT_EQ(expected, profile::GetAudioEngineBooleanValue("nsOn", !expected));
      EXPECT_EQ(expected, profile::GetAudioEngineBooleanValue("agcOn", !expected));
    }
    if (c.headset_quality[0] != '\0') {
      const bool expected = std::string(c.headset_quality) == "true";
      EXPECT_EQ(expected, profile::GetAudioEngineBooleanValue("headsetQualityMode", !expected));
    }
  }
}

TEST_F(WrapperTest, LiveModeSideEffects) {
  Merge("\"applicationMode\":1,\"audienceMode\":true");
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(0, profile::GetAudioEngineIntValue("audioMode", -1));
  EXPECT_TRUE(profile::GetAudioEngineBooleanValue("streamMusic", false));
  EXPECT_FALSE(profile::GetAudioEngineBooleanValue("howlingControlOn", true));

  // A headset route asks for the headset quality mode.
  Rebuild();
  Merge("\"applicationMode\":1");
  ASSERT_EQ(0, wrapper->init());
  wrapper->OnSourceChange(2);
  wrapper->setAppModeForEngine();
  EXPECT_TRUE(profile::GetAudioEngineBooleanValue("headsetQualityMode", false));

  // Communication kept in live mode: no headset or processing merges.
  Rebuild();
  Merge("\"applicationMode\":1,\"useLivemodeforComm\":true");
  ASSERT_EQ(0, wrapper->init());
  EXPECT_FALSE(HasMember("headsetQualityMode"));
  EXPECT_FALSE(HasMember("aecOn"));
  EXPECT_TRUE(HasMember("howlingControlOn"));

  Rebuild();
  Merge("\"applicationMode\":2");
  ASSERT_EQ(0, wrapper->init());
  EXPECT_FALSE(profile::GetAudioEngineBooleanValue("AESforSpeaker", true));
  EXPECT_FALSE(profile::GetAudioEngineBooleanValue("howlingControlOn", true));
}

TEST_F(WrapperTest, CodecFollowsTheAudioMode) {
  struct Case {
    const char* profile;
    const char* codec;
  };
  const Case cases[] = {
      {"\"appMode\":0", "QERD"},
      {"\"appMode\":1", "HWAAC"},
      {"\"appMode\":2", "SILKWB"},
      {"\"appMode\":3", "RUVA"},
      {"\"appMode\":4,\"stereoAudioCodec\":true,\"audioCodecBitrate\":64000", "AACLC_2ch"},
      {"\"appMode\":4,\"stereoAudioCodec\":true,\"audioCodecBitrate\":63999", "HEAAC_2ch"},
      {"\"appMode\":4,\"stereoAudioCodec\":true", "HEAAC_2ch"},
      {"\"appMode\":4,\"audioCodecBitrate\":47999", "HEAAC"},
      {"\"appMode\":4,\"audioCodecBitrate\":48000", "HWAAC"},
      {"\"appMode\":4,\"audioCodecBitrate\":48000,\"fullbandAudioCodec\":true", "AACLC"},
      {"\"appMode\":4", "HWAAC"},
      {"\"appMode\":5", "QERD"},
      {"\"appMode\":9", "QERD"},
      {"\"appMode\":9,\"tovu_app\":true", "QERD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    Merge(c.profile);
    source.codec.send_codec.clear();
    EXPECT_EQ(0, wrapper->setCodec(-1));
    EXPECT_EQ(c.codec, source.codec.send_codec);
    EXPECT_EQ(wrapper->findCodecByName(c.codec), wrapper->sendCodecIndex());
  }
}

TEST_F(WrapperTest, CodecOnASlowNetworkForTheCustomer) {
  ASSERT_EQ(0, wrapper->init());
  Merge("\"appMode\":9,\"tovu_app\":true");
  KovraRTC::gLocalNetworkType = 3;
  EXPECT_EQ(0, wrapper->setCodec(-1));
  EXPECT_EQ("RUVA", source.codec.send_codec);
  EXPECT_EQ(3, wrapper->lastLocalNetworkType());
}

TEST_F(WrapperTest, CodecBypasses) {
  ASSERT_EQ(0, wrapper->init());
  const int ruva = wrapper->findCodecByName("RUVA");
  const int qerd = wrapper->findCodecByName("QERD");

  // Audience mode takes no codec.
  Merge("\"appMode\":6");
  source.log.Clear();
  EXPECT_EQ(0, wrapper->setCodec(ruva));
  EXPECT_TRUE(source.log.Named("SetSendCodec").empty());
  EXPECT_EQ(qerd, wrapper->sendCodecIndex());

  // RUVA is refused in music and live modes.
  Merge("\"appMode\":1");
  EXPECT_EQ(0, wrapper->setCodec(ruva));
  EXPECT_EQ(qerd, wrapper->sendCodecIndex());
  Merge("\"appMode\":4,\"applicationMode\":1");
  EXPECT_EQ(0, wrapper->setCodec(ruva));
  EXPECT_EQ(qerd, wrapper->sendCodecIndex());
  EXPECT_FALSE(profile::GetAudioEngineBooleanValue("overrideCodec", false));

  // In communication RUVA is taken and marked as chosen.
  Merge("\"appMode\":0,\"applicationMode\":0");
  EXPECT_EQ(0, wrapper->setCodec(ruva));
  EXPECT_EQ("RUVA", source.codec.send_codec);
  EXPECT_TRUE(profile::GetAudioEngineBooleanValue("overrideCodec", false));
  source.log.Clear();
  EXPECT_EQ(0, wrapper->setCodec(-1));
  EXPECT_TRUE(source.log.Named("SetSendCodec").empty());
}

TEST_F(WrapperTest, AnExplicitOpusChoiceHoldsUntilCleared) {
  const char* names[] = {"OPUS", "OPUSSWB", "OPUSFB"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    EXPECT_EQ(0, wrapper->setCodecByName(name));
    EXPECT_EQ(name, source.codec.send_codec);
    EXPECT_TRUE(profile::GetAudioEngineBooleanValue("overrideCodec", false));
    EXPECT_EQ(0, wrapper->setCodec(-1));
    EXPECT_EQ(name, source.codec.send_codec);
    // Cleared as an empty codec name key clears it: automatic choice again.
    Merge("\"specifyCodec\":false,\"overrideCodec\":false");
    EXPECT_EQ(0, wrapper->setCodecByName("QERD"));
    EXPECT_EQ("QERD", source.codec.send_codec);
  }
}

TEST_F(WrapperTest, ASpecifiedCodecKeepsItsIndex) {
  ASSERT_EQ(0, wrapper->init());
  Merge("\"specifyCodec\":true");
  EXPECT_EQ(0, wrapper->setCodecByName("SILKWB"));
  EXPECT_EQ("SILKWB", source.codec.send_codec);
  EXPECT_TRUE(profile::GetAudioEngineBooleanValue("overrideCodec", false));
}

TEST_F(WrapperTest, CodecNamesAndFailures) {
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(-1, wrapper->findCodecByName(nullptr));
  EXPECT_EQ(-1, wrapper->findCodecByName(""));
  EXPECT_EQ(-1, wrapper->findCodecByName("opus"));  // exact, case-sensitive
  EXPECT_EQ(1, wrapper->findCodecByName("OPUS"));
  EXPECT_EQ(-1, wrapper->setCodecByName("NOPE"));
  EXPECT_EQ(-1, wrapper->setCodecByName(""));

  // A name the table wants but the list lacks: the requested index stays.
  source.codec.codecs.erase(source.codec.codecs.begin() + 6);  // SILKWB
  Merge("\"appMode\":2");
  EXPECT_EQ(0, wrapper->setCodec(0));
  EXPECT_EQ("PCMU", source.codec.send_codec);

  // An index the list rejects is stored and its failure returned.
  Merge("\"appMode\":0");
  source.codec.codecs.erase(source.codec.codecs.begin() + 5);  // QERD
  source.log.Clear();
  EXPECT_EQ(-1, wrapper->setCodec(40));
  EXPECT_EQ(40, wrapper->sendCodecIndex());
  EXPECT_TRUE(source.log.Named("SetSendCodec").empty());
  // The next call start sets no send codec from it.
  source.log.Clear();
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_TRUE(source.log.Named("SetSendCodec").empty());
  EXPECT_TRUE(source.log.Has("StartSend()"));
}

TEST_F(WrapperTest, WithoutTheDefaultCodecNothingElseIsChosen) {
  source.codec.codecs.erase(source.codec.codecs.begin() + 5);  // QERD
  ASSERT_EQ(0, wrapper->init());
  EXPECT_TRUE(source.log.Named("SetSendCodec").empty());
  EXPECT_EQ(0, wrapper->sendCodecIndex());
}

TEST_F(WrapperTest, PackingRules) {
  struct Case {
    const char* profile;
    int frames;
    int interleave;
    int result;
    int stored_frames;
    int stored_interleave;
  };
  const Case cases[] = {
      {"\"appMode\":0", 4, 4, -1, 4, 1},
      {"\"appMode\":0", 3, 5, -1, 4, 1},
      {"\"appMode\":0", 4, 3, 0, 4, 3},
      {"\"appMode\":0", 20, 3, 0, 4, 3},
      {"\"appMode\":0", 20, 0, 0, 4, 0},
      {"\"appMode\":0", 0, 1, 0, 4, 1},
      {"\"appMode\":0", 1, -1, -1, 4, 1},
      {"\"appMode\":0", 6, -1, 0, 6, 1},
      {"\"appMode\":0", -1, 9, 0, 4, 1},
      {"\"appMode\":0", 15, 7, 0, 15, 7},
      {"\"appMode\":0", 16, 8, 0, 4, 1},
      {"\"appMode\":3", 6, 2, 0, 3, 0},
      {"\"appMode\":1", 6, 2, 0, 1, 0},
      {"\"appMode\":4", 6, 2, 0, 1, 0},
      {"\"appMode\":5", 6, 2, 0, 1, 0},
      {"\"appMode\":6", 6, 2, 0, 1, 0},
      {"\"appMode\":2,\"applicationMode\":1", 6, 2, 0, 1, 0},
      {"\"appMode\":2", 6, 2, 0, 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.frames) + "/" + std::to_string(c.interleave));
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    ASSERT_EQ(0, wrapper->setMultiFrameInterleave(4, 1));
    Merge(c.profile);
    source.log.Clear();
    EXPECT_EQ(c.result, wrapper->setMultiFrameInterleave(c.frames, c.interleave));
    EXPECT_EQ(c.stored_frames, wrapper->framesPerPacket());
    EXPECT_EQ(c.stored_interleave, wrapper->frameInterleave());
    if (c.result == 0) {
      EXPECT_EQ(std::vector<std::string>{"SetMultiFrameInterleave(" + std::to_string(c.stored_frames) + ", " +
                                         std::to_string(c.stored_interleave) + ")"},
                source.log.calls);
    } else {
      EXPECT_TRUE(source.log.calls.empty());
    }
  }
}

TEST_F(WrapperTest, PackingForTheCustomer) {
  ASSERT_EQ(0, wrapper->init());
  Merge("\"tovu_app\":true");
  KovraRTC::gLocalNetworkType = 3;
  EXPECT_EQ(0, wrapper->setMultiFrameInterleave(2, 1));
  EXPECT_EQ(8, wrapper->framesPerPacket());
  EXPECT_EQ(3, wrapper->lastLocalNetworkType());
}

TEST_F(WrapperTest, DtxRules) {
  struct Case {
    int app_mode;
    int requested;
    int result;
    int stored;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0, 0, 0, 0, {"SetVADStatus(false, 2, true)", "SetDtxMode(0)", "SetDtxMode(0)"}},
      {0, 1, 0, 1, {"SetVADStatus(true, 2, false)", "SetDtxMode(1)", "SetDtxMode(1)"}},
      {0, 2, 0, 2, {"SetVADStatus(true, 2, false)", "SetDtxMode(2)", "SetDtxMode(2)"}},
      {3, 1, 0, 2, {"SetVADStatus(true, 2, false)", "SetDtxMode(2)", "SetDtxMode(2)"}},
      {1, 2, 0, 0, {"SetVADStatus(false, 2, true)", "SetDtxMode(0)", "SetDtxMode(0)"}},
      {4, 1, 0, 0, {"SetVADStatus(false, 2, true)", "SetDtxMode(0)", "SetDtxMode(0)"}},
      {6, 2, 0, 0, {"SetVADStatus(false, 2, true)", "SetDtxMode(0)", "SetDtxMode(0)"}},
      {2, 3, -1, 5, {}},
      {0, -1, -1, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.app_mode) + "/" + std::to_string(c.requested));
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    Merge("\"appMode\":" + std::to_string(c.app_mode));
    source.log.Clear();
    EXPECT_EQ(c.result, wrapper->setDTXStatus(static_cast<DTX_MODE>(c.requested)));
    EXPECT_EQ(c.calls, source.log.calls);
    EXPECT_EQ(c.stored == 5 ? 0 : c.stored, wrapper->dtxMode());
  }
}

TEST_F(WrapperTest, DtxFailuresSumAndKeepTheMode) {
  EXPECT_EQ(-1, wrapper->setDTXStatus(static_cast<DTX_MODE>(1)));
  ASSERT_EQ(0, wrapper->init());
  source.log.results["SetDtxMode"] = -2;
  EXPECT_EQ(-4, wrapper->setDTXStatus(static_cast<DTX_MODE>(1)));
  EXPECT_EQ(0, wrapper->dtxMode());
}

TEST_F(WrapperTest, GameSoundQuery) {
  struct Case {
    int magic_id;
    bool required;
    int audio_mode;
    bool stream_music;
    int recording_device;  // -9: not written
  };
  const Case cases[] = {
      {4000, false, 3, false, -9}, {9, true, 3, false, -9},   {23, true, 3, false, -9}, {1, true, 0, true, -9},
      {92, true, 0, true, 1},      {98, true, 0, true, 1},    {308, true, 0, true, -9}, {307, false, 3, false, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic_id);
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    profile::SetProfile(("{\"audioEngine\":{\"applicationMode\":2,\"magicId\":" + std::to_string(c.magic_id) + "}}")
                            .c_str());
    bool required = !c.required;
    EXPECT_EQ(0, wrapper->queryGameSoundStatus(required));
    EXPECT_EQ(c.required, required);
    EXPECT_EQ(c.audio_mode, profile::GetAudioEngineIntValue("audioMode", -1));
    EXPECT_EQ(c.stream_music, profile::GetAudioEngineBooleanValue("streamMusic", !c.stream_music));
    EXPECT_EQ(c.recording_device, profile::GetAudioEngineIntValue("recordingDevice", -9));
  }
  Rebuild();
  ASSERT_EQ(0, wrapper->init());
  Merge("\"applicationMode\":0,\"magicId\":92");
  bool required = true;
  EXPECT_EQ(-1, wrapper->queryGameSoundStatus(required));
  EXPECT_TRUE(required);
  EXPECT_FALSE(HasMember("audioMode"));
}

}  // namespace
