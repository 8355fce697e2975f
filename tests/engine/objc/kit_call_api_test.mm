// Every call and media selector of the kit against the recording engine: the
// engine call with its arguments, or the parameter JSON parsed and compared,
// with the edge cases of each (clamps, absent texts, quotes and non-ASCII,
// overlong texts, cut uids).
#import "tests/engine/objc/kit_test_support.h"

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#import "engine/objc/KovraExtension.h"

using kit_test::KitTest;
using kit_test::RecordingKitEngine;
using kit_test::engineOf;

namespace {

// Stands in for a view: the kit hands its address on as it is.
NSObject* testView() {
  static NSObject* view = [[NSObject alloc] init];
  return view;
}
std::string viewText() {
  char text[64];
  std::snprintf(text, sizeof(text), "ptr:%p", (void*)testView());
  return text;
}

bool sameJson(const std::string& a, const std::string& b) {
  cJSON* x = cJSON_Parse(a.c_str());
  cJSON* y = cJSON_Parse(b.c_str());
  const bool same = x != nullptr && y != nullptr && cJSON_Compare(x, y, true);
  cJSON_Delete(x);
  cJSON_Delete(y);
  return same;
}

struct Row {
  const char* name;
  int (^call)(KovraRtcEngineKit* kit);
  int result;
  std::vector<std::string> calls;
  // JSON texts the parameter interface received, compared parsed.
  std::vector<std::string> parameters;
};

class KovraKitCalls : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    kit_ = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:@"app" delegate:nil];
    engine_ = engineOf(kit_);
  }
  void TearDown() override {
    [kit_ release];
    KitTest::TearDown();
  }
  void run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      engine_->clear();
      @autoreleasepool {
        EXPECT_EQ(row.call(kit_), row.result) << row.name;
      }
      EXPECT_EQ(engine_->calls(), row.calls) << row.name;
      const std::vector<std::string> got = engine_->parameters();
      ASSERT_EQ(got.size(), row.parameters.size()) << row.name;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(sameJson(got[i], row.parameters[i]))
            << row.name << ": got " << got[i] << ", want " << row.parameters[i];
      }
    }
  }

  KovraRtcEngineKit* kit_ = nil;
  RecordingKitEngine* engine_ = nullptr;
};

TEST_F(KovraKitCalls, ChannelAndCall) {
  run({
      {"join, key and info absent",
       ^(KovraRtcEngineKit* k) {
         return [k joinChannelByKey:nil channelName:@"room" info:@"" uid:42 joinSuccess:nil];
       },
       0, {"joinChannel(null,room,null,42)"}, {}},
      {"join, quotes and non-ASCII in the name, uid cut to 32 bits",
       ^(KovraRtcEngineKit* k) {
         return [k joinChannelByKey:@"key"
                        channelName:@"ro\"om-\u00e9\u4e2d"
                               info:@"i"
                                uid:0x100000005ull
                        joinSuccess:nil];
       },
       0, {"joinChannel(key,ro\"om-\xc3\xa9\xe4\xb8\xad,i,5)"}, {}},
      {"join, empty name",
       ^(KovraRtcEngineKit* k) {
         return [k joinChannelByKey:nil channelName:@"" info:nil uid:1 joinSuccess:nil];
       },
       -102, {}, {}},
      {"join, nil name",
       ^(KovraRtcEngineKit* k) {
         return [k joinChannelByKey:nil channelName:nil info:nil uid:1 joinSuccess:nil];
       },
       -102, {}, {}},
      {"leave", ^(KovraRtcEngineKit* k) { return [k leaveChannel:nil]; }, 0, {"leaveChannel()"}, {}},
      {"renew nil", ^(KovraRtcEngineKit* k) { return [k renewChannelKey:nil]; }, -2, {}, {}},
      {"renew", ^(KovraRtcEngineKit* k) { return [k renewChannelKey:@"k2"]; }, 0,
       {"renewChannelKey(k2)"}, {}},
      {"profile", ^(KovraRtcEngineKit* k) { return [k setChannelProfile:1]; }, 0,
       {"setChannelProfile(1)"}, {}},
      {"role, nil key as empty text",
       ^(KovraRtcEngineKit* k) { return [k setClientRole:2 withKey:nil]; }, 0,
       {"setClientRole(2,)"}, {}},
      {"echo test", ^(KovraRtcEngineKit* k) { return [k startEchoTest:nil]; }, 0,
       {"startEchoTest()"}, {}},
      {"stop echo", ^(KovraRtcEngineKit* k) { return [k stopEchoTest]; }, 0, {"stopEchoTest()"}, {}},
      {"lastmile on", ^(KovraRtcEngineKit* k) { return [k enableLastmileTest]; }, 0,
       {"enableLastmileTest()"}, {}},
      {"lastmile off", ^(KovraRtcEngineKit* k) { return [k disableLastmileTest]; }, 0,
       {"disableLastmileTest()"}, {}},
      {"rate nil id", ^(KovraRtcEngineKit* k) { return [k rate:nil rating:5 description:nil]; }, -2,
       {}, {}},
      {"rate", ^(KovraRtcEngineKit* k) { return [k rate:@"cid" rating:5 description:nil]; }, 0,
       {"rate(cid,5,null)"}, {}},
      {"complain nil id", ^(KovraRtcEngineKit* k) { return [k complain:nil description:@"x"]; },
       -2, {}, {}},
      {"complain", ^(KovraRtcEngineKit* k) { return [k complain:@"cid" description:@"bad"]; }, 0,
       {"complain(cid,bad)"}, {}},
  });
  EXPECT_EQ(kit_.rtcChannelProfile, 1);
}

