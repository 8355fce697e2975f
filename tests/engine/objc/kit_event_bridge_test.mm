// The event bridge: engine callbacks from a second thread reach the
// delegate or the block on the main queue stand-in, converted as the kit's
// application expects; code 0, empty ids and teardown drop what they must.
#import "tests/engine/objc/kit_test_support.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#import "engine/objc/KovraExtension.h"
#import "engine/objc/KovraRtcEngineKitInternal.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"

using kit_test::KitTest;
using kit_test::engineOf;
using kovra::rtc::IRtcEngineEventHandler;
using kovra::rtc::IRtcEngineEventHandlerEx;

namespace {

using Fire = std::function<void(IRtcEngineEventHandlerEx*)>;

// Runs the callbacks on a thread of their own, as the engine's
// notification thread would.
void fromSecondThread(IRtcEngineEventHandler* handler, const std::vector<Fire>& fires) {
  auto* ex = static_cast<IRtcEngineEventHandlerEx*>(handler);
  std::thread t([&] {
    @autoreleasepool {
      for (const Fire& f : fires) f(ex);
    }
  });
  t.join();
}

kovra::rtc::RtcStats statsOf(uint32_t duration) {
  kovra::rtc::RtcStats s;
  s.duration = duration;
  s.txBytes = 1000;
  s.rxBytes = 2000;
  s.txKBitrate = 9;
  s.rxKBitrate = 8;
  s.rxAudioKBitrate = 31;
  s.txAudioKBitrate = 32;
  s.rxVideoKBitrate = 401;
  s.txVideoKBitrate = 402;
  s.users = 3;
  return s;
}

class KovraKitBridge : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    delegate_ = [[KovraRecordingDelegate alloc] init];
    kit_ = [KovraRtcEngineKit sharedEngineWithAppId:@"app" delegate:delegate_];
  }
  void TearDown() override {
    kit_.kovraRtcEngineDelegate = nil;
    [[KovraMainQueue mainQueue] drain];
    [delegate_ release];
    KitTest::TearDown();
  }
  IRtcEngineEventHandler* handler() { return kit_.eventHandler; }
  std::vector<std::string> deliver(const std::vector<Fire>& fires) {
    fromSecondThread(handler(), fires);
    [[KovraMainQueue mainQueue] drain];
    return [delegate_ events];
  }

  KovraRecordingDelegate* delegate_ = nil;
  KovraRtcEngineKit* kit_ = nil;
};

struct EventCase {
  const char* name;
  Fire fire;
  // What the delegate hears; empty when the event must be dropped.
  std::string heard;
};

