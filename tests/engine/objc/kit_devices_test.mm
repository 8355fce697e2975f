// The kit's device side against the recording engine's managers: device
// types, volumes and tests, managers made once (also from two threads), the
// playout list followed through the device registry, camera and
// microphone notifications, and the media URL check.
#import "tests/engine/objc/kit_test_support.h"

#include <atomic>
#include <thread>

#import "engine/objc/KovraCaptureDevice.h"
#import "engine/objc/KovraRtcEngineKitInternal.h"
#include "engine/objc/audio_object_property_registry.h"

using kit_test::KitTest;
using kit_test::RecordingKitEngine;
using kit_test::engineOf;
namespace objc = kovra::objc;

// A capture device as a notification carries it.
@interface KovraTestCaptureDevice : NSObject <KovraCaptureDevice> {
  NSString* _uniqueID;
  NSString* _mediaType;
}
- (id)initWithId:(NSString*)uniqueID mediaType:(NSString*)mediaType;
@end
@implementation KovraTestCaptureDevice
- (id)initWithId:(NSString*)uniqueID mediaType:(NSString*)mediaType {
  self = [super init];
  _uniqueID = [uniqueID copy];
  _mediaType = [mediaType copy];
  return self;
}
- (void)dealloc {
  [_uniqueID release];
  [_mediaType release];
  [super dealloc];
}
- (BOOL)hasMediaType:(NSString*)mediaType {
  return [_mediaType isEqualToString:mediaType];
}
- (NSString*)uniqueID {
  return _uniqueID;
}
@end

namespace {

void devicesChanged() {
  // From a thread of its own, as the sound server watcher reports.
  std::thread([] {
    const objc::AudioObjectPropertyAddress address = {objc::kAudioHardwarePropertyDevices,
                                                      objc::kAudioObjectPropertyScopeGlobal,
                                                      objc::kAudioObjectPropertyElementMaster};
    objc::AudioObjectPropertyRegistry::instance().fire(objc::kAudioObjectSystemObject, 1, &address);
  }).join();
}

void post(NSString* name, NSString* uid, NSString* type) {
  KovraTestCaptureDevice* device = [[[KovraTestCaptureDevice alloc] initWithId:uid
                                                                     mediaType:type] autorelease];
  [[NSNotificationCenter defaultCenter] postNotificationName:name object:device];
}

class KovraKitDevices : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    delegate_ = [[KovraRecordingDelegate alloc] init];
    kit_ = [KovraRtcEngineKit sharedEngineWithAppId:@"app" delegate:delegate_];
    engine_ = engineOf(kit_);
  }
  void TearDown() override {
    kit_.kovraRtcEngineDelegate = nil;
    [delegate_ release];
    KitTest::TearDown();
  }
  std::vector<std::string> heard() {
    [[KovraMainQueue mainQueue] drain];
    return [delegate_ events];
  }
  KovraRecordingDelegate* delegate_ = nil;
  KovraRtcEngineKit* kit_ = nil;
  RecordingKitEngine* engine_ = nullptr;
};

