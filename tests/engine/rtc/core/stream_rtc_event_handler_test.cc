// Engine events: every callback packed into its event and decoded back into
// the application's callback, the bytes of a few payloads, and refusal of
// payloads that do not hold their fields.
#include "engine/rtc/core/stream_rtc_event_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

using fakes::RecordingRtcEventHandler;

struct CapturedEvent {
  int id = 0;
  bool hasPayload = false;
  std::string payload;
  bool result = false;
};

// Keeps a copy of every event on its way from the raising side to the
// decoder, as the asynchronous subclass would see it.
class CapturingStreamHandler : public StreamRtcEventHandler {
 public:
  using StreamRtcEventHandler::StreamRtcEventHandler;
  bool onEvent(RTC_EVENT id, std::string* payload) override {
    CapturedEvent e;
    e.id = static_cast<int>(id);
    e.hasPayload = payload != nullptr;
    if (payload) e.payload = *payload;
    e.result = StreamRtcEventHandler::onEvent(id, payload);
    events.push_back(e);
    return e.result;
  }
  std::vector<CapturedEvent> events;
};

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

uint16_t lengthWord(const std::string& payload) {
  return static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) |
                               (static_cast<uint8_t>(payload[1]) << 8));
}

RtcStats sampleStats() {
  RtcStats s;
  s.duration = 60;
  s.txBytes = 1000;
  s.rxBytes = 2000;
  s.txKBitrate = 100;
  s.rxKBitrate = 200;
  s.rxAudioKBitrate = 5;
  s.txAudioKBitrate = 9;
  s.rxVideoKBitrate = 30;
  s.txVideoKBitrate = 40;
  s.users = 3;
  s.cpuAppUsage = 12.5;
  s.cpuTotalUsage = 50;
  return s;
}

struct RoundTrip {
  const char* name;
  std::function<void(IRtcEngineEventHandlerEx&)> raise;
  int id;
  bool hasPayload;
  // What the application's handler receives.
  std::string delivered;
  // Reaches only an extended handler.
  bool extendedOnly;
};