TEST_F(KovraKitBridge, EveryCallbackReachesTheDelegateConvertedOnTheMainQueue) {
  static const kovra::rtc::AudioVolumeInfo speakers[] = {{7, 100}, {0x80000001u, 3}};
  const std::vector<EventCase> cases = {
      {"join", [](auto* h) { h->onJoinChannelSuccess("r\xc3\xa9", 0xFFFFFFFFu, 12); },
       "join r\u00e9 4294967295 12"},
      {"join without a name", [](auto* h) { h->onJoinChannelSuccess(nullptr, 1, 1); }, ""},
      {"rejoin", [](auto* h) { h->onRejoinChannelSuccess("r", 5, 3); }, "rejoin r 5 3"},
      {"warning", [](auto* h) { h->onWarning(104, "w"); }, "warning 104"},
      {"warning 0", [](auto* h) { h->onWarning(0, "w"); }, ""},
      {"error", [](auto* h) { h->onError(17, "e"); }, "error 17"},
      {"error 0", [](auto* h) { h->onError(0, "e"); }, ""},
      {"audio quality", [](auto* h) { h->onAudioQuality(9, 2, 65535, 40); },
       "audioQuality 9 2 65535 40"},
      {"volume", [](auto* h) { h->onAudioVolumeIndication(speakers, 2, 120); },
       "volume 120 7:100 2147483649:3"},
      {"volume, no speakers", [](auto* h) { h->onAudioVolumeIndication(speakers, 0, 1); }, ""},
      {"volume, null list", [](auto* h) { h->onAudioVolumeIndication(nullptr, 2, 1); }, ""},
      {"leave, bitrates left 0", [](auto* h) { h->onLeaveChannel(statsOf(60)); },
       "leave 60 1000 2000 0 0 0 0 3"},
      {"leave, duration 0 all 0", [](auto* h) { h->onLeaveChannel(statsOf(0)); },
       "leave 0 0 0 0 0 0 0 0"},
      {"stats, all eight", [](auto* h) { h->onRtcStats(statsOf(61)); },
       "stats 61 1000 2000 32 31 402 401 3"},
      {"audio device", [](auto* h) { h->onAudioDeviceStateChanged("mic-\xc3\xa9", 0, 1); },
       "device mic-\u00e9 0 1"},
      {"video device", [](auto* h) { h->onVideoDeviceStateChanged("cam", 3, 0); }, "device cam 3 0"},
      {"device, empty id", [](auto* h) { h->onAudioDeviceStateChanged("", 1, 1); }, ""},
      {"device, null id", [](auto* h) { h->onVideoDeviceStateChanged(nullptr, 3, 1); }, ""},
      {"mixing finished", [](auto* h) { h->onAudioMixingFinished(); }, "mixingFinished"},
      {"network", [](auto* h) { h->onNetworkQuality(4, 1, 2); }, "network 4 1 2"},
      {"lastmile", [](auto* h) { h->onLastmileQuality(3); }, "lastmile 3"},
      {"first local", [](auto* h) { h->onFirstLocalVideoFrame(640, 360, 88); },
       "firstLocal 640x360 88"},
      {"first decoded", [](auto* h) { h->onFirstRemoteVideoDecoded(11, 320, 240, 5); },
       "firstDecoded 11 320x240 5"},
      {"size changed", [](auto* h) { h->onVideoSizeChanged(11, 1280, 720, 90); },
       "sizeChanged 11 1280x720 90"},
      {"first frame", [](auto* h) { h->onFirstRemoteVideoFrame(11, 320, 240, 6); },
       "firstFrame 11 320x240 6"},
      {"user joined", [](auto* h) { h->onUserJoined(12, 7); }, "userJoined 12 7"},
      {"offline", [](auto* h) { h->onUserOffline(12, kovra::rtc::USER_OFFLINE_DROPPED); },
       "offline 12 1"},
      {"audio muted", [](auto* h) { h->onUserMuteAudio(12, true); }, "audioMuted 1 12"},
      {"video muted", [](auto* h) { h->onUserMuteVideo(12, false); }, "videoMuted 0 12"},
      {"video enabled", [](auto* h) { h->onUserEnableVideo(12, true); }, "videoEnabled 1 12"},
      {"api", [](auto* h) { h->onApiCallExecuted("rtc.api.x", -3); }, "api rtc.api.x -3"},
      {"api, no name", [](auto* h) { h->onApiCallExecuted(nullptr, 0); }, ""},
      {"local stats",
       [](auto* h) {
         kovra::rtc::LocalVideoStats s;
         s.sentBitrate = 500;
         s.sentFrameRate = 15;
         h->onLocalVideoStats(s);
       },
       "localStats 500 15"},
      {"remote stats",
       [](auto* h) {
         kovra::rtc::RemoteVideoStats s;
         s.uid = 13;
         s.delay = 40;
         s.width = 640;
         s.height = 480;
         s.receivedBitrate = 300;
         s.receivedFrameRate = 24;
         s.rxStreamType = 1;
         h->onRemoteVideoStats(s);
       },
       "remoteStats 13 40 640 480 300 24 1"},
      {"camera ready", [](auto* h) { h->onCameraReady(); }, "cameraReady"},
      {"video stopped", [](auto* h) { h->onVideoStopped(); }, "videoStopped"},
      {"connection lost", [](auto* h) { h->onConnectionLost(); }, "connectionLost"},
      {"interrupted", [](auto* h) { h->onConnectionInterrupted(); }, "connectionInterrupted"},
      {"recording status", [](auto* h) { h->onRefreshRecordingServiceStatus(2); },
       "recordingStatus 2"},
      {"message", [](auto* h) { h->onStreamMessage(14, 2, "hello", 5); }, "message 14 2 hello"},
      {"message, empty", [](auto* h) { h->onStreamMessage(14, 2, "hello", 0); }, ""},
      {"message, null", [](auto* h) { h->onStreamMessage(14, 2, nullptr, 5); }, ""},
      {"message error", [](auto* h) { h->onStreamMessageError(14, 2, -5, 3, 1); },
       "messageError 14 2 -5 3 1"},
      {"media loaded", [](auto* h) { h->onMediaEngineLoadSuccess(); }, "mediaLoaded"},
      {"media call", [](auto* h) { h->onMediaEngineStartCallSuccess(); }, "mediaStartCall"},
      {"key request", [](auto* h) { h->onRequestChannelKey(); }, "requestKey"},
      {"media event 98 ignored", [](auto* h) { h->onMediaEngineEvent(98); }, ""},
      {"media event 99", [](auto* h) { h->onMediaEngineEvent(99); }, "route -1"},
      {"media event 104", [](auto* h) { h->onMediaEngineEvent(104); }, "route 4"},
      {"media event 105", [](auto* h) { h->onMediaEngineEvent(105); }, "route 5"},
      {"media event 106 ignored", [](auto* h) { h->onMediaEngineEvent(106); }, ""},
      {"media event 11 without its block", [](auto* h) { h->onMediaEngineEvent(11); }, ""},
  };
  std::vector<Fire> fires;
  std::vector<std::string> expected;
  for (const EventCase& c : cases) {
    fires.push_back(c.fire);
    if (!c.heard.empty()) expected.push_back(c.heard);
  }
  fromSecondThread(handler(), fires);
  EXPECT_TRUE([delegate_ events].empty()) << "nothing runs before the main queue drains";
  [[KovraMainQueue mainQueue] drain];
  EXPECT_EQ([delegate_ events], expected);
  EXPECT_TRUE([delegate_ allOnMainThread]);
  EXPECT_TRUE(kit_.joined) << "a join sets joined";
}