TEST_F(KovraKitCalls, JoinKeepsItsBlockOnlyPastTheNameCheckAndLeaveEmptiesViews) {
  __block int joins = 0;
  [kit_ joinChannelByKey:nil channelName:@"a" info:nil uid:1 joinSuccess:^(NSString*, NSUInteger, NSInteger) {
    ++joins;
  }];
  KovraRtcJoinSuccessBlock kept = kit_.joinSuccessBlock;
  ASSERT_TRUE(kept != nil);
  EXPECT_EQ([kit_ joinChannelByKey:nil channelName:@"" info:nil uid:1 joinSuccess:nil], -102);
  EXPECT_EQ(kit_.joinSuccessBlock, kept) << "the refused join keeps the block";
  kit_.joinSuccessBlock(@"a", 1, 2);
  EXPECT_EQ(joins, 1);

  KovraRtcVideoCanvas* canvas = [[KovraRtcVideoCanvas new] autorelease];
  [kit_ setUserView:canvas forUid:9];
  kit_.joined = YES;
  EXPECT_EQ([kit_.userViews count], 1u);
  [kit_ leaveChannel:^(KovraRtcStats*) {}];
  EXPECT_EQ([kit_.userViews count], 0u);
  EXPECT_FALSE(kit_.joined);
  EXPECT_TRUE(kit_.leaveChannelBlock != nil);
}

TEST_F(KovraKitCalls, CallIdAndTextResults) {
  engine_->setCallId(0, "call-\u00e9");
  EXPECT_STREQ([[kit_ getCallId] UTF8String], "call-\xc3\xa9");
  engine_->setCallId(-3, "");
  EXPECT_EQ([kit_ getCallId], nil);
}

TEST_F(KovraKitCalls, Audio) {
  run({
      {"enable", ^(KovraRtcEngineKit* k) { return [k enableAudio]; }, 0, {"enableAudio()"}, {}},
      {"disable", ^(KovraRtcEngineKit* k) { return [k disableAudio]; }, 0, {"disableAudio()"}, {}},
      {"mute me", ^(KovraRtcEngineKit* k) { return [k muteLocalAudioStream:YES]; }, 0, {},
       {R"({"rtc.audio.mute_me":true,"che.audio.mute_me":true})"}},
      {"mute peers", ^(KovraRtcEngineKit* k) { return [k muteAllRemoteAudioStreams:NO]; }, 0, {},
       {R"({"rtc.audio.mute_peers":false})"}},
      {"mute one peer, uid cut",
       ^(KovraRtcEngineKit* k) { return [k muteRemoteAudioStream:0x100000007ull mute:YES]; }, 0,
       {}, {R"({"rtc.audio.mute_peer":{"uid":7,"mute":true}})"}},
      {"speaker volume", ^(KovraRtcEngineKit* k) { return [k setSpeakerphoneVolume:80]; }, 0, {},
       {R"({"che.audio.output.volume":80})"}},
      {"volume indication, negative interval",
       ^(KovraRtcEngineKit* k) { return [k enableAudioVolumeIndication:-1 smooth:3]; }, 0, {},
       {R"({"che.audio.volume_indication":{"interval":0,"smooth":3}})"}},
      {"volume indication",
       ^(KovraRtcEngineKit* k) { return [k enableAudioVolumeIndication:200 smooth:8]; }, 0, {},
       {R"({"che.audio.volume_indication":{"interval":200,"smooth":8}})"}},
      {"recording volume 500", ^(KovraRtcEngineKit* k) { return [k adjustRecordingSignalVolume:500]; },
       0, {}, {R"({"che.audio.record.signal.volume":400})"}},
      {"recording volume -5", ^(KovraRtcEngineKit* k) { return [k adjustRecordingSignalVolume:-5]; },
       0, {}, {R"({"che.audio.record.signal.volume":0})"}},
      {"recording volume 250", ^(KovraRtcEngineKit* k) { return [k adjustRecordingSignalVolume:250]; },
       0, {}, {R"({"che.audio.record.signal.volume":250})"}},
      {"playout volume 401", ^(KovraRtcEngineKit* k) { return [k adjustPlaybackSignalVolume:401]; },
       0, {}, {R"({"che.audio.playout.signal.volume":400})"}},
      {"high quality",
       ^(KovraRtcEngineKit* k) {
         return [k setHighQualityAudioParametersWithFullband:YES stereo:NO fullBitrate:YES];
       },
       0, {}, {R"({"che.audio.codec.hq":{"fullband":true,"stereo":false,"fullBitrate":true}})"}},
      {"in-ear monitoring", ^(KovraRtcEngineKit* k) { return [k enableInEarMonitoring:YES]; }, 0,
       {}, {R"({"che.audio.headset.monitoring":true})"}},
      {"capture raw format",
       ^(KovraRtcEngineKit* k) {
         return [k setRecordingAudioFrameParametersWithSampleRate:16000
                                                          channel:1
                                                             mode:2
                                                   samplesPerCall:160];
       },
       0, {},
       {R"({"che.audio.set_capture_raw_audio_format":{"sampleRate":16000,"channelCnt":1,"mode":2,"samplesPerCall":160}})"}},
      {"render raw format",
       ^(KovraRtcEngineKit* k) {
         return [k setPlaybackAudioFrameParametersWithSampleRate:48000
                                                         channel:2
                                                            mode:0
                                                  samplesPerCall:480];
       },
       0, {},
       {R"({"che.audio.set_render_raw_audio_format":{"sampleRate":48000,"channelCnt":2,"mode":0,"samplesPerCall":480}})"}},
  });
}

