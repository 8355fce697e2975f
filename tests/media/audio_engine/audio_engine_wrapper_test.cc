// The audio engine wrapper against recording voice engine views: the call
// life cycle in order, packet numbering, relays, device selection and tests.
#include "media/audio_engine/audio_engine_wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/audio_engine/i_audio_transport.h"
#include "media/chat_engine_api/i_chat_engine.h"
#include "media/audio_engine/i_jitter_statistics.h"
#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/video_common/video_engine_globals.h"
#include "tests/media/audio_engine/audio_engine_wrapper_fixture.h"

namespace {

using kovra::media::AudioEngineWrapper;
using kovra::media::DTX_MODE;
using KovraRTC::CallLog;

TEST_F(WrapperTest, InitTakesTheViewsRegistersAndSelectsTheDefaultCodec) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"agcGain\":12,\"aecDelayOffset\":40}}");
  ASSERT_EQ(0, wrapper->init());
  EXPECT_TRUE(wrapper->isInited());
  const CallLog& log = source.log;
  const int statistics = log.IndexOf("registerJitterStatisticsCallBack()");
  const int observer = log.IndexOf("RegisterAudioEngineObserver()");
  const int init = log.IndexOf("Init(false)");
  ASSERT_GE(statistics, 0);
  EXPECT_LT(log.IndexOf("SetSendCodec(\"QERD\")"), statistics);
  EXPECT_LT(statistics, observer);
  EXPECT_LT(observer, init);
  EXPECT_EQ("QERD", source.codec.send_codec);
  EXPECT_EQ(AudioEngineWrapper::kAecFull, wrapper->aecType());
  EXPECT_TRUE(wrapper->gainControlOn());
  EXPECT_TRUE(wrapper->noiseSuppressionOn());
  EXPECT_EQ(12, wrapper->gainControlGain());
  EXPECT_EQ(40, wrapper->echoDelayOffsetMs());
  EXPECT_EQ(-1, wrapper->fallbackSwitchTimeMs());
  // Communication mode is announced as event 23.
  EXPECT_EQ(std::vector<int>{23}, observer_.events);
  EXPECT_EQ(0, kovra::profile::GetAudioEngineIntValue("appMode", -1));

  // A second init keeps the engine it has.
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(1, source.log.Count("CreateEngine()"));
  EXPECT_EQ(1, source.live_engines);
}

TEST_F(WrapperTest, InitWithDefaultsTakesGainNine) {
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(9, wrapper->gainControlGain());
  EXPECT_EQ(0, wrapper->echoDelayOffsetMs());
  EXPECT_EQ(0, wrapper->clientRole());
}

TEST_F(WrapperTest, InitInLiveModeTakesClientRoleTwo) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"applicationMode\":1}}");
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(2, wrapper->clientRole());
}

TEST_F(WrapperTest, InitFailuresLeaveNoEngine) {
  const char* missing[] = {"base", "codec", "audio_processing", "volume_control", "hardware", "network", "video_sync"};
  for (const char* view : missing) {
    SCOPED_TRACE(view);
    Rebuild();
    source.missing = view;
    EXPECT_EQ(-1, wrapper->init());
    EXPECT_FALSE(wrapper->isInited());
    EXPECT_EQ(0, source.live_engines);
    EXPECT_TRUE(source.log.Has("DeleteEngine()"));
    // Every view obtained is released again.
    if (std::string(view) != "base") {
      EXPECT_TRUE(source.log.Has("Base.Release()"));
    }
    if (std::string(view) != "video_sync") {
      EXPECT_TRUE(source.log.Has("VideoSync.Release()"));
    }
    EXPECT_FALSE(source.log.Has("Init(false)"));
    EXPECT_EQ(-1, wrapper->startCall());
  }
  Rebuild();
  source.fail_create = true;
  EXPECT_EQ(-1, wrapper->init());
  EXPECT_EQ(0, source.live_engines);

  Rebuild();
  source.log.results["Init"] = -1;
  EXPECT_EQ(-1, wrapper->init());
  EXPECT_FALSE(wrapper->isInited());
}

TEST_F(WrapperTest, TerminateStopsRecordingsAndReleasesViewsInOrder) {
  ASSERT_EQ(0, wrapper->init());
  source.log.Clear();
  ASSERT_EQ(0, wrapper->terminate());
  const std::vector<std::string> expected = {
      "StopCallRecording()",     "StopNearEndRecording()", "StopFarEndRecording()",  "Terminate()",
      "VideoSync.Release()",     "Network.Release()",      "Hardware.Release()",     "VolumeControl.Release()",
      "AudioProcessing.Release()", "Codec.Release()",      "Base.Release()",         "DeleteEngine()"};
  EXPECT_EQ(expected, source.log.calls);
  EXPECT_EQ(0, source.live_engines);
  EXPECT_FALSE(wrapper->isInited());
  // Nothing left to terminate; init may run again.
  source.log.Clear();
  EXPECT_EQ(0, wrapper->terminate());
  EXPECT_TRUE(source.log.calls.empty());
  EXPECT_EQ(0, wrapper->init());
}

TEST_F(WrapperTest, StartCallRunsItsStepsInOrder) {
  ASSERT_EQ(0, wrapper->init());
  source.log.Clear();
  source.base.loudspeaker_route = 3;
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_TRUE(wrapper->isCalling());
  const std::vector<std::string> steps = {"Init(false)",       "SetSendCodec(\"QERD\")", "SetREDStatus(false)",
                                          "RegisterChETransport()", "StartReceive()",    "StartPlayout()",
                                          "StartSend()",       "QueryLoudspeakerStatus()", "SetAudioRouting(3)",
                                          "GetCurrentPlayoutDeviceType()", "StartAudioFileRecord(null)"};
  int at = 0;
  for (const std::string& step : steps) {
    const int found = source.log.IndexOf(step, at);
    EXPECT_GE(found, at) << step;
    if (found >= 0) at = found;
  }
  EXPECT_EQ(3, wrapper->audioOutputRouting());
  EXPECT_EQ(-1, wrapper->startCall());
}