TEST_F(KovraKitBridge, BlockWinsOverTheDelegateUntilItIsCleared) {
  __block std::vector<std::string> heard;
  [kit_ setJoinSuccessBlock:^(NSString* channel, NSUInteger uid, NSInteger elapsed) {
    heard.push_back(std::string("block ") + [channel UTF8String] + " " + std::to_string(uid) +
                    " " + std::to_string(elapsed));
  }];
  deliver({[](auto* h) { h->onJoinChannelSuccess("a", 1, 2); }});
  EXPECT_EQ(heard, std::vector<std::string>{"block a 1 2"});
  EXPECT_TRUE([delegate_ events].empty());
  [kit_ setJoinSuccessBlock:nil];
  EXPECT_EQ(deliver({[](auto* h) { h->onJoinChannelSuccess("b", 3, 4); }}),
            std::vector<std::string>{"join b 3 4"});
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(KovraKitBridge, BlocksGetTheirArguments) {
  __block std::vector<std::string> heard;
  auto note = ^(std::string s) { heard.push_back(s); };
  [kit_ audioQualityBlock:^(NSUInteger uid, NSInteger q, NSUInteger d, NSUInteger l) {
    note("quality " + std::to_string(uid) + " " + std::to_string(q) + " " + std::to_string(d) +
         " " + std::to_string(l));
  }];
  [kit_ userOfflineBlock:^(NSUInteger uid) { note("offline " + std::to_string(uid)); }];
  [kit_ localVideoStatBlock:^(NSInteger b, NSInteger f) {
    note("local " + std::to_string(b) + " " + std::to_string(f));
  }];
  [kit_ remoteVideoStatBlock:^(NSUInteger u, NSInteger d, NSInteger b, NSInteger f) {
    note("remote " + std::to_string(u) + " " + std::to_string(d) + " " + std::to_string(b) + " " +
         std::to_string(f));
  }];
  [kit_ leaveChannelBlock:^(KovraRtcStats* s) {
    note("leave " + std::to_string(s.duration) + " " + std::to_string(s.txAudioKBitrate));
  }];
  [kit_ audioVolumeIndicationBlock:^(NSArray* speakers, NSInteger total) {
    note("volume " + std::to_string([speakers count]) + " " + std::to_string(total));
  }];
  [kit_ cameraReadyBlock:^{ note("camera"); }];
  [kit_ setCheckAVUrlCompletionBlock:^{ note("url checked"); }];
  [kit_ mediaEngineEventBlock:^(NSInteger) { note("media event block"); }];
  static const kovra::rtc::AudioVolumeInfo one[] = {{1, 2}};
  deliver({
      [](auto* h) { h->onAudioQuality(3, 4, 5, 6); },
      [](auto* h) { h->onUserOffline(8, kovra::rtc::USER_OFFLINE_QUIT); },
      [](auto* h) {
        kovra::rtc::LocalVideoStats s;
        s.sentBitrate = 9;
        s.sentFrameRate = 10;
        h->onLocalVideoStats(s);
      },
      [](auto* h) {
        kovra::rtc::RemoteVideoStats s;
        s.uid = 1;
        s.delay = 2;
        s.width = 99;
        s.receivedBitrate = 3;
        s.receivedFrameRate = 4;
        h->onRemoteVideoStats(s);
      },
      [](auto* h) { h->onLeaveChannel(statsOf(5)); },
      [](auto* h) { h->onAudioVolumeIndication(one, 1, 7); },
      [](auto* h) { h->onCameraReady(); },
      [](auto* h) { h->onMediaEngineEvent(11); },
      [](auto* h) { h->onMediaEngineEvent(104); },
  });
  const std::vector<std::string> expected = {
      "quality 3 4 5 6", "offline 8", "local 9 10", "remote 1 2 3 4", "leave 5 0",
      "volume 1 7",      "camera",    "url checked"};
  EXPECT_EQ(heard, expected) << "the media event block is never called";
  EXPECT_EQ([delegate_ events], std::vector<std::string>{"route 4"});
}

TEST_F(KovraKitBridge, SilentDelegateGetsNothingAndNothingFails) {
  KovraSilentDelegate* silent = [[KovraSilentDelegate new] autorelease];
  kit_.kovraRtcEngineDelegate = silent;
  fromSecondThread(handler(), {[](auto* h) { h->onJoinChannelSuccess("a", 1, 1); },
                               [](auto* h) { h->onError(3, "e"); },
                               [](auto* h) { h->onStreamMessage(1, 1, "x", 1); }});
  EXPECT_EQ([[KovraMainQueue mainQueue] pending], 0u) << "no receiver: nothing queued";
  kit_.kovraRtcEngineDelegate = nil;
  fromSecondThread(handler(), {[](auto* h) { h->onError(3, "e"); }});
  EXPECT_EQ([[KovraMainQueue mainQueue] pending], 0u);
}

TEST_F(KovraKitBridge, TeardownDropsAllButStreamMessagesAndTheirErrors) {
  [kit_ setDestroying:YES];
  __block int blocks = 0;
  [kit_ setErrorBlock:^(NSInteger) { ++blocks; }];
  const auto heard = deliver({
      [](auto* h) { h->onJoinChannelSuccess("a", 1, 1); },
      [](auto* h) { h->onError(5, "e"); },
      [](auto* h) { h->onUserJoined(2, 3); },
      [](auto* h) { h->onAudioDeviceStateChanged("d", 1, 1); },
      [](auto* h) { h->onMediaEngineEvent(104); },
      [](auto* h) { h->onStreamMessage(9, 1, "late", 4); },
      [](auto* h) { h->onStreamMessageError(9, 1, -2, 1, 0); },
  });
  EXPECT_EQ(heard, (std::vector<std::string>{"message 9 1 late", "messageError 9 1 -2 1 0"}));
  EXPECT_EQ(blocks, 0);
  EXPECT_FALSE(kit_.joined);
  [kit_ setDestroying:NO];
}

TEST_F(KovraKitBridge, ThousandEventsArriveInOrder) {
  std::vector<Fire> fires;
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    if (i % 3 == 0) {
      fires.push_back([i](auto* h) { h->onUserJoined(i, i); });
      expected.push_back("userJoined " + std::to_string(i) + " " + std::to_string(i));
    } else {
      fires.push_back([i](auto* h) { h->onLastmileQuality(i); });
      expected.push_back("lastmile " + std::to_string(i));
    }
  }
  EXPECT_EQ(deliver(fires), expected);
}