// One row per callback that raises an event; together they cover every id.
const std::vector<RoundTrip>& roundTrips() {
  static const AudioVolumeInfo speakers[2] = {{1, 200}, {4294967295u, 0}};
  static const std::vector<RoundTrip> table = {
      {"join", [](IRtcEngineEventHandlerEx& h) { h.onJoinChannelSuccess("room-1", 4000000000u, 1234); },
       13001, true, "onJoinChannelSuccess(\"room-1\",4000000000,1234)", false},
      {"rejoin", [](IRtcEngineEventHandlerEx& h) { h.onRejoinChannelSuccess("room-1", 7, 99); },
       13001, true, "onRejoinChannelSuccess(\"room-1\",7,99)", false},
      {"warning", [](IRtcEngineEventHandlerEx& h) { h.onWarning(104, "slow"); },
       102, true, "onWarning(104,\"slow\")", false},
      {"error", [](IRtcEngineEventHandlerEx& h) { h.onError(-17, "bad"); },
       101, true, "onError(-17,\"bad\")", false},
      {"audio quality", [](IRtcEngineEventHandlerEx& h) { h.onAudioQuality(42, 3, 65535, 7); },
       1102, true, "onAudioQuality(42,3,65535,7)", false},
      {"volume", [](IRtcEngineEventHandlerEx& h) { h.onAudioVolumeIndication(speakers, 2, 255); },
       14001, true, "onAudioVolumeIndication([1:200,4294967295:0],2,255)", false},
      {"leave", [](IRtcEngineEventHandlerEx& h) { h.onLeaveChannel(sampleStats()); },
       13006, true, "onLeaveChannel({60,1000,2000,100,200,0,0,0,0,3,0,0})", false},
      {"stats", [](IRtcEngineEventHandlerEx& h) { h.onRtcStats(sampleStats()); },
       13010, true, "onRtcStats({60,1000,2000,100,200,5,9,30,40,3,0,0})", false},
      {"audio device", [](IRtcEngineEventHandlerEx& h) { h.onAudioDeviceStateChanged("mic-0", 1, 2); },
       1105, true, "onAudioDeviceStateChanged(\"mic-0\",1,2)", false},
      {"video device", [](IRtcEngineEventHandlerEx& h) { h.onVideoDeviceStateChanged("cam-0", 3, -1); },
       1107, true, "onVideoDeviceStateChanged(\"cam-0\",3,-1)", false},
      {"network quality", [](IRtcEngineEventHandlerEx& h) { h.onNetworkQuality(5, 1, 6); },
       13007, true, "onNetworkQuality(5,1,6)", false},
      {"lastmile", [](IRtcEngineEventHandlerEx& h) { h.onLastmileQuality(4); },
       13017, true, "onLastmileQuality(4)", false},
      {"first local frame", [](IRtcEngineEventHandlerEx& h) { h.onFirstLocalVideoFrame(640, 480, 33); },
       14005, true, "onFirstLocalVideoFrame(640,480,33)", false},
      {"first decoded", [](IRtcEngineEventHandlerEx& h) { h.onFirstRemoteVideoDecoded(8, 320, 240, 77); },
       14007, true, "onFirstRemoteVideoDecoded(8,320,240,77)", false},
      {"size changed", [](IRtcEngineEventHandlerEx& h) { h.onVideoSizeChanged(8, 1280, 720, 270); },
       14013, true, "onVideoSizeChanged(8,1280,720,270)", false},
      {"first remote frame", [](IRtcEngineEventHandlerEx& h) { h.onFirstRemoteVideoFrame(8, 320, 240, 88); },
       14002, true, "onFirstRemoteVideoFrame(8,320,240,88)", false},
      {"user joined", [](IRtcEngineEventHandlerEx& h) { h.onUserJoined(9, 150); },
       13013, true, "onUserJoined(9,150)", false},
      {"user offline", [](IRtcEngineEventHandlerEx& h) { h.onUserOffline(9, USER_OFFLINE_BECOME_AUDIENCE); },
       13008, true, "onUserOffline(9,2)", false},
      {"mute audio", [](IRtcEngineEventHandlerEx& h) { h.onUserMuteAudio(9, true); },
       13014, true, "onUserMuteAudio(9,true)", false},
      {"mute video", [](IRtcEngineEventHandlerEx& h) { h.onUserMuteVideo(9, false); },
       13015, true, "onUserMuteVideo(9,false)", false},
      {"enable video", [](IRtcEngineEventHandlerEx& h) { h.onUserEnableVideo(9, true); },
       13016, true, "onUserEnableVideo(9,true)", false},
      {"api call", [](IRtcEngineEventHandlerEx& h) { h.onApiCallExecuted("rtc.api.join_channel", 17); },
       1106, true, "onApiCallExecuted(\"rtc.api.join_channel\",17)", false},
      {"local video stats", [](IRtcEngineEventHandlerEx& h) { h.onLocalVideoStats(LocalVideoStats{500, 15}); },
       14003, true, "onLocalVideoStats(500,15)", false},
      {"remote video stats",
       [](IRtcEngineEventHandlerEx& h) { h.onRemoteVideoStats(RemoteVideoStats{8, 120, 640, 360, 400, 24, 1}); },
       14004, true, "onRemoteVideoStats(8,120,640,360,400,24,1)", false},
      {"camera ready", [](IRtcEngineEventHandlerEx& h) { h.onCameraReady(); },
       1005, false, "onCameraReady()", false},
      {"video stopped", [](IRtcEngineEventHandlerEx& h) { h.onVideoStopped(); },
       1007, false, "onVideoStopped()", false},
      {"connection lost", [](IRtcEngineEventHandlerEx& h) { h.onConnectionLost(); },
       14008, false, "onConnectionLost()", false},
      {"interrupted", [](IRtcEngineEventHandlerEx& h) { h.onConnectionInterrupted(); },
       14010, false, "onConnectionInterrupted()", false},
      {"recording status", [](IRtcEngineEventHandlerEx& h) { h.onRefreshRecordingServiceStatus(1); },
       14011, true, "onRefreshRecordingServiceStatus(1)", false},
      {"stream message", [](IRtcEngineEventHandlerEx& h) { h.onStreamMessage(9, 3, "\x00\x01\xff", 3); },
       14009, true, "onStreamMessage(9,3,<0001ff>,3)", false},
      {"stream message error", [](IRtcEngineEventHandlerEx& h) { h.onStreamMessageError(9, 3, 5, 2, 1); },
       14012, true, "onStreamMessageError(9,3,5,2,1)", false},
      {"media engine loaded", [](IRtcEngineEventHandlerEx& h) { h.onMediaEngineLoadSuccess(); },
       1002, false, "onMediaEngineLoadSuccess()", false},
      {"call started", [](IRtcEngineEventHandlerEx& h) { h.onMediaEngineStartCallSuccess(); },
       1006, false, "onMediaEngineStartCallSuccess()", false},
      {"channel key", [](IRtcEngineEventHandlerEx& h) { h.onRequestChannelKey(); },
       1108, false, "onRequestChannelKey()", false},
      {"audio transport", [](IRtcEngineEventHandlerEx& h) { h.onAudioTransportQuality(9, 300, 20, 3); },
       1101, true, "onAudioTransportQuality(9,300,20,3)", true},
      {"video transport", [](IRtcEngineEventHandlerEx& h) { h.onVideoTransportQuality(9, 800, 40, 1); },
       1101, true, "onVideoTransportQuality(9,800,40,1)", true},
      {"recap", [](IRtcEngineEventHandlerEx& h) { h.onRecap("\x10\x20", 2); },
       14000, true, "onRecap(<1020>,2)", true},
      {"media engine event", [](IRtcEngineEventHandlerEx& h) { h.onMediaEngineEvent(5); },
       1104, true, "onMediaEngineEvent(5)", true},
      {"mixing finished", [](IRtcEngineEventHandlerEx& h) { h.onMediaEngineEvent(10); },
       1104, true, "onAudioMixingFinished()", false},
  };
  return table;
}

