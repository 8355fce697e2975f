// The kit's lifecycle against the recording engine: the shared slot, own
// kits, teardown order, dispatch switch, the refused app id, and a kit used
// after its engine went.
#import "tests/engine/objc/kit_test_support.h"

#include <thread>

#import "engine/objc/KovraRtcEngineKitInternal.h"

using kit_test::KitTest;
using kit_test::engineOf;
using kit_test::engines;
using kit_test::viewClears;

namespace {

class KovraKitLifecycle : public KitTest {};

TEST_F(KovraKitLifecycle, SharedKitIsOneKitWithOneEngineAndTheLastDelegate) {
  KovraRecordingDelegate* first = [[KovraRecordingDelegate new] autorelease];
  KovraRecordingDelegate* second = [[KovraRecordingDelegate new] autorelease];
  KovraRtcEngineKit* a = [KovraRtcEngineKit sharedEngineWithAppId:@"app-one" delegate:first];
  KovraRtcEngineKit* b = [KovraRtcEngineKit sharedEngineWithAppId:@"app-two" delegate:second];
  EXPECT_EQ(a, b);
  EXPECT_EQ(made(), 1u);
  EXPECT_EQ((id)b.kovraRtcEngineDelegate, (id)second);
  EXPECT_EQ(engineOf(a)->appId(), "app-one") << "later app ids are not used";
  EXPECT_TRUE(engineOf(a)->exHandler());
  EXPECT_EQ(engineOf(a)->handler(), a.eventHandler);
  EXPECT_EQ([a getNativeHandle], (void*)a.engine);

  __block int errors = 0;
  KovraRtcEngineKit* c =
      [KovraRtcEngineKit sharedEngineWithAppId:@"app-three" error:^(NSInteger) { ++errors; }];
  EXPECT_EQ(c, a);
  EXPECT_EQ((id)c.kovraRtcEngineDelegate, (id)second) << "the error form keeps the delegate";
  ASSERT_TRUE(c.errorBlock != nil);
  c.errorBlock(5);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(made(), 1u);
}

TEST_F(KovraKitLifecycle, ConcurrentFirstCallsMakeOneKit) {
  std::vector<std::thread> threads;
  std::vector<void*> kits(8, nullptr);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &kits] {
      @autoreleasepool {
        kits[i] = (void*)[KovraRtcEngineKit sharedEngineWithAppId:@"app" delegate:nil];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (void* k : kits) EXPECT_EQ(k, kits[0]);
  EXPECT_EQ(made(), 1u);
}

TEST_F(KovraKitLifecycle, DestroyReleasesInOrderAndAlwaysClearsViews) {
  KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"app" delegate:nil];
  kit_test::RecordingKitEngine* engine = engineOf(kit);
  ASSERT_EQ([kit initAdm], 0);
  ASSERT_EQ([kit initVdm], 0);
  const int clearsBefore = viewClears();
  [kit retain];  // to look at it after the slot let go
  [KovraRtcEngineKit destroy];
  EXPECT_EQ(engine->managersReleased(), 2) << "managers go before the engine";
  EXPECT_EQ(engine->releases(), 1);
  EXPECT_TRUE(engine->releaseWaited()) << "released synchronously";
  EXPECT_TRUE([kit destroying]);
  EXPECT_EQ(kit.engine, nullptr);
  EXPECT_EQ(kit.eventHandler, nullptr);
  EXPECT_EQ(viewClears(), clearsBefore + 1);
  [kit release];

  [KovraRtcEngineKit destroy];
  EXPECT_EQ(viewClears(), clearsBefore + 2) << "a second destroy only clears the views";
  EXPECT_EQ(engine->releases(), 1);

  KovraRtcEngineKit* fresh = [KovraRtcEngineKit sharedEngineWithAppId:@"app" delegate:nil];
  EXPECT_EQ(made(), 2u) << "after destroy a new kit gets a new engine";
  EXPECT_NE(engineOf(fresh), engine);
}

TEST_F(KovraKitLifecycle, MainQueueDispatchSwitchNeedsTheSharedKit) {
  KovraRtcEngineKit* own = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:@"app" delegate:nil];
  EXPECT_EQ([own enableMainQueueDispatch:NO], 7) << "no shared kit: 7, nothing changed";
  EXPECT_TRUE([own isDispatchedMainQueue]);
  KovraRtcEngineKit* shared = [KovraRtcEngineKit sharedEngineWithAppId:@"app" delegate:nil];
  EXPECT_EQ([shared enableMainQueueDispatch:NO], 0);
  EXPECT_FALSE([shared isDispatchedMainQueue]);
  EXPECT_EQ([shared enableMainQueueDispatch:YES], 0);
  EXPECT_TRUE([shared isDispatchedMainQueue]);
  [own release];
}