TEST_F(KovraKitBridge, InlineDeliveryRunsOnTheCallingThread) {
  ASSERT_EQ([kit_ enableMainQueueDispatch:NO], 0);
  fromSecondThread(handler(), {[](auto* h) { h->onUserJoined(5, 6); },
                               [](auto* h) { h->onError(7, "e"); }});
  EXPECT_EQ([[KovraMainQueue mainQueue] pending], 0u);
  EXPECT_EQ([delegate_ events], (std::vector<std::string>{"userJoined 5 6", "error 7"}))
      << "delivered before the callback returned";
  EXPECT_TRUE([delegate_ noneOnMainThread]);
  [kit_ enableMainQueueDispatch:YES];
}

TEST_F(KovraKitBridge, StoredCanvasBindsOnTheFirstDecodedFrameWithoutAnEvent) {
  KovraRtcVideoCanvas* canvas = [[KovraRtcVideoCanvas new] autorelease];
  NSObject* view = [[NSObject new] autorelease];
  canvas.view = (NSView*)view;
  canvas.renderMode = 2;
  canvas.uid = 9;
  [kit_ setUserView:canvas forUid:9];
  engineOf(kit_)->clear();
  const auto heard = deliver({[](auto* h) { h->onFirstRemoteVideoDecoded(9, 320, 240, 1); },
                              [](auto* h) { h->onFirstRemoteVideoDecoded(10, 320, 240, 2); }});
  char bound[80];
  std::snprintf(bound, sizeof(bound), "setVideoCanvas(ptr:%p,2,9)", (void*)view);
  EXPECT_EQ(engineOf(kit_)->calls(), std::vector<std::string>{bound});
  EXPECT_EQ(heard, std::vector<std::string>{"firstDecoded 10 320x240 2"});
}