TEST_F(KovraKitDevices, ListsByTypeAndRefusesTypeTwo) {
  engine_->setDevices(0, {{"Mic \xc3\xa9", "mic-0"}, {"Line", "mic-1"}});
  engine_->setDevices(1, {{"Speaker", "spk-0"}});
  engine_->setDevices(3, {{"Cam A", "cam-a"}, {"Cam B", "cam-b"}});
  struct Want {
    NSInteger type;
    std::vector<std::pair<std::string, std::string>> devices;
  };
  for (const Want& w : {Want{0, {{"Mic \xc3\xa9", "mic-0"}, {"Line", "mic-1"}}},
                        Want{1, {{"Speaker", "spk-0"}}},
                        Want{3, {{"Cam A", "cam-a"}, {"Cam B", "cam-b"}}}}) {
    NSArray* list = [kit_ enumerateDevices:w.type];
    ASSERT_EQ([list count], w.devices.size()) << w.type;
    for (NSUInteger i = 0; i < [list count]; ++i) {
      KovraRtcDeviceInfo* info = [list objectAtIndex:i];
      EXPECT_EQ(info.index, static_cast<int>(i));
      EXPECT_EQ(info.type, w.type);
      EXPECT_EQ([info.deviceName UTF8String], w.devices[i].first);
      EXPECT_EQ([info.deviceId UTF8String], w.devices[i].second);
    }
  }
  EXPECT_EQ([kit_ enumerateDevices:2], nil);
  EXPECT_STREQ([[kit_ getDeviceId:2] UTF8String], "");
  EXPECT_EQ([kit_ setDevice:2 deviceId:@"x"], -2);
  EXPECT_EQ([kit_ setDevice:1 deviceId:@""], -2);
  engine_->setNoCollection(true);
  EXPECT_EQ([[kit_ enumerateDevices:0] count], 0u) << "no collection: an empty list";
  EXPECT_NE([kit_ enumerateDevices:0], nil);
}

TEST_F(KovraKitDevices, SelectionVolumesAndTests) {
  EXPECT_EQ([kit_ setDevice:0 deviceId:@"mic-1"], 0);
  EXPECT_EQ([kit_ setDevice:1 deviceId:@"spk-\xc3\xa9"], 0);
  EXPECT_EQ([kit_ setDevice:3 deviceId:@"cam-b"], 0);
  EXPECT_STREQ([[kit_ getDeviceId:0] UTF8String], "mic-1");
  EXPECT_STREQ([[kit_ getDeviceId:1] UTF8String], "spk-\xc3\xa9");
  EXPECT_STREQ([[kit_ getDeviceId:3] UTF8String], "cam-b");
  engine_->clear();
  NSObject* view = [[NSObject new] autorelease];
  struct Row {
    const char* name;
    int (^call)(void);
    int result;
    std::vector<std::string> calls;
  };
  char viewCall[80];
  std::snprintf(viewCall, sizeof(viewCall), "startDeviceTest(ptr:%p)", (void*)view);
  const Row rows[] = {
      {"volume 256", ^{ return [kit_ setDeviceVolume:1 volume:256]; }, -2, {}},
      {"volume -1", ^{ return [kit_ setDeviceVolume:0 volume:-1]; }, -2, {}},
      {"volume type 3", ^{ return [kit_ setDeviceVolume:3 volume:5]; }, -2, {}},
      {"volume 255", ^{ return [kit_ setDeviceVolume:1 volume:255]; }, 0,
       {"setPlaybackDeviceVolume(255)"}},
      {"recording volume", ^{ return [kit_ setDeviceVolume:0 volume:0]; }, 0,
       {"setRecordingDeviceVolume(0)"}},
      {"read playout", ^{ return [kit_ getDeviceVolume:1]; }, 201, {"getPlaybackDeviceVolume()"}},
      {"read recording", ^{ return [kit_ getDeviceVolume:0]; }, 102, {"getRecordingDeviceVolume()"}},
      {"read type 3", ^{ return [kit_ getDeviceVolume:3]; }, 0, {}},
      {"recording test -1", ^{ return [kit_ startRecordingDeviceTest:-1]; }, -2, {}},
      {"recording test", ^{ return [kit_ startRecordingDeviceTest:200]; }, 0,
       {"startRecordingDeviceTest(200)"}},
      {"stop recording test", ^{ return [kit_ stopRecordingDeviceTest]; }, 0,
       {"stopRecordingDeviceTest()"}},
      {"playback test nil", ^{ return [kit_ startPlaybackDeviceTest:nil]; }, -2, {}},
      {"playback test", ^{ return [kit_ startPlaybackDeviceTest:@"/tmp/t.wav"]; }, 0,
       {"startPlaybackDeviceTest(/tmp/t.wav)"}},
      {"stop playback test", ^{ return [kit_ stopPlaybackDeviceTest]; }, 0,
       {"stopPlaybackDeviceTest()"}},
      {"camera test nil", ^{ return [kit_ startCaptureDeviceTest:nil]; }, -2, {}},
      {"camera test", ^{ return [kit_ startCaptureDeviceTest:(NSView*)view]; }, 0, {viewCall}},
      {"stop camera test", ^{ return [kit_ stopCaptureDeviceTest]; }, 0, {"stopDeviceTest()"}},
  };
  for (const Row& r : rows) {
    engine_->clear();
    EXPECT_EQ(r.call(), r.result) << r.name;
    EXPECT_EQ(engine_->calls(), r.calls) << r.name;
  }
}

