// The kit over the real engine library: a join on the loopback service with
// the join block on the main thread, the leave statistics, silence after
// destroy, and the playout devices of a private PulseAudio daemon, followed
// as null sinks are loaded and unloaded.
#import "tests/engine/objc/kit_test_support.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <set>
#include <string>

#include "tests/fakes/spawned_process.h"
#include "tests/media/audio_device/pulse_test_daemon.h"

namespace {

// Runs the main run loop until done() or the time is up.
BOOL runUntil(BOOL (^done)(void), double seconds) {
  NSDate* until = [NSDate dateWithTimeIntervalSinceNow:seconds];
  while (!done() && [until timeIntervalSinceNow] > 0) {
    @autoreleasepool {
      [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                               beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.02]];
    }
  }
  return done();
}

class KovraKitRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    std::string why;
    if (!daemon_.Start(&why)) GTEST_SKIP() << why;
    KovraRtcSetEngineEntries(nullptr);
  }
  void TearDown() override {
    [KovraRtcEngineKit destroy];
    [[KovraMainQueue mainQueue] drain];
    daemon_.Stop();
    [pool_ drain];
  }
  kovra_test::PulseTestDaemon daemon_;
  NSAutoreleasePool* pool_ = nil;
};

TEST_F(KovraKitRealEngine, JoinsTheLoopbackServiceLeavesAndFallsSilentAfterDestroy) {
  EXPECT_STREQ([[KovraRtcEngineKit getSdkVersion] UTF8String], "1.9.1");
  kovra::fakes::spawned_process service;
  ASSERT_TRUE(service.start({KOVRA_LOOPBACK_SERVICE_PATH, "--control-port", "0", "--edge-port", "0"}));
  std::string line;
  ASSERT_TRUE(service.read_line(line, 10000));
  unsigned control = 0, edge = 0;
  ASSERT_EQ(2, std::sscanf(line.c_str(),
                           "loopback service: control udp+tcp 127.0.0.1:%u, edge udp 127.0.0.1:%u",
                           &control, &edge))
      << line;

  KovraRecordingDelegate* delegate = [[KovraRecordingDelegate new] autorelease];
  KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"kit-test" delegate:delegate];
  char servers[128];
  std::snprintf(servers, sizeof(servers), "{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":%u}",
                control);
  ASSERT_EQ([kit setParameters:[NSString stringWithUTF8String:servers]], 0);

  __block BOOL joined = NO;
  __block BOOL joinedOnMain = NO;
  __block NSUInteger joinedUid = 0;
  ASSERT_EQ([kit joinChannelByKey:nil
                      channelName:@"kit-room"
                             info:nil
                              uid:0
                      joinSuccess:^(NSString* channel, NSUInteger uid, NSInteger) {
                        joined = [channel isEqualToString:@"kit-room"];
                        joinedOnMain = [NSThread isMainThread];
                        joinedUid = uid;
                      }],
            0);
  ASSERT_TRUE(runUntil(^{ return joined; }, 20.0)) << "no join through the loopback service";
  EXPECT_TRUE(joinedOnMain);
  EXPECT_NE(joinedUid, 0u);
  EXPECT_TRUE(kit.joined);

  // Stay a little so that the call has a duration.
  runUntil(^{ return NO; }, 1.2);
  __block KovraRtcStats* left = nil;
  ASSERT_EQ([kit leaveChannel:^(KovraRtcStats* stats) { left = [stats retain]; }], 0);
  ASSERT_TRUE(runUntil(^{ return (BOOL)(left != nil); }, 10.0)) << "no leave report";
  EXPECT_GE(left.duration, 1u);
  EXPECT_EQ(left.txAudioKBitrate + left.rxAudioKBitrate + left.txVideoKBitrate +
                left.rxVideoKBitrate,
            0u)
      << "the leave report carries no bitrates";
  [left release];

  // Deliveries queued before destroy still run (they hold the kit); once
  // destroy returned, the engine's threads are gone and nothing new comes.
  [KovraRtcEngineKit destroy];
  [[KovraMainQueue mainQueue] drain];
  const size_t heardBefore = [delegate events].size();
  runUntil(^{ return NO; }, 0.5);
  EXPECT_EQ([[KovraMainQueue mainQueue] pending], 0u);
  EXPECT_EQ([delegate events].size(), heardBefore) << "nothing after destroy";
}