TEST_F(KovraKitCalls, RecordingAndMixing) {
  NSString* longPath = [@"/m/" stringByPaddingToLength:600 withString:@"x" startingAtIndex:0];
  engine_->setIntAnswer("che.audio.get_mixing_file_length_ms", 0, 1234);
  engine_->setIntAnswer("che.audio.get_mixing_file_played_ms", -10, 0);
  run({
      {"record nil", ^(KovraRtcEngineKit* k) { return [k startAudioRecording:nil]; }, -2, {}, {}},
      {"record", ^(KovraRtcEngineKit* k) { return [k startAudioRecording:@"/tmp/a \u00e9.wav"]; }, 0,
       {}, {"{\"che.audio.start_recording\":\"/tmp/a \xc3\xa9.wav\"}"}},
      {"stop record", ^(KovraRtcEngineKit* k) { return [k stopAudioRecording]; }, 0, {},
       {R"({"che.audio.stop_recording":true})"}},
      {"mix empty", ^(KovraRtcEngineKit* k) { return [k startAudioMixing:@"" loopback:NO replace:NO cycle:1]; },
       -2, {}, {}},
      {"mix, quotes and backslash escaped",
       ^(KovraRtcEngineKit* k) {
         return [k startAudioMixing:@"/m/\"x\"\\y.mp3" loopback:YES replace:NO cycle:3];
       },
       0, {},
       {R"({"che.audio.start_file_as_playout":{"filePath":"/m/\"x\"\\y.mp3","loopback":true,"replace":false,"cycle":3}})"}},
      {"mix, 600-character path refused",
       ^(KovraRtcEngineKit* k) { return [k startAudioMixing:longPath loopback:NO replace:NO cycle:1]; },
       -2, {}, {}},
      {"stop mix", ^(KovraRtcEngineKit* k) { return [k stopAudioMixing]; }, 0, {},
       {R"({"che.audio.stop_file_as_playout":true})"}},
      {"pause mix", ^(KovraRtcEngineKit* k) { return [k pauseAudioMixing]; }, 0, {},
       {R"({"che.audio.pause_file_as_playout":true})"}},
      {"resume mix", ^(KovraRtcEngineKit* k) { return [k resumeAudioMixing]; }, 0, {},
       {R"({"che.audio.pause_file_as_playout":false})"}},
      {"mix volume", ^(KovraRtcEngineKit* k) { return [k adjustAudioMixingVolume:50]; }, 0, {},
       {R"({"che.audio.set_file_as_playout_volume":50})"}},
      {"mix duration", ^(KovraRtcEngineKit* k) { return [k getAudioMixingDuration]; }, 1234,
       {"getInt(che.audio.get_mixing_file_length_ms)"}, {}},
      {"mix position, read fails", ^(KovraRtcEngineKit* k) { return [k getAudioMixingCurrentPosition]; },
       -10, {"getInt(che.audio.get_mixing_file_played_ms)"}, {}},
  });
}