TEST_F(KovraKitDevices, ManagersAreMadeOnceEvenFromManyThreads) {
  EXPECT_EQ(engine_->audioManagersMade(), 1) << "the playout list at start made it";
  [kit_ enumerateDevices:0];
  [kit_ getDeviceId:1];
  EXPECT_EQ(engine_->audioManagersMade(), 1);
  EXPECT_EQ(engine_->videoManagersMade(), 0);
  [kit_ enumerateDevices:3];
  [kit_ getDeviceId:3];
  EXPECT_EQ(engine_->videoManagersMade(), 1);

  // Kits whose engine refused managers at start, then all threads at once.
  for (int round = 0; round < 200; ++round) {
    kit_test::nextQueryResult() = -7;
    KovraRtcEngineKit* kit = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:@"a" delegate:nil];
    kit_test::nextQueryResult() = 0;
    RecordingKitEngine* engine = engineOf(kit);
    engine->setQueryResult(0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        while (!go) {
        }
        if (i % 2) {
          [kit initAdm];
        } else {
          [kit initVdm];
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(engine->audioManagersMade(), 1) << "round " << round;
    ASSERT_EQ(engine->videoManagersMade(), 1) << "round " << round;
    [kit release];
    ASSERT_EQ(engine->managersReleased(), 2);
  }
}

TEST_F(KovraKitDevices, PlayoutListChangesAreReportedAndRemovalMovesTheSelection) {
  // The list recorded when monitoring started was empty; start over with
  // three devices known.
  engine_->setDevices(1, {{"A", "a"}, {"B", "b"}, {"C", "c"}});
  devicesChanged();
  heard();
  [delegate_ release];
  delegate_ = [[KovraRecordingDelegate alloc] init];
  kit_.kovraRtcEngineDelegate = delegate_;
  engine_->clear();

  engine_->setDevices(1, {{"A", "a"}, {"C", "c"}});
  devicesChanged();
  EXPECT_EQ(engine_->selected(1), "a") << "a removal selects the first remaining device";
  EXPECT_EQ(heard(), std::vector<std::string>{"device b 1 1"});

  engine_->setDevices(1, {{"A", "a"}, {"C", "c"}, {"D \xc3\xa9", "d\xc3\xa9"}});
  engine_->clear();
  devicesChanged();
  EXPECT_EQ(heard(), (std::vector<std::string>{"device b 1 1", "device d\u00e9 1 0"}));
  for (const std::string& c : engine_->calls())
    EXPECT_EQ(c.find("setPlaybackDevice"), std::string::npos) << "an arrival selects nothing";

  engine_->setDevices(1, {{"C", "c"}, {"D", "d\xc3\xa9"}, {"A", "a"}});
  devicesChanged();
  EXPECT_EQ(heard().size(), 2u) << "a swap at the same count is not reported";
  EXPECT_EQ([kit_.audioPlayoutDevices count], 3u);
  EXPECT_STREQ([[kit_.audioPlayoutDevices objectAtIndex:0] UTF8String], "c")
      << "the stored list follows";

  engine_->setDevices(1, {});
  devicesChanged();
  EXPECT_EQ(heard().back(), "device a 1 1") << "the last id left is reported";

  bool logged = false;
  for (const auto& line : engine_->logs())
    logged = logged || line == "1:A audio play device was adremovedded";
  EXPECT_TRUE(logged);
}

TEST_F(KovraKitDevices, CaptureNotificationsReportAndOnlyRemovalsSelect) {
  engine_->setDevices(3, {{"Cam A", "cam-a"}, {"Cam B", "cam-b"}});
  engine_->setDevices(0, {{"Mic", "mic-0"}});
  engine_->select(3, "cam-b");
  post(AVCaptureDeviceWasConnectedNotification, @"cam-new", AVMediaTypeVideo);
  EXPECT_EQ(engine_->selected(3), "cam-b");
  post(AVCaptureDeviceWasDisconnectedNotification, @"cam-b", AVMediaTypeVideo);
  EXPECT_EQ(engine_->selected(3), "cam-a") << "removal selects the first camera";
  post(AVCaptureDeviceWasConnectedNotification, @"usb-mic", AVMediaTypeAudio);
  post(AVCaptureDeviceWasDisconnectedNotification, @"usb-mic", AVMediaTypeAudio);
  EXPECT_EQ(engine_->selected(0), "mic-0");
  EXPECT_EQ(heard(), (std::vector<std::string>{"device cam-new 3 0", "device cam-b 3 1",
                                               "device usb-mic 0 0", "device usb-mic 0 1"}));
}

TEST_F(KovraKitDevices, NoWatcherReachesAKitAfterDestroy) {
  RecordingKitEngine* engine = engine_;
  [KovraRtcEngineKit destroy];
  kit_ = nil;  // the slot's reference was the last
  engine->clear();
  engine->setDevices(1, {{"Z", "z"}});
  devicesChanged();
  post(AVCaptureDeviceWasDisconnectedNotification, @"cam", AVMediaTypeVideo);
  EXPECT_TRUE(engine->calls().empty());
  EXPECT_TRUE(heard().empty());
}

TEST_F(KovraKitDevices, UrlCheckKeepsItsBlockOnlyWhenTaken) {
  __block int checked = 0;
  engine_->setParameterResult(-1);
  EXPECT_EQ([kit_ checkAVUrlCompatibility:[NSURL URLWithString:@"http://127.0.0.1/a.mp4"]
                          completionBlock:^{ ++checked; }],
            -1);
  EXPECT_TRUE(kit_.checkAVUrlCompletionBlock == nil) << "refused: block not kept";
  engine_->setParameterResult(0);
  engine_->clear();
  EXPECT_EQ([kit_ checkAVUrlCompatibility:[NSURL URLWithString:@"http://127.0.0.1/a%22b%22.mp4?q=1&r=2"]
                          completionBlock:^{ ++checked; }],
            0);
  ASSERT_TRUE(kit_.checkAVUrlCompletionBlock != nil);
  ASSERT_EQ(engine_->parameters().size(), 1u);
  cJSON* sent = cJSON_Parse(engine_->parameters()[0].c_str());
  ASSERT_NE(sent, nullptr);
  const char* url =
      cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(sent, "che.audio.check_url_compability"));
  EXPECT_STREQ(url, [[[NSURL URLWithString:@"http://127.0.0.1/a%22b%22.mp4?q=1&r=2"] absoluteString]
                        UTF8String]);
  cJSON_Delete(sent);
  static_cast<kovra::rtc::IRtcEngineEventHandlerEx*>(kit_.eventHandler)->onMediaEngineEvent(11);
  heard();
  EXPECT_EQ(checked, 1);

  NSString* longUrl = [@"http://127.0.0.1/" stringByPaddingToLength:600
                                                         withString:@"a"
                                                    startingAtIndex:0];
  engine_->clear();
  EXPECT_EQ([kit_ checkAVUrlCompatibility:[NSURL URLWithString:longUrl] completionBlock:nil], -2);
  EXPECT_TRUE(engine_->parameters().empty());
}

}  // namespace