TEST_F(WrapperTest, StartCallWithAudioDisabledStartsNothing) {
  ASSERT_EQ(0, wrapper->init());
  kovra::profile::MergeProfile("{\"audioEngine\":{\"disableAudio\":true}}");
  source.log.Clear();
  EXPECT_EQ(0, wrapper->startCall());
  EXPECT_FALSE(wrapper->isCalling());
  EXPECT_EQ(std::vector<std::string>{"Init(false)"}, source.log.calls);
}

TEST_F(WrapperTest, StartCallStopsAtTheFirstFailingStep) {
  struct Case {
    const char* failing;
    std::vector<std::string> made;
    std::vector<std::string> not_made;
  };
  const Case cases[] = {
      {"Init", {}, {"SetSendCodec(\"QERD\")", "StartReceive()"}},
      {"StartReceive", {"RegisterChETransport()"}, {"StartPlayout()", "StartSend()"}},
      {"StartPlayout", {"StartReceive()"}, {"StartSend()", "StopReceive()"}},
      {"StartSend", {"StartReceive()", "StartPlayout()"}, {"StopPlayout()", "QueryLoudspeakerStatus()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    source.log.Clear();
    source.log.results[c.failing] = -1;
    EXPECT_EQ(-1, wrapper->startCall());
    EXPECT_FALSE(wrapper->isCalling());
    for (const std::string& call : c.made) EXPECT_TRUE(source.log.Has(call)) << call;
    for (const std::string& call : c.not_made) EXPECT_FALSE(source.log.Has(call)) << call;
  }
  Rebuild();
  EXPECT_EQ(-1, wrapper->startCall());
}

TEST_F(WrapperTest, StartCallInLiveModeSwitchesDtxOffAndSendsSingleFrames) {
  ASSERT_EQ(0, wrapper->init());
  kovra::profile::MergeProfile("{\"audioEngine\":{\"applicationMode\":1}}");
  source.log.Clear();
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_TRUE(source.log.Has("SetDtxMode(0)"));
  EXPECT_TRUE(source.log.Has("SetMultiFrameInterleave(1, 0)"));
  EXPECT_LT(source.log.IndexOf("SetMultiFrameInterleave(1, 0)"), source.log.IndexOf("RegisterChETransport()"));
}

TEST_F(WrapperTest, StartCallKeepsTheRouteWhenTheQueryFails) {
  ASSERT_EQ(0, wrapper->init());
  source.base.loudspeaker_route = -1;
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_EQ(1, wrapper->audioOutputRouting());
  EXPECT_TRUE(source.log.Has("SetAudioRouting(1)"));
}

TEST_F(WrapperTest, StartCallSelectsABluetoothSpeakerAgain) {
  ASSERT_EQ(0, wrapper->init());
  source.hardware.playout_device_type = "Bluetooth";
  source.hardware.playout_device = "bt-7";
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_TRUE(source.log.Has("SetPlayoutDevice(\"bt-7\")"));
  EXPECT_TRUE(source.log.Has("NotifyPlayoutDevice(\"bt-7\")"));
}

TEST_F(WrapperTest, StartCallAppliesTheStoredDeviceChoice) {
  struct Case {
    const char* profile;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"{\"audioEngine\":{\"recordingDevice\":2,\"playoutDevice\":1}}",
       {"SetRecordingDevice(2, 2, false)", "SetPlayoutDevice(1)"}},
      {"{\"audioEngine\":{\"recordingDevice\":\"usb-mic\",\"playoutDevice\":\"usb-spk\"}}",
       {"SetRecordingDevice(\"usb-mic\", 2, false)", "NotifyRecordingDevice(\"usb-mic\")",
        "SetPlayoutDevice(\"usb-spk\")", "NotifyPlayoutDevice(\"usb-spk\")"}},
      {"{\"audioEngine\":{\"recordingDevice\":-1,\"playoutDevice\":\"\"}}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    kovra::profile::MergeProfile(c.profile);
    source.log.Clear();
    ASSERT_EQ(0, wrapper->startCall());
    size_t selections = 0;
    for (const std::string& call : c.made) {
      EXPECT_TRUE(source.log.Has(call)) << call;
      selections += call.compare(0, 3, "Set") == 0 ? 1 : 0;
    }
    EXPECT_EQ(selections, source.log.Named("SetRecordingDevice").size() + source.log.Named("SetPlayoutDevice").size());
  }
}

TEST_F(WrapperTest, StopCallStopsInOrder) {
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(-1, wrapper->stopCall());
  ASSERT_EQ(0, wrapper->startCall());
  source.log.Clear();
  ASSERT_EQ(0, wrapper->stopCall());
  const std::vector<std::string> expected = {
      "StopAudioFileRecord()", "StopRenderFarendAudioFile()", "StopRecapPlaying()", "StopDebugRecording()",
      "StopSend()",            "StopReceive()",               "StopPlayout()",      "DeRegisterChETransport()"};
  EXPECT_EQ(expected, source.log.calls);
  EXPECT_FALSE(wrapper->isCalling());
  EXPECT_EQ(-1, wrapper->stopCall());
}

TEST_F(WrapperTest, RestartRunsAFullCycleAroundTheFileState) {
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(0, wrapper->restart());
  EXPECT_FALSE(source.log.Has("StoreFarendAudioFileState()"));
  ASSERT_EQ(0, wrapper->startCall());
  source.log.Clear();
  EXPECT_EQ(0, wrapper->restart());
  EXPECT_TRUE(wrapper->isCalling());
  const int store = source.log.IndexOf("StoreFarendAudioFileState()");
  const int stop = source.log.IndexOf("StopSend()");
  const int terminate = source.log.IndexOf("Terminate()");
  const int start = source.log.IndexOf("StartSend()");
  const int restore = source.log.IndexOf("RestoreFarendAudioFileState()");
  EXPECT_EQ(0, store);
  EXPECT_LT(store, stop);
  EXPECT_LT(stop, terminate);
  EXPECT_LT(terminate, start);
  EXPECT_LT(start, restore);
}

// ---------------------------------------------------------------------------
// Outgoing packets.

TEST_F(WrapperTest, SendPacketNumbering) {
  struct Step {
    uint32_t payload_type;
    int16_t kind;
    uint16_t sequence;
    int sent_kind;
    uint16_t length;
  };
  struct Case {
    const char* name;
    int dtx;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"low-bit-rate part keeps the number", 0, {{0x05, 1, 1, 1, 3}, {0x05, 1, 2, 1, 3}, {0x85, 1, 2, 1, 3}}},
      {"any kind goes as speech without DTX 2", 1, {{0x05, 0, 1, 1, 3}, {0x05, 2, 2, 1, 3}}},
      {"DTX 2: updates and silence keep the number", 2,
       {{0x05, 1, 1, 1, 3}, {0x05, 2, 1, 0, 3}, {0x05, 0, 1, 0, 0}, {0x05, 1, 2, 1, 3}, {0x85, 1, 2, 1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    ASSERT_EQ(0, wrapper->init());
    if (c.dtx != 0) {
      kovra::profile::MergeProfile("{\"audioEngine\":{\"appMode\":0}}");
      ASSERT_EQ(0, wrapper->setDTXStatus(static_cast<DTX_MODE>(c.dtx)));
    }
    wrapper->registerTransport(&transport);
    const uint8_t payload[3] = {1, 2, 3};
    uint32_t timestamp = 1000;
    for (const Step& step : c.steps) {
      transport.packets.clear();
      EXPECT_EQ(0, wrapper->SendPacket(payload, sizeof(payload), step.payload_type, step.kind, timestamp));
      ASSERT_EQ(1u, transport.packets.size());
      const SentPacket& sent = transport.packets[0];
      EXPECT_EQ(step.sequence, sent.sequence);
      EXPECT_EQ(step.sent_kind, sent.kind);
      EXPECT_EQ(step.length, sent.length);
      EXPECT_EQ(step.length == 0, sent.null_payload);
      EXPECT_EQ(static_cast<int>(step.payload_type), sent.payload_type);
      EXPECT_EQ(timestamp, sent.timestamp);
      timestamp += 320;
    }
  }
}

TEST_F(WrapperTest, SendPacketWithoutTransportWhileMutedAndCounters) {
  ASSERT_EQ(0, wrapper->init());
  const uint8_t payload[2] = {9, 9};
  EXPECT_EQ(-1, wrapper->SendPacket(payload, 2, 5, 1, 0));
  EXPECT_EQ(0, wrapper->sentPacketCount());

  wrapper->registerTransport(&transport);
  transport.result = 7;
  EXPECT_EQ(7, wrapper->SendPacket(payload, 2, 5, 1, 0));
  EXPECT_EQ(0, kovra::media::GetEngineEventData().fields[kovra::media::kEventSentPackets]);
  ASSERT_EQ(0, wrapper->setMuteStatus(true));
  EXPECT_EQ(0, wrapper->SendPacket(payload, 2, 5, 1, 0));
  EXPECT_EQ(1u, transport.packets.size());
  // Counted although dropped; the field holds the count before this one.
  EXPECT_EQ(2, wrapper->sentPacketCount());
  EXPECT_EQ(1, kovra::media::GetEngineEventData().fields[kovra::media::kEventSentPackets]);
  ASSERT_EQ(0, wrapper->setMuteStatus(false));
  EXPECT_EQ(7, wrapper->SendPacket(payload, 2, 5, 1, 0));
  EXPECT_EQ(2, transport.packets.back().sequence);

  wrapper->deRegisterTransport();
  EXPECT_EQ(-1, wrapper->SendPacket(payload, 2, 5, 1, 0));
}

TEST_F(WrapperTest, SequenceWrapsAndSurvivesCalls) {
  ASSERT_EQ(0, wrapper->init());
  wrapper->registerTransport(&transport);
  const uint8_t payload[1] = {0};
  for (int i = 0; i < 65535; ++i) wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(65535, transport.packets.back().sequence);
  ASSERT_EQ(0, wrapper->startCall());
  ASSERT_EQ(0, wrapper->stopCall());
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(0, transport.packets.back().sequence);
}

TEST_F(WrapperTest, SendPacketRestartsTheFileInputOnRequest) {
  ASSERT_EQ(0, wrapper->init());
  wrapper->registerTransport(&transport);
  const uint8_t payload[1] = {0};
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_FALSE(source.log.Has("ReStartFileAsInput()"));
  kovra::media::RequestFileInputRestart(kovra::media::queryVideoSyncInterface(wrapper.get()));
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(1, source.log.Count("ReStartFileAsInput()"));
}

TEST_F(WrapperTest, ReceivedPacketsGoToTheNetworkViewOrTheRawObserver) {
  ASSERT_EQ(0, wrapper->init());
  const uint8_t payload[4] = {1, 2, 3, 4};
  source.log.results["ReceivedRawPacket"] = 5;
  EXPECT_EQ(5, wrapper->receiveNetPacket(42, payload, 4, 120, 9600, 17));
  EXPECT_TRUE(source.log.Has("ReceivedRawPacket(42, 4, 120, 9600, 17)"));
  EXPECT_EQ(1, wrapper->receivedPacketCount());
  EXPECT_EQ(0, kovra::media::GetEngineEventData().fields[kovra::media::kEventReceivedPackets]);

  struct RawObserver : kovra::media::ICMFileObserver {
    kovra::media::IAudioFileSink* getFileSink(unsigned int) override { return nullptr; }
    int onAudioPacket(unsigned int uid, const uint8_t*, uint16_t length, int, uint32_t, uint16_t) override {
      seen.push_back(static_cast<int>(uid) * 1000 + length);
      return 3;
    }
    std::vector<int> seen;
  } raw;
  kovra::media::RegisterICMFileObserver(&raw);
  // Without "streamRawAudio" the observer is not used.
  EXPECT_EQ(5, wrapper->receiveNetPacket(42, payload, 4, 120, 9600, 18));
  kovra::profile::MergeProfile("{\"audioEngine\":{\"streamRawAudio\":true}}");
  EXPECT_EQ(3, wrapper->receiveNetPacket(42, payload, 4, 120, 9600, 19));
  kovra::media::RegisterICMFileObserver(nullptr);
  EXPECT_EQ(std::vector<int>{42004}, raw.seen);
  EXPECT_EQ(2, wrapper->receivedPacketCount());
}

// ---------------------------------------------------------------------------
// Low-bandwidth fallback.

TEST_F(WrapperTest, FallbackOnALowEstimateAndItsEnd) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"tovu_app\":true}}");
  ASSERT_EQ(0, wrapper->init());
  wrapper->registerTransport(&transport);
  const int qerd = wrapper->findCodecByName("QERD");
  ASSERT_EQ(qerd, wrapper->sendCodecIndex());
  const uint8_t payload[1] = {0};
  KovraRTC::gLocalNetworkType = 4;

  KovraRTC::gVideoBandwidthEst = 80;
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(-1, wrapper->fallbackSwitchTimeMs());
  EXPECT_EQ(qerd, wrapper->sendCodecIndex());

  source.log.Clear();
  KovraRTC::gVideoBandwidthEst = 79;
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(clock.TimeInMilliseconds(), wrapper->fallbackSwitchTimeMs());
  EXPECT_EQ(wrapper->findCodecByName("RUVA"), wrapper->sendCodecIndex());
  EXPECT_EQ("RUVA", source.codec.send_codec);
  EXPECT_TRUE(source.log.Has("SetMultiFrameInterleave(8, 0)"));
  // The stored packing stays what it was.
  EXPECT_EQ(1, wrapper->framesPerPacket());
  EXPECT_TRUE(kovra::profile::GetAudioEngineBooleanValue("overrideCodec", false));
  // No codec change while the fallback lasts.
  EXPECT_EQ(0, wrapper->setCodec(qerd));
  EXPECT_EQ(wrapper->findCodecByName("RUVA"), wrapper->sendCodecIndex());

  KovraRTC::gVideoBandwidthEst = 101;
  clock.AdvanceTimeMilliseconds(12000);
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_NE(-1, wrapper->fallbackSwitchTimeMs());

  source.log.Clear();
  clock.AdvanceTimeMilliseconds(1);
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(-1, wrapper->fallbackSwitchTimeMs());
  EXPECT_EQ(qerd, wrapper->sendCodecIndex());
  EXPECT_EQ("QERD", source.codec.send_codec);
  EXPECT_TRUE(source.log.Has("SetMultiFrameInterleave(1, 0)"));
  EXPECT_FALSE(kovra::profile::GetAudioEngineBooleanValue("overrideCodec", true));
  // Automatic choices work again.
  EXPECT_EQ(0, wrapper->setCodec(-1));
  EXPECT_EQ(qerd, wrapper->sendCodecIndex());
}

TEST_F(WrapperTest, FallbackKeepsAnExplicitCodecMark) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"tovu_app\":true}}");
  ASSERT_EQ(0, wrapper->init());
  wrapper->registerTransport(&transport);
  ASSERT_EQ(0, wrapper->setCodecByName("OPUS"));
  ASSERT_EQ(0, wrapper->setMultiFrameInterleave(2, 0));
  const uint8_t payload[1] = {0};
  KovraRTC::gLocalNetworkType = 4;
  KovraRTC::gVideoBandwidthEst = 50;
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  // The explicit choice stands; only the packing falls back.
  EXPECT_EQ("OPUS", source.codec.send_codec);
  KovraRTC::gVideoBandwidthEst = 200;
  clock.AdvanceTimeMilliseconds(12001);
  source.log.Clear();
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(-1, wrapper->fallbackSwitchTimeMs());
  EXPECT_TRUE(kovra::profile::GetAudioEngineBooleanValue("overrideCodec", false));
  EXPECT_EQ("OPUS", source.codec.send_codec);
  EXPECT_TRUE(source.log.Has("SetMultiFrameInterleave(2, 0)"));
}