// One bound for every selector that makes JSON of an application's text:
// the parameter as the engine receives it ({"key":value}, or the request of
// a read), escaped, at most 510 characters. Each selector is driven at
// exactly 510 (sent whole) and 511 (-2, nothing sent), with a short text
// first to learn what the selector adds around the text.
TEST_F(KovraKitCalls, EveryTextMadeIntoJsonIsBoundTo510Characters) {
  struct TextRow {
    const char* name;
    const char* prefix;
    int (^call)(KovraRtcEngineKit* kit, NSString* text);
    // A read: the request is recorded as a call, and its answer is nil.
    bool read;
  };
  const TextRow rows[] = {
      {"startAudioRecording:", "/tmp/",
       ^(KovraRtcEngineKit* k, NSString* t) { return [k startAudioRecording:t]; }, false},
      {"startAudioMixing:loopback:replace:cycle:", "/tmp/",
       ^(KovraRtcEngineKit* k, NSString* t) {
         return [k startAudioMixing:t loopback:NO replace:YES cycle:2];
       },
       false},
      {"checkAVUrlCompatibility:completionBlock:", "http://127.0.0.1/",
       ^(KovraRtcEngineKit* k, NSString* t) {
         return [k checkAVUrlCompatibility:[NSURL URLWithString:t] completionBlock:nil];
       },
       false},
      {"startRecordingService:", "key-",
       ^(KovraRtcEngineKit* k, NSString* t) { return [k startRecordingService:t]; }, false},
      {"stopRecordingService:", "key-",
       ^(KovraRtcEngineKit* k, NSString* t) { return [k stopRecordingService:t]; }, false},
      {"startPlayingStream:", "http://127.0.0.1/",
       ^(KovraRtcEngineKit* k, NSString* t) { return [k startPlayingStream:t]; }, false},
      {"setLogFile:", "/tmp/",
       ^(KovraRtcEngineKit* k, NSString* t) { return [k setLogFile:t]; }, false},
      {"getParameter:args:", "a",
       ^(KovraRtcEngineKit* k, NSString* t) {
         return [k getParameter:@"che.video.user.params" args:t] != nil ? 0 : -2;
       },
       true},
  };
  auto textOf = [](const std::string& prefix, size_t length) {
    std::string text = prefix;
    text.resize(length, 'x');
    return [NSString stringWithUTF8String:text.c_str()];
  };
  // What the engine received: the parameter text, or a read's request.
  auto sent = [&](bool read) -> std::vector<std::string> {
    if (!read) return engine_->parameters();
    std::vector<std::string> requests;
    const std::string head = "getParameters(";
    for (const std::string& call : engine_->calls())
      if (call.rfind(head, 0) == 0) requests.push_back(call.substr(head.size(), call.size() - head.size() - 1));
    return requests;
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string prefix = row.prefix;
    engine_->clear();
    @autoreleasepool {
      const int shortResult = row.call(kit_, textOf(prefix, prefix.size() + 1));
      if (!row.read) EXPECT_EQ(shortResult, 0);
    }
    std::vector<std::string> texts = sent(row.read);
    ASSERT_EQ(texts.size(), 1u);
    const size_t around = texts[0].size() - (prefix.size() + 1);

    engine_->clear();
    @autoreleasepool {
      const int result = row.call(kit_, textOf(prefix, 510 - around));
      if (!row.read) EXPECT_EQ(result, 0) << "510 characters are sent";
    }
    texts = sent(row.read);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 510u) << texts[0];

    engine_->clear();
    @autoreleasepool {
      EXPECT_EQ(row.call(kit_, textOf(prefix, 511 - around)), -2) << "511 characters are refused";
    }
    EXPECT_TRUE(sent(row.read).empty()) << "nothing is sent: " << sent(row.read)[0].size();
  }
  // The bound counts the text as escaped: 300 quotes are 600 characters.
  engine_->clear();
  EXPECT_EQ([kit_ startAudioRecording:[@"" stringByPaddingToLength:300 withString:@"\"" startingAtIndex:0]], -2);
  EXPECT_TRUE(engine_->parameters().empty());
}