TEST(StreamRtcEventHandlerTest, EveryEventRoundTripsToAnExtendedHandler) {
  std::set<int> ids;
  for (const RoundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    RecordingRtcEventHandler app;
    CapturingStreamHandler stream(&app, true);
    c.raise(stream);

    ASSERT_EQ(stream.events.size(), 1u);
    const CapturedEvent& e = stream.events[0];
    EXPECT_EQ(e.id, c.id);
    EXPECT_TRUE(e.result);
    ASSERT_EQ(e.hasPayload, c.hasPayload);
    if (c.hasPayload) {
      ASSERT_GE(e.payload.size(), 2u);
      EXPECT_EQ(lengthWord(e.payload), e.payload.size());
    }
    // The raw event first, with the very bytes, then the decoded callback.
    const auto raw = app.rawEvents();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].id, c.id);
    EXPECT_EQ(raw[0].hasPayload, c.hasPayload);
    EXPECT_EQ(raw[0].payload, e.payload);
    EXPECT_EQ(app.calls(), std::vector<std::string>{c.delivered});
    ids.insert(c.id);
  }
  // Every id of the event table except 100, which nothing raises.
  EXPECT_EQ(ids, (std::set<int>{101, 102, 1002, 1005, 1006, 1007, 1101, 1102, 1104, 1105,
                                1106, 1107, 1108, 13001, 13006, 13007, 13008, 13010, 13013,
                                13014, 13015, 13016, 13017, 14000, 14001, 14002, 14003,
                                14004, 14005, 14007, 14008, 14009, 14010, 14011, 14012,
                                14013}));
}