std::vector<std::string> pactlSinks(const kovra_test::PulseTestDaemon& daemon) {
  const std::string json = daemon.Run("pactl -f json list sinks");
  std::vector<std::string> names;
  cJSON* list = cJSON_Parse(json.c_str());
  cJSON* sink = nullptr;
  cJSON_ArrayForEach(sink, list) {
    const char* description =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(sink, "description"));
    names.push_back(description != nullptr ? description : "");
  }
  cJSON_Delete(list);
  return names;
}

// Names and ids of the kit's playout list.
std::vector<std::pair<std::string, std::string>> kitPlayout(KovraRtcEngineKit* kit) {
  std::vector<std::pair<std::string, std::string>> devices;
  for (KovraRtcDeviceInfo* info in [kit enumerateDevices:1])
    devices.emplace_back([info.deviceName UTF8String], [info.deviceId UTF8String]);
  return devices;
}

std::string idOf(const std::vector<std::pair<std::string, std::string>>& devices,
                 const std::string& name) {
  for (const auto& d : devices)
    if (d.first == name) return d.second;
  return "";
}

TEST_F(KovraKitRealEngine, PlayoutDevicesFollowTheSoundServer) {
  KovraRecordingDelegate* delegate = [[KovraRecordingDelegate new] autorelease];
  KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"kit-test" delegate:delegate];
  std::vector<std::string> sinks = pactlSinks(daemon_);
  ASSERT_FALSE(sinks.empty());
  // The engine labels the server's default sink "default (<name>)".
  std::set<std::string> names;
  for (auto d : kitPlayout(kit)) {
    const std::string tag = "default (";
    if (d.first.rfind(tag, 0) == 0 && d.first.back() == ')')
      d.first = d.first.substr(tag.size(), d.first.size() - tag.size() - 1);
    names.insert(d.first);
  }
  EXPECT_EQ(names, std::set<std::string>(sinks.begin(), sinks.end()))
      << "the kit lists the server's sinks";

  const std::string module =
      daemon_.Run("pactl load-module module-null-sink sink_name=kit_extra "
                  "sink_properties=device.description=kit_extra");
  ASSERT_FALSE(module.empty());
  // The engine's list follows the server a moment later.
  __block std::string extra;
  ASSERT_TRUE(runUntil(^{
    extra = idOf(kitPlayout(kit), "kit_extra");
    return (BOOL)!extra.empty();
  }, 10.0)) << "the new sink never reached the engine's list";
  const std::string arrival = "device " + extra + " 1 0";
  ASSERT_TRUE(runUntil(^{
    for (const auto& e : [delegate events])
      if (e == arrival) return YES;
    return NO;
  }, 10.0)) << "no arrival report " << arrival;

  // The engine answers the device in use by the id its list entry gave,
  // never by its label; and that id selects it again.
  auto inUse = [&](const std::pair<std::string, std::string>& device) {
    const std::string current = [[kit getDeviceId:1] UTF8String];
    return current == device.second;
  };
  const auto before = kitPlayout(kit);
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(inUse(before.front()))
      << "the default entry " << before.front().second << ", not "
      << [[kit getDeviceId:1] UTF8String];
  ASSERT_EQ([kit setDevice:1 deviceId:[NSString stringWithUTF8String:extra.c_str()]], 0);
  EXPECT_TRUE(inUse({"kit_extra", extra})) << [[kit getDeviceId:1] UTF8String];
  ASSERT_EQ([kit setDevice:1 deviceId:[kit getDeviceId:1]], 0);
  EXPECT_TRUE(inUse({"kit_extra", extra})) << [[kit getDeviceId:1] UTF8String];
  // The recording side the same way.
  const NSArray* microphones = [kit enumerateDevices:0];
  ASSERT_GT([microphones count], 0u);
  for (KovraRtcDeviceInfo* mic in microphones) {
    ASSERT_EQ([kit setDevice:0 deviceId:mic.deviceId], 0);
    EXPECT_STREQ([[kit getDeviceId:0] UTF8String], [mic.deviceId UTF8String]) << [mic.deviceName UTF8String];
  }
  daemon_.Run("pactl unload-module " + module);
  const std::string removal = "device " + extra + " 1 1";
  ASSERT_TRUE(runUntil(^{
    for (const auto& e : [delegate events])
      if (e == removal) return YES;
    return NO;
  }, 10.0)) << "no removal report " << removal;
  const auto after = kitPlayout(kit);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(idOf(after, "kit_extra"), "");
  EXPECT_TRUE(inUse(after.front()))
      << "the removal selects the first remaining playout device, not "
      << [[kit getDeviceId:1] UTF8String];
  kit.kovraRtcEngineDelegate = nil;
}

}  // namespace