TEST_F(KovraKitBridge, UserViewsChangeWhileTheBridgeLooksThemUp) {
  // The application stores and removes canvases on its thread (the
  // dictionary grows and shrinks) while the notification thread looks them
  // up: both take the dictionary's lock, and every binding is the canvas of
  // its own uid.
  constexpr int kUids = 512;
  constexpr int kFrames = 20000;
  NSMutableArray* canvases = [NSMutableArray array];
  for (int uid = 0; uid < kUids; ++uid) {
    KovraRtcVideoCanvas* canvas = [[KovraRtcVideoCanvas new] autorelease];
    canvas.uid = uid;
    canvas.renderMode = 1;
    [canvases addObject:canvas];
  }
  engineOf(kit_)->clear();
  std::atomic<bool> stop{false};
  std::thread engineThread([&] {
    @autoreleasepool {
      for (int i = 0; i < kFrames; ++i) {
        @autoreleasepool {
          handler()->onFirstRemoteVideoDecoded((i * 7) % kUids, 1, 1, 1);
        }
      }
    }
    stop = true;
  });
  int changes = 0;
  while (!stop) {
    @autoreleasepool {
      const int uid = changes % kUids;
      const bool removing = (changes / kUids) % 2 == 1;
      [kit_ setUserView:(removing ? nil : [canvases objectAtIndex:uid]) forUid:uid];
      ++changes;
    }
  }
  engineThread.join();
  [[KovraMainQueue mainQueue] drain];
  EXPECT_GT(changes, 0);
  size_t bound = 0;
  for (const auto& c : engineOf(kit_)->calls()) {
    unsigned uid = 0;
    int mode = 0;
    ASSERT_EQ(std::sscanf(c.c_str(), "setVideoCanvas(null,%d,%u)", &mode, &uid), 2) << c;
    EXPECT_EQ(mode, 1);
    ++bound;
  }
  EXPECT_EQ(bound + [delegate_ events].size(), static_cast<size_t>(kFrames))
      << "each frame either binds or is reported";
}

TEST_F(KovraKitBridge, TransportQualityAlwaysGoesThroughTheMainQueue) {
  KovraRecordingDelegate* d = [[KovraRecordingDelegate new] autorelease];
  KovraRtcEngineKit* ext = [KovraRtcEngineKit sharedEngineWithAppId:@"app" extensionDelegate:d];
  kit_test::keptEngines().push_back(engineOf(ext));
  ASSERT_EQ([ext enableMainQueueDispatch:NO], 0) << "the kit's own slot holds a kit here";
  auto* h = static_cast<IRtcEngineEventHandlerEx*>(ext.eventHandler);
  std::thread([&] {
    @autoreleasepool {
      h->onAudioTransportQuality(3, 999, 40, 2);
      h->onUserJoined(4, 5);
      [ext setDestroying:YES];
      h->onVideoTransportQuality(6, 999, 70, 1);
      h->onUserJoined(5, 5);
      [ext setDestroying:NO];
    }
  }).join();
  EXPECT_EQ([d events], std::vector<std::string>{"userJoined 4 5"}) << "inline, at once";
  [[KovraMainQueue mainQueue] drain];
  EXPECT_EQ([d events], (std::vector<std::string>{"userJoined 4 5", "audioTransport 3 40 2",
                                                  "videoTransport 6 70 1"}))
      << "transport quality queued even inline, and past teardown";
  [ext enableMainQueueDispatch:YES];
  ext.kovraRtcEngineDelegate = nil;
}

TEST_F(KovraKitBridge, MainRunLoopDrainsTheQueue) {
  fromSecondThread(handler(), {[](auto* h) { h->onUserJoined(1, 1); }});
  NSDate* until = [NSDate dateWithTimeIntervalSinceNow:2.0];
  while ([delegate_ events].empty() && [until timeIntervalSinceNow] > 0) {
    [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                             beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
  }
  EXPECT_EQ([delegate_ events], std::vector<std::string>{"userJoined 1 1"});
  EXPECT_TRUE([delegate_ allOnMainThread]);
}

}  // namespace