TEST(StreamRtcEventHandlerTest, PlainHandlerMissesOnlyTheExtendedEvents) {
  for (const RoundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    // The application object could take the extended calls, but it was not
    // declared extended: neither its raw onEvent nor an extended callback runs.
    RecordingRtcEventHandler app;
    CapturingStreamHandler stream(&app, false);
    c.raise(stream);
    ASSERT_EQ(stream.events.size(), 1u);
    EXPECT_TRUE(stream.events[0].result);
    EXPECT_TRUE(app.rawEvents().empty());
    if (c.extendedOnly) {
      EXPECT_TRUE(app.calls().empty());
    } else {
      EXPECT_EQ(app.calls(), std::vector<std::string>{c.delivered});
    }
  }
}

TEST(StreamRtcEventHandlerTest, ConsumingRawEventSuppressesTheCallback) {
  for (const RoundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    RecordingRtcEventHandler app(/*consumeRawEvents=*/true);
    CapturingStreamHandler stream(&app, true);
    c.raise(stream);
    ASSERT_EQ(stream.events.size(), 1u);
    EXPECT_TRUE(stream.events[0].result);
    EXPECT_EQ(app.rawEvents().size(), 1u);
    EXPECT_TRUE(app.calls().empty());
  }
}

TEST(StreamRtcEventHandlerTest, TruncatedPayloadsAreRefusedWithoutCallback) {
  fakes::scoped_log_recorder log;
  for (const RoundTrip& c : roundTrips()) {
    if (!c.hasPayload) continue;
    SCOPED_TRACE(c.name);
    RecordingRtcEventHandler sink;
    CapturingStreamHandler capture(&sink, true);
    c.raise(capture);
    ASSERT_EQ(capture.events.size(), 1u);
    const std::string full = capture.events[0].payload;

    RecordingRtcEventHandler app;
    StreamRtcEventHandler stream(&app, false);
    const RTC_EVENT id = static_cast<RTC_EVENT>(c.id);
    EXPECT_FALSE(stream.onEvent(id, nullptr));
    for (size_t cut = 0; cut < full.size(); ++cut) {
      // The length word still claims the whole payload.
      std::string shorter = full.substr(0, cut);
      EXPECT_FALSE(stream.onEvent(id, &shorter)) << cut;
      // The length word agrees with the cut, but the fields do not fit.
      if (cut >= 2) {
        shorter[0] = static_cast<char>(cut & 0xff);
        shorter[1] = static_cast<char>(cut >> 8);
        EXPECT_FALSE(stream.onEvent(id, &shorter)) << cut;
      }
    }
    // A length word below its own two bytes, or above the bytes given.
    for (uint16_t word : {0, 1, static_cast<int>(full.size() + 1)}) {
      std::string bad = full;
      bad[0] = static_cast<char>(word & 0xff);
      bad[1] = static_cast<char>(word >> 8);
      EXPECT_FALSE(stream.onEvent(id, &bad)) << word;
    }
    EXPECT_TRUE(app.calls().empty());

    // Bytes after the declared length are not part of the event.
    std::string longer = full + "zz";
    EXPECT_TRUE(stream.onEvent(id, &longer));
    if (!c.extendedOnly) {
      EXPECT_EQ(app.calls(), std::vector<std::string>{c.delivered});
    }
  }
  EXPECT_GT(log->count_containing("drop malformed event"), 0u);
}