TEST_F(WrapperTest, FallbackOnASlowNetworkStoresEightFrames) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"tovu_app\":true}}");
  ASSERT_EQ(0, wrapper->init());
  wrapper->registerTransport(&transport);
  const uint8_t payload[1] = {0};
  KovraRTC::gLocalNetworkType = 3;
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_NE(-1, wrapper->fallbackSwitchTimeMs());
  EXPECT_EQ("RUVA", source.codec.send_codec);
  EXPECT_EQ(8, wrapper->framesPerPacket());
  EXPECT_EQ(3, wrapper->lastLocalNetworkType());
  // Still slow: no second switch.
  source.log.Clear();
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_TRUE(source.log.Named("SetMultiFrameInterleave").empty());
}

TEST_F(WrapperTest, NoFallbackWithoutTheCustomerFlag) {
  ASSERT_EQ(0, wrapper->init());
  wrapper->registerTransport(&transport);
  const uint8_t payload[1] = {0};
  KovraRTC::gLocalNetworkType = 3;
  KovraRTC::gVideoBandwidthEst = 10;
  wrapper->SendPacket(payload, 1, 5, 1, 0);
  EXPECT_EQ(-1, wrapper->fallbackSwitchTimeMs());
  EXPECT_EQ("QERD", source.codec.send_codec);
  // The last seen network type follows anyway.
  EXPECT_EQ(3, wrapper->lastLocalNetworkType());
}