TEST_F(KovraKitCalls, Video) {
  run({
      {"enable", ^(KovraRtcEngineKit* k) { return [k enableVideo]; }, 0, {"enableVideo()"}, {}},
      {"local video off", ^(KovraRtcEngineKit* k) { return [k enableLocalVideo:NO]; }, 0, {},
       {R"({"rtc.video.capture":false,"che.video.local.capture":false,"che.video.local.render":false,"che.video.local.send":false})"}},
      {"profile", ^(KovraRtcEngineKit* k) { return [k setVideoProfile:40 swapWidthAndHeight:YES]; },
       0, {"setVideoProfile(40,true)"}, {}},
      {"prefer frame rate", ^(KovraRtcEngineKit* k) { return [k setVideoQualityParameters:YES]; }, 0,
       {}, {R"({"rtc.video.prefer_frame_rate":true})"}},
      {"dual stream", ^(KovraRtcEngineKit* k) { return [k enableDualStreamMode:YES]; }, 0, {},
       {R"({"rtc.dual_stream_mode":true})"}},
      {"remote stream", ^(KovraRtcEngineKit* k) { return [k setRemoteVideoStream:9 type:1]; }, 0, {},
       {R"({"rtc.video.set_remote_video_stream":{"uid":9,"stream":1}})"}},
      {"mute me", ^(KovraRtcEngineKit* k) { return [k muteLocalVideoStream:YES]; }, 0, {},
       {R"({"rtc.video.mute_me":true,"che.video.local.send":false})"}},
      {"send on", ^(KovraRtcEngineKit* k) { return [k enableLocalVideoSend:true]; }, 0, {},
       {R"({"rtc.video.mute_me":false,"che.video.local.send":true})"}},
      {"mute peers", ^(KovraRtcEngineKit* k) { return [k muteAllRemoteVideoStreams:YES]; }, 0, {},
       {R"({"rtc.video.mute_peers":true})"}},
      {"mute one peer", ^(KovraRtcEngineKit* k) { return [k muteRemoteVideoStream:3 mute:NO]; }, 0,
       {}, {R"({"rtc.video.mute_peer":{"uid":3,"mute":false}})"}},
      {"capture", ^(KovraRtcEngineKit* k) { return [k enableLocalVideoCapture:false]; }, 0, {},
       {R"({"che.video.local.capture":false})"}},
      {"render", ^(KovraRtcEngineKit* k) { return [k enableLocalVideoRender:true]; }, 0, {},
       {R"({"che.video.local.render":true})"}},
      {"web interop", ^(KovraRtcEngineKit* k) { return [k enableWebSdkInteroperability:YES]; }, 0,
       {},
       {R"({"rtc.video.web_h264_interop_enable":true,"che.video.web_h264_interop_enable":true})"}},
      {"camera", ^(KovraRtcEngineKit* k) { return [k setVideoCamera:1]; }, 0, {},
       {R"({"che.video.local.camera_index":1})"}},
      {"stop all remote", ^(KovraRtcEngineKit* k) { return [k stopAllRemoteVideo]; }, 0, {},
       {R"({"che.video.peer.stop_all_renders":true})"}},
      {"remote video, uid kept 64-bit",
       ^(KovraRtcEngineKit* k) { return [k enableRemoteVideo:YES andUid:0x100000002ull]; }, 0, {},
       {R"({"che.video.peer.receive":{"enable":true,"uid":4294967298}})"}},
      {"stop remote", ^(KovraRtcEngineKit* k) { return [k stopRemoteVideo:12]; }, 0, {},
       {R"({"che.video.peer.stop_video":12})"}},
      {"stop preview", ^(KovraRtcEngineKit* k) { return [k stopPreview]; }, 0, {"stopPreview()"}, {}},
      {"disable", ^(KovraRtcEngineKit* k) { return [k disableVideo]; }, 0, {"disableVideo()"}, {}},
  });
  EXPECT_FALSE(kit_.videoEnabled);
  EXPECT_TRUE(kit_.videoMuteMe);
  EXPECT_TRUE(kit_.videoMuteAllPeers);
}

TEST_F(KovraKitCalls, SwitchCameraTogglesAndPreviewSelectsTheCameraFirst) {
  run({
      {"switch to 1", ^(KovraRtcEngineKit* k) { return [k switchCamera]; }, 0, {},
       {R"({"che.video.local.camera_index":1})"}},
      {"preview on 1", ^(KovraRtcEngineKit* k) { return [k startPreview]; }, 0, {"startPreview()"},
       {R"({"che.video.local.camera_index":1})"}},
      {"switch back to 0", ^(KovraRtcEngineKit* k) { return [k switchCamera]; }, 0, {},
       {R"({"che.video.local.camera_index":0})"}},
  });
  EXPECT_EQ(kit_.cameraIndex, 0);
}