TEST(StreamRtcEventHandlerTest, GoldenPayloads) {
  struct Golden {
    const char* name;
    std::function<void(IRtcEngineEventHandlerEx&)> raise;
    int id;
    std::string payload;
    std::string delivered;
  };
  const AudioVolumeInfo speakers[2] = {{1, 200}, {2, 50}};
  const std::vector<Golden> cases = {
      // [len 14][string "c"][uid 7][elapsed 120][first join 1]
      {"join", [](IRtcEngineEventHandlerEx& h) { h.onJoinChannelSuccess("c", 7, 120); }, 13001,
       bytes({0x0E, 0x00, 0x01, 0x00, 0x63, 0x07, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00, 0x01}),
       "onJoinChannelSuccess(\"c\",7,120)"},
      {"rejoin", [](IRtcEngineEventHandlerEx& h) { h.onRejoinChannelSuccess("c", 7, 120); }, 13001,
       bytes({0x0E, 0x00, 0x01, 0x00, 0x63, 0x07, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00, 0x00}),
       "onRejoinChannelSuccess(\"c\",7,120)"},
      // [len 8][code 17][empty string]; the empty message comes back as null.
      {"error", [](IRtcEngineEventHandlerEx& h) { h.onError(17, nullptr); }, 101,
       bytes({0x08, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00}), "onError(17,null)"},
      {"warning", [](IRtcEngineEventHandlerEx& h) { h.onWarning(8, "w"); }, 102,
       bytes({0x09, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x77}), "onWarning(8,\"w\")"},
      // Transmit before receive for audio (9, 5) and video (40, 30), then three
      // zero words and the users.
      {"stats", [](IRtcEngineEventHandlerEx& h) { h.onRtcStats(sampleStats()); }, 13010,
       bytes({0x2A, 0x00, 0x3C, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0xD0, 0x07, 0x00,
              0x00, 0x64, 0x00, 0xC8, 0x00, 0x09, 0x00, 0x05, 0x00, 0x28, 0x00, 0x1E, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
              0x00, 0x00, 0x00}),
       "onRtcStats({60,1000,2000,100,200,5,9,30,40,3,0,0})"},
      // [len 24][total 40][count 2][1, 200][2, 50]
      {"volume", [&](IRtcEngineEventHandlerEx& h) { h.onAudioVolumeIndication(speakers, 2, 40); },
       14001,
       bytes({0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC8,
              0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00}),
       "onAudioVolumeIndication([1:200,2:50],2,40)"},
      // [len 15][audio 1][uid 9][bitrate 300][delay 20][lost 3]
      {"transport", [](IRtcEngineEventHandlerEx& h) { h.onAudioTransportQuality(9, 300, 20, 3); },
       1101,
       bytes({0x0F, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x14, 0x00,
              0x03, 0x00}),
       "onAudioTransportQuality(9,300,20,3)"},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    RecordingRtcEventHandler app;
    CapturingStreamHandler stream(&app, true);
    g.raise(stream);
    ASSERT_EQ(stream.events.size(), 1u);
    EXPECT_EQ(stream.events[0].id, g.id);
    EXPECT_EQ(stream.events[0].payload, g.payload);
    EXPECT_EQ(app.calls(), std::vector<std::string>{g.delivered});

    // The hand-made bytes decode on their own, too.
    RecordingRtcEventHandler direct;
    StreamRtcEventHandler decoder(&direct, true);
    std::string payload = g.payload;
    EXPECT_TRUE(decoder.onEvent(static_cast<RTC_EVENT>(g.id), &payload));
    EXPECT_EQ(direct.calls(), std::vector<std::string>{g.delivered});
  }
}

TEST(StreamRtcEventHandlerTest, ArgumentsWithoutContentAreCarriedSafely) {
  RecordingRtcEventHandler app;
  CapturingStreamHandler stream(&app, true);
  stream.onAudioVolumeIndication(nullptr, 3, 40);
  stream.onStreamMessage(9, 3, nullptr, 5);
  stream.onApiCallExecuted(nullptr, -3);
  stream.onJoinChannelSuccess(nullptr, 1, 2);
  stream.onAudioDeviceStateChanged(nullptr, 1, 2);
  EXPECT_EQ(app.calls(), (std::vector<std::string>{
                             "onAudioVolumeIndication(null,0,40)",
                             "onStreamMessage(9,3,<>,0)",
                             "onApiCallExecuted(\"\",-3)",
                             "onJoinChannelSuccess(\"\",1,2)",
                             "onAudioDeviceStateChanged(\"\",1,2)",
                         }));
}