// ---------------------------------------------------------------------------
// Relays.

TEST_F(WrapperTest, SpeakerReportsKeepAtMostTenSpeakers) {
  ASSERT_EQ(0, wrapper->init());
  int pairs[2 * 12];
  for (int i = 0; i < 12; ++i) {
    pairs[2 * i] = 100 + i;
    pairs[2 * i + 1] = 200 - i;
  }
  EXPECT_EQ(0, wrapper->GetSpeakersReport(pairs, 12, 77));
  wrapper->registerNetEQStatistics(&statistics);
  struct Case {
    int count;
    int delivered;
  };
  const Case cases[] = {{0, 0}, {3, 3}, {10, 10}, {11, 10}, {12, 10}, {-4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    statistics.speakers.clear();
    EXPECT_EQ(4, wrapper->GetSpeakersReport(pairs, c.count, 77));
    ASSERT_EQ(static_cast<size_t>(c.delivered), statistics.speakers.size());
    for (int i = 0; i < c.delivered; ++i) {
      EXPECT_EQ(static_cast<uint32_t>(100 + i), statistics.speakers[static_cast<size_t>(i)].uid);
      EXPECT_EQ(200 - i, statistics.speakers[static_cast<size_t>(i)].volume);
    }
    EXPECT_EQ(77, statistics.total_volume);
  }
}

TEST_F(WrapperTest, StatisticsRelays) {
  ASSERT_EQ(0, wrapper->init());
  KovraRTC::ChENetEQ::JitterStatistics record;
  record.tag = 1;
  record.counter_a_q0 = 2;
  record.max_delay_ms = 3;
  record.counter_a_q1 = 4;
  record.seq_second = 5;
  record.seq_first = 6;
  record.expand_rate = 7;
  record.constant = 8;
  record.counter_b[0] = 9;
  record.counter_b[1] = 10;
  record.counter_b[2] = 11;
  record.counter_b[3] = 12;
  record.counter_c = 13;
  record.counter_a_q2 = 14;
  record.counter_a_q3 = 15;
  EXPECT_EQ(-1, wrapper->GetJitterStatistics(3, &record));
  EXPECT_EQ(-1, wrapper->GetJitterStatisticsByPkt(3, nullptr, nullptr));
  EXPECT_EQ(0, wrapper->GetRecapStatistics(nullptr, 0));
  wrapper->registerNetEQStatistics(&statistics);
  EXPECT_EQ(4, wrapper->GetJitterStatistics(3, &record));
  const kovra::media::IJitterStatistics::JitterStatistics& copy = statistics.jitter;
  const uint32_t fields[] = {copy.delay,   copy.loss,    copy.delay2,  copy.extra,   copy.firstSeq,
                             copy.lastSeq, copy.remote1, copy.duration, copy.remote2, copy.remote3,
                             copy.remote4, copy.remote5, copy.remote6, copy.reportA,
                             static_cast<uint32_t>(copy.reportB)};
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(i + 1, fields[i]) << "field " << i;
  EXPECT_EQ(3, statistics.jitter_uid);
  EXPECT_EQ(4, wrapper->GetJitterStatisticsByPkt(3, nullptr, nullptr));
  EXPECT_EQ(4, wrapper->GetRecapStatistics(nullptr, 0));
  wrapper->deRegisterNetEQStatistics();
  EXPECT_EQ(-1, wrapper->GetJitterStatistics(3, &record));
}

TEST_F(WrapperTest, EventRelays) {
  ASSERT_EQ(0, wrapper->init());
  observer_.events.clear();
  wrapper->OnEvent(5);
  wrapper->OnError(1002);
  wrapper->OnWarning(1051);
  wrapper->OnStatus(2, 1);
  wrapper->OnStatus(1, 0x12345678);
  wrapper->OnDeviceStateChange("mic-1", 0, 4);
  wrapper->OnCallInterrupted(true);
  EXPECT_EQ(std::vector<int>{5}, observer_.events);
  EXPECT_EQ(std::vector<int>{1002}, observer_.errors);
  EXPECT_EQ(std::vector<int>{1051}, observer_.warnings);
  EXPECT_EQ((std::vector<int>{(2 << 24) + 1, (1 << 24) | 0x345678}), observer_.statuses);
  EXPECT_EQ(std::vector<std::string>{"mic-1/0/4"}, observer_.devices);
  EXPECT_TRUE(wrapper->isCallInterrupted());
  wrapper->OnCallInterrupted(false);
  EXPECT_FALSE(wrapper->isCallInterrupted());

  source.log.Clear();
  wrapper->OnSourceChange(4);
  EXPECT_EQ(4, wrapper->audioOutputRouting());
  EXPECT_TRUE(source.log.Has("SetAudioRouting(4)"));

  wrapper->deRegisterChatEngineObserver();
  wrapper->OnEvent(6);
  wrapper->OnError(7);
  EXPECT_EQ(std::vector<int>{5}, observer_.events);
  EXPECT_EQ(std::vector<int>{1002}, observer_.errors);
}

// ---------------------------------------------------------------------------
// Slots and forwards.

TEST_F(WrapperTest, SlotsBeforeInit) {
  EXPECT_EQ(15, wrapper->getJitterBufferMaxMetric());
  EXPECT_EQ(-1, wrapper->numOfCodecs());
  char text[64];
  EXPECT_EQ(-1, wrapper->getCodecInfo(0, text, sizeof(text)));
  EXPECT_EQ(-1, wrapper->setAudioEarsBack(true));
  EXPECT_EQ(-1, wrapper->startPlayoutNearendAudioFile("a.wav", 1));
  EXPECT_EQ(0, wrapper->startRecapPlaying());
  EXPECT_EQ(0, wrapper->setRecapStatus(5));
  EXPECT_EQ(0, wrapper->setSpeakersReportStatus(200, 3));
  EXPECT_EQ(0, wrapper->setBweEnable(true));
  EXPECT_EQ(-1, wrapper->startMicrophoneTest(100));
  EXPECT_EQ(-1, wrapper->startRecordIntro("intro.wav", 8000, 1000));
  EXPECT_EQ(-1, wrapper->startPlayoutFarendAudioFile("a.wav", 1, true, false));
  EXPECT_EQ(-1, wrapper->startCallRecording("call.wav"));
  EXPECT_EQ(nullptr, kovra::media::queryVideoSyncInterface(wrapper.get()));
  EXPECT_EQ(-1, wrapper->queryUrlFileSampleRate("a.wav"));
  bool required = false;
  EXPECT_EQ(-1, wrapper->queryGameSoundStatus(required));
  EXPECT_EQ(0, wrapper->setExternalJitterInfo(1, 2, 3, true));
}

TEST_F(WrapperTest, SlotsAfterInit) {
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(15, wrapper->getJitterBufferMaxMetric());
  EXPECT_EQ(-1, wrapper->setAudioEarsBack(true));
  EXPECT_EQ(static_cast<int>(source.codec.codecs.size()), wrapper->numOfCodecs());
  EXPECT_EQ(&source.video_sync, kovra::media::queryVideoSyncInterface(wrapper.get()));

  char text[64];
  const int opus = wrapper->findCodecByName("OPUS");
  ASSERT_EQ(0, wrapper->getCodecInfo(opus, text, sizeof(text)));
  EXPECT_STREQ("OPUS Freq:16000 Rate:16000", text);
  char small[6];
  ASSERT_EQ(0, wrapper->getCodecInfo(opus, small, sizeof(small)));
  EXPECT_STREQ("OPUS ", small);
  EXPECT_EQ(-1, wrapper->getCodecInfo(99, text, sizeof(text)));
  EXPECT_EQ(-1, wrapper->getCodecInfo(opus, nullptr, 10));
  EXPECT_EQ(-1, wrapper->getCodecInfo(opus, text, 0));

  struct Forward {
    const char* name;
    int (*run)(AudioEngineWrapper&);
    const char* call;
  };
  const Forward forwards[] = {
      {"min delay of one user", [](AudioEngineWrapper& w) { return w.setNetEQMinPlayoutDelayWithUid(7, 300); },
       "SetNetEQMinimumPlayoutDelay(7, 300)"},
      {"max delay of one user", [](AudioEngineWrapper& w) { return w.setNetEQMaxPlayoutDelayWithUid(7, 900); },
       "SetNetEQMaximumPlayoutDelay(7, 900)"},
      {"min delay of all", [](AudioEngineWrapper& w) { return w.setNetEQMinimumPlayoutDelay(120); },
       "SetNetEQMinimumPlayoutDelay(0, 120)"},
      {"max delay of all", [](AudioEngineWrapper& w) { return w.setNetEQMaximumPlayoutDelay(800); },
       "SetNetEQMaximumPlayoutDelay(0, 800)"},
      {"file as microphone", [](AudioEngineWrapper& w) { return w.startPlayoutNearendAudioFile("in.wav", 3); },
       "StartFileAsInput(\"in.wav\")"},
      {"RED", [](AudioEngineWrapper& w) { return w.setREDStatus(true); }, "SetREDStatus(true)"},
      {"AEC off", [](AudioEngineWrapper& w) { return w.setAecType(static_cast<kovra::media::AEC_TYPE>(5)); },
       "SetEcStatus(false, 0)"},
      {"mobile AEC", [](AudioEngineWrapper& w) { return w.setAecType(static_cast<kovra::media::AEC_TYPE>(4)); },
       "SetEcStatus(true, 4)"},
      {"debug recording", [](AudioEngineWrapper& w) { return w.startDebugRecording("apm.dump"); },
       "StartDebugRecording(\"apm.dump\")"},
      {"speaker report", [](AudioEngineWrapper& w) { return w.setSpeakersReportStatus(200, 3); },
       "SetVolumeReportEnable(200, 3)"},
      {"call recording", [](AudioEngineWrapper& w) { return w.startCallRecording("call.wav"); },
       "StartCallRecording(\"call.wav\")"},
      {"near-end recording", [](AudioEngineWrapper& w) { return w.startNearEndRecording("near.wav"); },
       "StartNearEndRecording(\"near.wav\")"},
      {"far-end file", [](AudioEngineWrapper& w) { return w.startPlayoutFarendAudioFile("m.wav", 2, false, true); },
       "StartRenderFarendAudioFile(\"m.wav\", 2, false, true)"},
      {"far-end volume", [](AudioEngineWrapper& w) { return w.setRenderFarendAudioFileVolume(60); },
       "SetRenderFarendAudioFileVolume(60)"},
      {"route notice on speaker", [](AudioEngineWrapper& w) { return w.notifyAudioOutputRouting(3); },
       "NotifyLoudspeakerStatus(true)"},
      {"route notice on headset", [](AudioEngineWrapper& w) { return w.notifyAudioOutputRouting(2); },
       "NotifyLoudspeakerStatus(false)"},
      {"mute output", [](AudioEngineWrapper& w) { return w.setMuteOutput(true); }, "SetMuteOutput(true)"},
      {"record multiplier", [](AudioEngineWrapper& w) { return w.setRecordSignalMultiplier(150); },
       "SetRecordSignalMultiplier(150)"},
      {"capture format", [](AudioEngineWrapper& w) { return w.setCaptureRawDataFormat(16000, 1, 2); },
       "SetCaptureRawDataFormat(16000, 1, 2)"},
      {"device layer", [](AudioEngineWrapper& w) { return w.setAudioDeviceLayer(static_cast<kovra::media::AUDIO_LAYERS>(4)); },
       "SetAudioDeviceLayer(4)"},
      {"uplink reset", [](AudioEngineWrapper& w) { return w.resetUplinkModuleStatus(); }, "ClearCodecInternalBuffer()"},
  };
  for (const Forward& f : forwards) {
    SCOPED_TRACE(f.name);
    source.log.Clear();
    EXPECT_EQ(0, f.run(*wrapper));
    EXPECT_TRUE(source.log.Has(f.call)) << (source.log.calls.empty() ? "" : source.log.calls.front());
  }
  // Only the one user's minimum delay changes.
  source.log.Clear();
  wrapper->setNetEQMinPlayoutDelayWithUid(7, 300);
  EXPECT_EQ(std::vector<std::string>{"SetNetEQMinimumPlayoutDelay(7, 300)"}, source.log.calls);

  // A repeat count of 0 starts nothing.
  source.log.Clear();
  EXPECT_EQ(0, wrapper->startPlayoutFarendAudioFile("m.wav", 0, true, false));
  EXPECT_TRUE(source.log.calls.empty());

  int ts = 5;
  EXPECT_EQ(1, wrapper->getPlayoutTS(3, &ts));
  EXPECT_EQ(1, wrapper->getPlayoutTS(3, nullptr));
}

TEST_F(WrapperTest, SpeakerStatusOnlyInACall) {
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(-1, wrapper->setSpeakerStatus(true));
  EXPECT_FALSE(source.log.Has("SetLoudspeakerStatus(true)"));
  ASSERT_EQ(0, wrapper->startCall());
  EXPECT_EQ(0, wrapper->setSpeakerStatus(true));
  EXPECT_TRUE(source.log.Has("SetLoudspeakerStatus(true)"));
}

TEST_F(WrapperTest, DeviceTests) {
  ASSERT_EQ(0, wrapper->init());
  struct Case {
    const char* name;
    int (*run)(AudioEngineWrapper&);
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"microphone test", [](AudioEngineWrapper& w) { return w.startMicrophoneTest(200); },
       {"InitHWTest(false)", "StartTestSend(200)"}},
      {"microphone test stop", [](AudioEngineWrapper& w) { return w.stopMicrophoneTest(); },
       {"StopTestSend()", "TerminateTest()"}},
      {"speaker test", [](AudioEngineWrapper& w) { return w.startSpeakerTest("ring.wav"); },
       {"InitHWTest(true)", "StartTestPlayout(\"ring.wav\", -1)"}},
      {"speaker test stop", [](AudioEngineWrapper& w) { return w.stopSpeakerTest(); },
       {"StopTestPlayout(false)", "TerminateTest()"}},
      {"decode test", [](AudioEngineWrapper& w) { return w.startDecodeRecording("intro.wav", 48000); },
       {"InitHWTest(true)", "StartTestPlayout(\"intro.wav\", 48000)"}},
      {"decode test stop", [](AudioEngineWrapper& w) { return w.stopDecodeRecording(); },
       {"StopTestPlayout(true)", "TerminateTest()"}},
      {"intro", [](AudioEngineWrapper& w) { return w.startRecordIntro("intro.wav", 8000, 1000); },
       {"InitHWTest(false)", "StartRecordIntro(\"intro.wav\", 8000, 1000)", "StartTestSend(2147483647)"}},
      {"intro stop", [](AudioEngineWrapper& w) { return w.stopRecordIntro(); },
       {"StopRecordIntro()", "StopTestSend()", "TerminateTest()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.log.Clear();
    EXPECT_EQ(0, c.run(*wrapper));
    EXPECT_EQ(c.calls, source.log.calls);
  }
  source.log.results["InitHWTest"] = 1;
  EXPECT_EQ(-1, wrapper->startMicrophoneTest(200));
  EXPECT_EQ(-1, wrapper->startSpeakerTest("ring.wav"));
  EXPECT_EQ(1, wrapper->startRecordIntro("intro.wav", 8000, 1000));
  EXPECT_FALSE(source.log.Has("StartTestSend(200)"));
  source.log.results.clear();

  // Never during a call (the intro recording needs only the base).
  ASSERT_EQ(0, wrapper->startCall());
  source.log.Clear();
  EXPECT_EQ(-1, wrapper->startMicrophoneTest(200));
  EXPECT_EQ(-1, wrapper->startSpeakerTest("ring.wav"));
  EXPECT_EQ(-1, wrapper->startDecodeRecording("intro.wav", 48000));
  EXPECT_EQ(-1, wrapper->stopSpeakerTest());
  EXPECT_TRUE(source.log.calls.empty());
}

TEST_F(WrapperTest, DeviceSelectionIsKeptInTheProfile) {
  ASSERT_EQ(0, wrapper->init());
  source.log.results["SetRecordingDevice"] = 0;
  EXPECT_EQ(0, wrapper->setRecordingDevice(3));
  EXPECT_EQ(3, kovra::profile::GetAudioEngineIntValue("recordingDevice", -9));
  EXPECT_TRUE(source.log.Has("SetRecordingDevice(3, 2, false)"));

  source.log.Clear();
  source.hardware.recording_device = "mic-default";
  EXPECT_EQ(0, wrapper->setRecordingDevice(""));
  EXPECT_TRUE(source.log.Has("SetRecordingDevice(-1, 2, false)"));
  EXPECT_EQ("mic-default", kovra::profile::GetAudioEngineStringValue("recordingDevice", ""));
  EXPECT_TRUE(source.log.Has("NotifyRecordingDevice(\"mic-default\")"));

  source.log.Clear();
  EXPECT_EQ(0, wrapper->setRecordingDevice("-2"));
  EXPECT_TRUE(source.log.Has("SetRecordingDevice(-2, 2, false)"));

  source.log.Clear();
  wrapper->setDualMic(true);
  kovra::profile::MergeProfile("{\"audioEngine\":{\"bssOn\":true}}");
  EXPECT_EQ(0, wrapper->setRecordingDevice("usb-2"));
  EXPECT_TRUE(source.log.Has("SetRecordingDevice(\"usb-2\", 2, true)"));
  EXPECT_EQ("usb-2", kovra::profile::GetAudioEngineStringValue("recordingDevice", ""));

  // A long id is cut to the 128-byte id buffer.
  const std::string long_id(300, 'x');
  source.log.Clear();
  wrapper->setPlayoutDevice(long_id.c_str());
  EXPECT_EQ(std::string(127, 'x'), kovra::profile::GetAudioEngineStringValue("playoutDevice", ""));

  source.log.Clear();
  source.hardware.playout_device = "spk-default";
  EXPECT_EQ(0, wrapper->setPlayoutDevice("-1"));
  EXPECT_TRUE(source.log.Has("SetPlayoutDevice(-1)"));
  EXPECT_EQ("spk-default", kovra::profile::GetAudioEngineStringValue("playoutDevice", ""));
  EXPECT_TRUE(source.log.Has("NotifyPlayoutDevice(\"spk-default\")"));
}

TEST_F(WrapperTest, ExternalJitterPicksVideoJitterOnlyInLiveMode) {
  ASSERT_EQ(0, wrapper->init());
  struct Case {
    int application_mode;
    int audio;
    int video;
    bool received;
    int handed;
  };
  const Case cases[] = {
      {1, 40, 80, true, 80}, {1, 40, 80, false, 40}, {1, 80, 40, true, 80}, {1, 40, 40, true, 40},
      {1, -5, -1, true, -5}, {0, 40, 80, true, 40},
  };
  for (const Case& c : cases) {
    kovra::profile::MergeProfile(
        ("{\"audioEngine\":{\"applicationMode\":" + std::to_string(c.application_mode) + "}}").c_str());
    source.log.Clear();
    EXPECT_EQ(0, wrapper->setExternalJitterInfo(9, c.audio, c.video, c.received));
    EXPECT_EQ(std::vector<std::string>{"SetExternalJitterInfo(9, " + std::to_string(c.handed) + ", " +
                                       (c.received ? "true" : "false") + ")"},
              source.log.calls);
  }
}

TEST_F(WrapperTest, UrlFileSampleRateRestartsOnANewRate) {
  ASSERT_EQ(0, wrapper->init());
  ASSERT_EQ(0, wrapper->startCall());
  observer_.events.clear();
  EXPECT_EQ(0, wrapper->queryUrlFileSampleRate("a.wav"));
  EXPECT_FALSE(source.log.Has("StoreFarendAudioFileState()"));
  source.log.results["QueryUrlFileSampleRate"] = 1;
  source.base.url_file_rate = 44100;
  EXPECT_EQ(0, wrapper->queryUrlFileSampleRate("b.wav"));
  EXPECT_EQ(44100, kovra::profile::GetAudioEngineIntValue("preferredAudioDeviceFs", 0));
  EXPECT_TRUE(source.log.Has("StoreFarendAudioFileState()"));
  EXPECT_EQ((std::vector<int>{11, 11}), observer_.events);
}

TEST_F(WrapperTest, ExternalDeviceAndServerModeMerges) {
  ASSERT_EQ(0, wrapper->init());
  EXPECT_EQ(0, wrapper->setAudioExternalDevice(true));
  EXPECT_EQ(32000, kovra::profile::GetAudioEngineIntValue("audioSampleRate", -1));
  EXPECT_TRUE(kovra::profile::GetAudioEngineBooleanValue("useAudioExternalDevice", false));
  EXPECT_TRUE(source.log.Has("SetAudioExternalDevice(true)"));
  EXPECT_EQ(0, wrapper->setAudioExternalDevice(false));
  EXPECT_EQ(0, kovra::profile::GetAudioEngineIntValue("audioSampleRate", -1));

  ASSERT_EQ(0, wrapper->startCall());
  kovra::profile::MergeProfile("{\"audioEngine\":{\"audioSampleRate\":48000}}");
  EXPECT_EQ(0, wrapper->SwitchServerMode(true));
  EXPECT_FALSE(kovra::profile::GetAudioEngineBooleanValue("streamRawAudio", true));
  EXPECT_EQ(wrapper->findCodecByName("AACLC"), wrapper->sendCodecIndex());
  EXPECT_TRUE(wrapper->isCalling());
  EXPECT_EQ(0, wrapper->SwitchServerMode(false));
  EXPECT_TRUE(kovra::profile::GetAudioEngineBooleanValue("streamRawAudio", false));
  EXPECT_FALSE(kovra::profile::GetAudioEngineBooleanValue("useAudioExternalDevice", true));
}

TEST_F(WrapperTest, ClientRoleReDerivesTheMode) {
  ASSERT_EQ(0, wrapper->init());
  kovra::profile::MergeProfile("{\"audioEngine\":{\"applicationMode\":1}}");
  observer_.events.clear();
  EXPECT_EQ(0, wrapper->setClientRole(1));
  EXPECT_EQ(1, wrapper->clientRole());
  EXPECT_EQ(4, kovra::profile::GetAudioEngineIntValue("appMode", -1));
  EXPECT_EQ(std::vector<int>{21}, observer_.events);
  // Same role: nothing derived again.
  EXPECT_EQ(0, wrapper->setClientRole(1));
  EXPECT_EQ(std::vector<int>{21}, observer_.events);
  // Kept communication set-up in live mode.
  kovra::profile::MergeProfile("{\"audioEngine\":{\"useLivemodeforComm\":true}}");
  EXPECT_EQ(0, wrapper->setClientRole(3));
  EXPECT_EQ(1, wrapper->clientRole());
}

TEST_F(WrapperTest, VideoFlagByTheFreeFunction) {
  EXPECT_EQ(0, kovra::media::setEnableVideoInAudio(wrapper.get()));
  ASSERT_EQ(0, wrapper->init());
  kovra::profile::MergeProfile("{\"audioEngine\":{\"bssOn\":true}}");
  wrapper->setAudioOutputRouting(static_cast<kovra::media::AUDIO_OUTPUT_ROUTING>(3));
  EXPECT_TRUE(wrapper->sourceSeparationOn());
}

}  // namespace