TEST_F(KovraKitCalls, ViewsAndRendering) {
  KovraRtcVideoCanvas* canvas = [[KovraRtcVideoCanvas new] autorelease];
  canvas.view = (NSView*)testView();
  canvas.renderMode = 2;
  canvas.uid = 0x100000005ull;
  run({
      {"local nil unbinds", ^(KovraRtcEngineKit* k) { return [k setupLocalVideo:nil]; }, 0,
       {"setVideoCanvas(null,1,0)"}, {}},
      {"local ignores the canvas uid", ^(KovraRtcEngineKit* k) { return [k setupLocalVideo:canvas]; },
       0, {"setVideoCanvas(" + viewText() + ",2,0)"}, {}},
      {"remote nil", ^(KovraRtcEngineKit* k) { return [k setupRemoteVideo:nil]; }, -2, {}, {}},
      {"remote", ^(KovraRtcEngineKit* k) { return [k setupRemoteVideo:canvas]; }, 0,
       {"setVideoCanvas(" + viewText() + ",2,5)"}, {}},
      {"local render mode", ^(KovraRtcEngineKit* k) { return [k setLocalRenderMode:2]; }, 0, {},
       {R"({"che.video.render_mode":{"uid":0,"mode":2}})"}},
      {"remote render mode, uid 64-bit",
       ^(KovraRtcEngineKit* k) { return [k setRemoteRenderMode:0x100000001ull mode:1]; }, 0, {},
       {R"({"che.video.render_mode":{"uid":4294967297,"mode":1}})"}},
      {"switch view", ^(KovraRtcEngineKit* k) { return [k switchView:1 andAnother:2]; }, 0, {},
       {R"({"che.video.switch_view_by_uid":{"uid1":1,"uid2":2}})"}},
      {"orientation", ^(KovraRtcEngineKit* k) { return [k setViewOrietation:90]; }, 0, {},
       {R"({"che.video.view_orientation":{"uid":0,"orientation":90}})"}},
      {"clear layout", ^(KovraRtcEngineKit* k) { return [k clearVideoCompositingLayout]; }, 0,
       {"clearVideoCompositingLayout()"}, {}},
  });
}

TEST_F(KovraKitCalls, CompositingLayoutKeepsRegionOrderAndValuesAsSet) {
  KovraRtcVideoCompositingLayout* layout = [[KovraRtcVideoCompositingLayout new] autorelease];
  engine_->clear();
  EXPECT_EQ([kit_ setVideoCompositingLayout:nil], -2);
  EXPECT_EQ([kit_ setVideoCompositingLayout:layout], -2) << "no regions";
  layout.regions = @[];
  EXPECT_EQ([kit_ setVideoCompositingLayout:layout], -2) << "empty regions";
  EXPECT_TRUE(engine_->calls().empty());

  struct Want {
    NSUInteger uid;
    double x, y, w, h;
    NSInteger z;
    double alpha;
    NSUInteger mode;
    bool setAlpha;
  };
  const Want wants[] = {{30, 0.5, 0.25, 0.5, 0.5, 2, 0.75, 1, true},
                        {10, 0, 0, 1, 1, 0, 0, 0, false},
                        {0x100000014ull, 0.1, 0.2, 0.3, 0.4, 5, 1, 2, true}};
  NSMutableArray* regions = [NSMutableArray array];
  for (const Want& w : wants) {
    KovraRtcVideoCompositingRegion* r = [[KovraRtcVideoCompositingRegion new] autorelease];
    r.uid = w.uid;
    r.x = w.x;
    r.y = w.y;
    r.width = w.w;
    r.height = w.h;
    r.zOrder = w.z;
    if (w.setAlpha) r.alpha = w.alpha;
    r.renderMode = w.mode;
    [regions addObject:r];
  }
  layout.regions = regions;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.appData = @"d\u00e9";
  ASSERT_EQ([kit_ setVideoCompositingLayout:layout], 0);
  EXPECT_EQ(engine_->lastCall(), "setVideoCompositingLayout(640,360,null,3,d\xc3\xa9,3)")
      << "nil colour as null; the data length in bytes";
  const auto got = engine_->lastRegions();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].uid, static_cast<uint32_t>(wants[i].uid)) << i;
    EXPECT_EQ(got[i].x, wants[i].x) << i;
    EXPECT_EQ(got[i].y, wants[i].y) << i;
    EXPECT_EQ(got[i].width, wants[i].w) << i;
    EXPECT_EQ(got[i].height, wants[i].h) << i;
    EXPECT_EQ(got[i].zOrder, wants[i].z) << i;
    EXPECT_EQ(got[i].alpha, wants[i].setAlpha ? wants[i].alpha : 0.0) << i;
    EXPECT_EQ(got[i].renderMode, static_cast<int>(wants[i].mode)) << i;
  }
  layout.backgroundColor = @"#102030";
  ASSERT_EQ([kit_ setVideoCompositingLayout:layout], 0);
  EXPECT_EQ(engine_->lastCall(), "setVideoCompositingLayout(640,360,#102030,3,d\xc3\xa9,3)");
}