TEST_F(KovraKitLifecycle, OwnKitIsApartFromTheSlotAndReleasesItsEngineWithItself) {
  KovraRtcEngineKit* own = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:@"mine" delegate:nil];
  kit_test::RecordingKitEngine* engine = engineOf(own);
  [KovraRtcEngineKit destroy];
  EXPECT_EQ(engine->releases(), 0) << "destroy does not touch an own kit";
  EXPECT_NE(own.engine, nullptr);
  ASSERT_EQ([own initAdm], 0);
  [own release];
  EXPECT_EQ(engine->managersReleased(), 1);
  EXPECT_EQ(engine->releases(), 1);
  EXPECT_TRUE(engine->releaseWaited());
}

TEST_F(KovraKitLifecycle, RefusedAppIdStillGivesAKitAndReportsTheError) {
  // Not started: the engine refuses its parameter interface and managers.
  kit_test::nextQueryResult() = -7;
  __block NSInteger reported = 0;
  __block BOOL onMain = NO;
  KovraRtcEngineKit* kit = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:@""
                                                                        error:^(NSInteger code) {
                                                                          reported = code;
                                                                          onMain = [NSThread
                                                                              isMainThread];
                                                                        }];
  ASSERT_NE(kit, nil);
  EXPECT_NE(kit.engine, nullptr);
  [[KovraMainQueue mainQueue] drain];
  EXPECT_EQ(reported, -101) << "the refused initialisation reaches the error block";
  EXPECT_TRUE(onMain);

  // The delegate form hears it too.
  KovraRecordingDelegate* delegate = [[KovraRecordingDelegate new] autorelease];
  KovraRtcEngineKit* other = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:nil
                                                                       delegate:delegate];
  [[KovraMainQueue mainQueue] drain];
  EXPECT_EQ([delegate events], std::vector<std::string>{"error -101"});

  EXPECT_EQ([kit muteLocalAudioStream:YES], -7);
  EXPECT_EQ([kit setParameters:@"{\"a\":1}"], -7);
  EXPECT_EQ([kit initAdm], -7);
  EXPECT_EQ([kit enumerateDevices:1], nil);
  EXPECT_TRUE(engineOf(kit)->parameters().empty());
  [other release];
  [kit release];
}

// Every operation of a kit whose engine was released answers -7 (or nil)
// and leaves the released engine alone.
TEST_F(KovraKitLifecycle, KitAfterDestroyNeverReachesTheReleasedEngine) {
  KovraRtcEngineKit* kit = [[KovraRtcEngineKit sharedEngineWithAppId:@"app" delegate:nil] retain];
  kit_test::RecordingKitEngine* engine = engineOf(kit);
  [KovraRtcEngineKit destroy];
  engine->clear();
  struct Case {
    const char* name;
    int (^call)(void);
    int expected;
  };
  const Case cases[] = {
      {"join", ^{ return [kit joinChannelByKey:nil channelName:@"c" info:nil uid:1 joinSuccess:nil]; }, -7},
      {"leave", ^{ return [kit leaveChannel:nil]; }, -7},
      {"enableVideo", ^{ return [kit enableVideo]; }, -7},
      {"mute", ^{ return [kit muteLocalAudioStream:YES]; }, -7},
      {"setParameters", ^{ return [kit setParameters:@"{\"x\":1}"]; }, -7},
      {"volume", ^{ return [kit adjustRecordingSignalVolume:100]; }, -7},
      {"canvas", ^{ return [kit setupLocalVideo:nil]; }, -7},
      {"stream", ^{ return [kit sendStreamMessage:1 data:[NSData dataWithBytes:"a" length:1]]; }, -7},
      {"mixingDuration", ^{ return [kit getAudioMixingDuration]; }, -7},
      {"setDevice", ^{ return [kit setDevice:1 deviceId:@"x"]; }, -1},
      {"deviceVolume", ^{ return [kit setDeviceVolume:1 volume:3]; }, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_EQ([kit getCallId], nil);
  EXPECT_EQ([kit getParameter:@"rtc.x" args:nil], nil);
  EXPECT_EQ([kit enumerateDevices:0], nil);
  EXPECT_TRUE(engine->calls().empty()) << engine->calls().front();
  EXPECT_TRUE(engine->parameters().empty());
  [kit release];
}

TEST_F(KovraKitLifecycle, VersionTexts) {
  EXPECT_STREQ([[KovraRtcEngineKit getMediaEngineVersion] UTF8String], "media 4.2");
  const KovraRtcEngineEntries saved = KovraRtcSetEngineEntries(nullptr);
  EXPECT_STREQ([[KovraRtcEngineKit getMediaEngineVersion] UTF8String], "")
      << "the library does not reach the media engine";
  EXPECT_STREQ([[KovraRtcEngineKit getSdkVersion] UTF8String], "1.9.1");
  KovraRtcSetEngineEntries(&saved);
}

}  // namespace