TEST(StreamRtcEventHandlerTest, RecapWithoutBytesRaisesNothing) {
  RecordingRtcEventHandler app;
  CapturingStreamHandler stream(&app, true);
  stream.onRecap(nullptr, 0);
  stream.onRecap(nullptr, 4);
  stream.onRecap("\x01", 0);
  stream.onRecap("\x01", -1);
  EXPECT_TRUE(stream.events.empty());
  EXPECT_TRUE(app.rawEvents().empty());
  EXPECT_TRUE(app.calls().empty());
}

TEST(StreamRtcEventHandlerTest, IdsOutsideTheTableAreNotEvents) {
  RecordingRtcEventHandler app;
  StreamRtcEventHandler stream(&app, false);
  std::string payload = bytes({0x06, 0x00, 0x01, 0x00, 0x00, 0x00});
  for (int id : {0, -1, 99, 1003, 1004, 1103, 13002, 13003, 13004, 13005, 13009, 13011, 13012,
                 14006, 14014}) {
    EXPECT_FALSE(stream.onEvent(static_cast<RTC_EVENT>(id), &payload)) << id;
    EXPECT_FALSE(stream.onEvent(static_cast<RTC_EVENT>(id), nullptr)) << id;
  }
  // 100 is handled without a callback.
  EXPECT_TRUE(stream.onEvent(RTC_EVENT_NOOP, nullptr));
  EXPECT_TRUE(app.calls().empty());

  // An extended application still sees the raw event first.
  RecordingRtcEventHandler ex;
  StreamRtcEventHandler exStream(&ex, true);
  EXPECT_FALSE(exStream.onEvent(static_cast<RTC_EVENT>(13009), nullptr));
  ASSERT_EQ(ex.rawEvents().size(), 1u);
  EXPECT_EQ(ex.rawEvents()[0].id, 13009);
}

TEST(StreamRtcEventHandlerTest, WithoutApplicationHandlerNothingIsDelivered) {
  CapturingStreamHandler stream(nullptr, true);
  EXPECT_EQ(stream.getEventHandler(), nullptr);
  EXPECT_FALSE(stream.isExHandler());
  stream.onUserJoined(1, 2);
  stream.onCameraReady();
  ASSERT_EQ(stream.events.size(), 2u);
  EXPECT_FALSE(stream.events[0].result);
  EXPECT_FALSE(stream.events[1].result);
}

TEST(StreamRtcEventHandlerTest, OversizedPayloadIsDroppedNotTruncated) {
  fakes::scoped_log_recorder log;
  RecordingRtcEventHandler app;
  CapturingStreamHandler stream(&app, true);
  const std::string big(70000, 'x');
  stream.onStreamMessage(1, 2, big.data(), big.size());
  stream.onRecap(big.data(), static_cast<int>(big.size()));
  EXPECT_TRUE(stream.events.empty());
  EXPECT_TRUE(app.calls().empty());
  EXPECT_EQ(log->count_containing("drop event 14009: payload exceeds 65535 bytes"), 1u);
  EXPECT_EQ(log->count_containing("drop event 14000: payload exceeds 65535 bytes"), 1u);

  // The largest message that fits still goes through whole.
  const std::string fits(65535 - 2 - 4 - 4 - 2, 'y');
  stream.onStreamMessage(1, 2, fits.data(), fits.size());
  ASSERT_EQ(stream.events.size(), 1u);
  EXPECT_EQ(stream.events[0].payload.size(), 65535u);
  ASSERT_EQ(app.calls().size(), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