TEST_F(KovraKitCalls, ScreenStreamsAndEncryption) {
  run({
      {"screen capture", ^(KovraRtcEngineKit* k) { return [k startScreenCapture:77]; }, 0, {},
       {R"({"che.video.start_screen_capture":77})"}},
      {"stop screen", ^(KovraRtcEngineKit* k) { return [k stopScreenCapture]; }, 0, {},
       {R"({"che.video.stop_screen_capture":true})"}},
      {"screen window", ^(KovraRtcEngineKit* k) { return [k setScreenCaptureId:5]; }, 0, {},
       {R"({"che.video.set_screen_capture_window":5})"}},
      {"send nil", ^(KovraRtcEngineKit* k) { return [k sendStreamMessage:4 data:nil]; }, -2, {}, {}},
      {"send empty", ^(KovraRtcEngineKit* k) { return [k sendStreamMessage:4 data:[NSData data]]; },
       -2, {}, {}},
      {"send",
       ^(KovraRtcEngineKit* k) {
         return [k sendStreamMessage:4 data:[NSData dataWithBytes:"hi" length:2]];
       },
       0, {"sendStreamMessage(4,hi,2)"}, {}},
      {"mode empty is absent", ^(KovraRtcEngineKit* k) { return [k setEncryptionMode:@""]; }, 0,
       {"setEncryptionMode(null)"}, {}},
      {"mode", ^(KovraRtcEngineKit* k) { return [k setEncryptionMode:@"aes-128-xts"]; }, 0,
       {"setEncryptionMode(aes-128-xts)"}, {}},
      {"secret nil is absent", ^(KovraRtcEngineKit* k) { return [k setEncryptionSecret:nil]; }, 0,
       {"setEncryptionSecret(null)"}, {}},
  });
}

TEST_F(KovraKitCalls, DataStreamIds) {
  engine_->clear();
  EXPECT_EQ([kit_ createDataStream:nullptr reliable:YES ordered:YES], -2);
  EXPECT_TRUE(engine_->calls().empty());
  NSInteger streamId = 99;
  engine_->setDataStream(-5, 0);
  EXPECT_EQ([kit_ createDataStream:&streamId reliable:YES ordered:NO], -5);
  EXPECT_EQ(streamId, 0) << "an engine failure leaves the id 0";
  engine_->setDataStream(0, 3);
  EXPECT_EQ([kit_ createDataStream:&streamId reliable:NO ordered:YES], 0);
  EXPECT_EQ(streamId, 3);
  EXPECT_EQ(engine_->lastCall(), "createDataStream(false,true)");
}

TEST_F(KovraKitCalls, ServicesParametersAndLogs) {
  run({
      {"recording service nil", ^(KovraRtcEngineKit* k) { return [k startRecordingService:nil]; },
       -2, {}, {}},
      {"recording service", ^(KovraRtcEngineKit* k) { return [k startRecordingService:@"rk"]; }, 0,
       {}, {R"({"rtc.api.start_recording_service":"rk"})"}},
      {"stop recording service", ^(KovraRtcEngineKit* k) { return [k stopRecordingService:@"rk"]; },
       0, {}, {R"({"rtc.api.stop_recording_service":"rk"})"}},
      {"stop recording service empty", ^(KovraRtcEngineKit* k) { return [k stopRecordingService:@""]; },
       -2, {}, {}},
      {"refresh", ^(KovraRtcEngineKit* k) { return [k refreshRecordingServiceStatus]; }, 0, {},
       {R"({"rtc.api.query_recording_service_status":true})"}},
      {"play stream empty answers 2", ^(KovraRtcEngineKit* k) { return [k startPlayingStream:@""]; },
       2, {}, {}},
      {"play stream", ^(KovraRtcEngineKit* k) { return [k startPlayingStream:@"http://127.0.0.1/s.flv"]; },
       0, {}, {R"({"rtc.api.video.start_play_stream":"http://127.0.0.1/s.flv"})"}},
      {"stop stream", ^(KovraRtcEngineKit* k) { return [k stopPlayingStream]; }, 0, {},
       {R"({"rtc.api.video.stop_play_stream":true})"}},
      {"parameters nil", ^(KovraRtcEngineKit* k) { return [k setParameters:nil]; }, -2, {}, {}},
      {"parameters as given", ^(KovraRtcEngineKit* k) { return [k setParameters:@"{\"che.x\":[1,2]}"]; },
       0, {}, {R"({"che.x":[1,2]})"}},
      {"log file empty", ^(KovraRtcEngineKit* k) { return [k setLogFile:@""]; }, -2, {}, {}},
      {"log file", ^(KovraRtcEngineKit* k) { return [k setLogFile:@"/tmp/k.log"]; }, 0, {},
       {R"({"rtc.log_file":"/tmp/k.log"})"}},
      {"log filter masked", ^(KovraRtcEngineKit* k) { return [k setLogFilter:0xFFFF]; }, 0, {},
       {"{\"rtc.log_filter\":" + std::to_string(0xFFFF & 0x80F) + "}"}},
  });
}

TEST_F(KovraKitCalls, GetParameterAsksForTheKeyAndGivesItsValue) {
  EXPECT_EQ([kit_ getParameter:nil args:nil], nil);
  engine_->setParametersAnswer(0, R"({"rtc.a":{"x":1,"n":"\u00e9"}})");
  NSString* value = [kit_ getParameter:@"rtc.a" args:@"b"];
  EXPECT_STREQ([value UTF8String], "{\"x\":1,\"n\":\"\xc3\xa9\"}");
  EXPECT_EQ(engine_->lastCall(), "getParameters([\"rtc.a:b\"])");
  EXPECT_EQ([kit_ getParameter:@"rtc.other" args:nil], nil) << "absent member";
  EXPECT_EQ(engine_->lastCall(), "getParameters([\"rtc.other\"])");
  engine_->setParametersAnswer(-10, "");
  EXPECT_EQ([kit_ getParameter:@"rtc.a" args:nil], nil);
}

TEST_F(KovraKitCalls, EngineCodesPassUnchanged) {
  engine_->setResult(-114);
  EXPECT_EQ([kit_ sendStreamMessage:1 data:[NSData dataWithBytes:"x" length:1]], -114);
  engine_->setParameterResult(-1);
  EXPECT_EQ([kit_ muteLocalAudioStream:NO], -1);
}

// The extension's operations on its own kind of kit.
TEST_F(KovraKitCalls, ExtensionOperations) {
  KovraRtcEngineKit* ext = [[KovraRtcEngineKit alloc] initWithAppId:@"app" extensionDelegate:nil];
  RecordingKitEngine* engine = engineOf(ext);
  EXPECT_EQ([ext getEngineEx], ext.engine);
  std::swap(kit_, ext);
  std::swap(engine_, engine);
  run({
      {"profile empty", ^(KovraRtcEngineKit* k) { return [k setProfile:@"" merge:YES]; }, -2, {}, {}},
      {"profile", ^(KovraRtcEngineKit* k) { return [k setProfile:@"{\"a\":1}" merge:YES]; }, 0,
       {"setProfile({\"a\":1},true)"}, {}},
      {"recap -100 sent as 0", ^(KovraRtcEngineKit* k) { return [k enableRecap:-100]; }, 0, {},
       {R"({"che.audio.recap.interval":0})"}},
      {"recap", ^(KovraRtcEngineKit* k) { return [k enableRecap:300]; }, 0, {},
       {R"({"che.audio.recap.interval":300})"}},
      {"play recap", ^(KovraRtcEngineKit* k) { return [k playRecap]; }, 0, {},
       {R"({"che.audio.recap.start_play":true})"}},
      {"audio quality", ^(KovraRtcEngineKit* k) { return [k enableAudioQualityIndication:YES]; }, 0,
       {}, {R"({"rtc.audio_quality_indication":true})"}},
      {"transport quality", ^(KovraRtcEngineKit* k) { return [k enableTransportQualityIndication:NO]; },
       0, {}, {R"({"rtc.transport_quality_indication":false})"}},
      {"custom profile",
       ^(KovraRtcEngineKit* k) {
         return [k setVideoProfileEx:640 andHeight:480 andFrameRate:15 andBitrate:500];
       },
       0, {"setVideoProfileEx(640,480,15,500)"}, {}},
      {"report nil", ^(KovraRtcEngineKit* k) { return [k sendReportData:nil type:2]; }, -2, {}, {}},
      {"report",
       ^(KovraRtcEngineKit* k) {
         return [k sendReportData:[NSData dataWithBytes:"xyz" length:3] type:2];
       },
       0, {"sendReportMessage(xyz,3,2)"}, {}},
  });
  std::swap(kit_, ext);
  std::swap(engine_, engine);

  EXPECT_EQ([ext getParameters:nil], nil);
  engine->setParametersAnswer(0, R"({"rtc.user":"Jos\u00e9 \u4e2d"})");
  EXPECT_STREQ([[ext getParameters:@"[\"rtc.user\"]"] UTF8String],
               "{\"rtc.user\":\"Jos\xc3\xa9 \xe4\xb8\xad\"}")
      << "the answer is decoded as UTF-8";
  EXPECT_EQ(engine->lastCall(), "getParameters([\"rtc.user\"])");
  engine->setParametersAnswer(-10, "");
  EXPECT_EQ([ext getParameters:@"[\"rtc.user\"]"], nil);

  EXPECT_EQ([ext makeQualityReportUrl:nil listenerUid:1 speakerrUid:2 reportFormat:1], nil);
  engine->setReportUrl(0, "http://127.0.0.1/zeldk/public/report?listener=1");
  EXPECT_STREQ([[ext makeQualityReportUrl:@"ch" listenerUid:0x100000001ull speakerrUid:2
                             reportFormat:1] UTF8String],
               "http://127.0.0.1/zeldk/public/report?listener=1");
  EXPECT_EQ(engine->lastCall(), "makeQualityReportUrl(ch,1,2,1)");
  engine->setReportUrl(-2, "");
  EXPECT_EQ([ext makeQualityReportUrl:@"ch" listenerUid:0 speakerrUid:2 reportFormat:0], nil);
  [ext release];
}

}  // namespace
