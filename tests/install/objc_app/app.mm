// An Objective-C application built against the installed kit only: the
// shared kit with a delegate and blocks set through their properties, the
// loopback service whose control port it is given, a join with the join
// block on the main run loop, a remote user's arrival when a second kit of
// its own joins the same channel, the leave statistics, destroy.
// Prints one line per step; exits 0 when every step answered as it should.
#import <Foundation/Foundation.h>

#import <engine/objc/KovraMainQueue.h>
#import <engine/objc/KovraRtcEngineKit.h>

#include <cstdio>
#include <cstdlib>

@interface InstallDelegate : NSObject <KovraRtcEngineDelegate> {
 @public
  BOOL joined_;
  NSUInteger uid_;
}
@end

@implementation InstallDelegate
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didJoinChannel:(NSString*)channel
           withUid:(NSUInteger)uid
           elapsed:(NSInteger)elapsed {
  (void)engine;
  (void)elapsed;
  joined_ = [channel isEqualToString:@"install-room"];
  uid_ = uid;
}
@end

static BOOL runUntil(BOOL (^done)(void), double seconds) {
  NSDate* until = [NSDate dateWithTimeIntervalSinceNow:seconds];
  while (!done() && [until timeIntervalSinceNow] > 0) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                             beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.02]];
    [pool drain];
  }
  return done();
}

static int fail(const char* step) {
  std::printf("failed: %s\n", step);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONTROL_PORT\n", argv[0]);
    return 2;
  }
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  std::printf("sdk %s\n", [[KovraRtcEngineKit getSdkVersion] UTF8String]);
  NSString* servers = [NSString
      stringWithFormat:@"{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":%d}", std::atoi(argv[1])];

  // A second kit of the application's own joins first, so that the shared
  // kit sees a remote user.
  InstallDelegate* otherDelegate = [[InstallDelegate new] autorelease];
  KovraRtcEngineKit* other = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:@"install-test"
                                                                      delegate:otherDelegate];
  if ([other setParameters:servers] != 0) return fail("second kit's servers");
  if ([other joinChannelByKey:nil channelName:@"install-room" info:nil uid:0 joinSuccess:nil] != 0)
    return fail("second kit's join");
  if (!runUntil(^{ return otherDelegate->joined_; }, 20.0)) return fail("second kit joined");
  std::printf("second kit joined uid %lu\n", (unsigned long)otherDelegate->uid_);

  InstallDelegate* delegate = [[InstallDelegate new] autorelease];
  KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"install-test" delegate:delegate];
  __block NSUInteger remote = 0;
  kit.userJoinedBlock = ^(NSUInteger uid, NSInteger) { remote = uid; };
  __block BOOL onMain = NO;
  if ([kit setParameters:servers] != 0) return fail("servers");
  const int join = [kit joinChannelByKey:nil
                             channelName:@"install-room"
                                    info:nil
                                     uid:0
                             joinSuccess:^(NSString*, NSUInteger uid, NSInteger) {
                               onMain = [NSThread isMainThread];
                               delegate->uid_ = uid;
                               delegate->joined_ = YES;
                             }];
  std::printf("joinChannel %d\n", join);
  if (join != 0) return fail("join");
  if (!runUntil(^{ return delegate->joined_; }, 20.0)) return fail("joined");
  std::printf("joined uid %lu on the main thread: %s\n", (unsigned long)delegate->uid_,
              onMain ? "yes" : "no");
  if (!onMain) return fail("join block on the main thread");
  if (!runUntil(^{ return (BOOL)(remote == otherDelegate->uid_); }, 20.0))
    return fail("the second kit's user seen");
  std::printf("remote user %lu\n", (unsigned long)remote);

  __block BOOL left = NO;
  if ([kit leaveChannel:^(KovraRtcStats*) { left = YES; }] != 0) return fail("leave");
  if (!runUntil(^{ return left; }, 10.0)) return fail("left");
  std::printf("left\n");
  kit.kovraRtcEngineDelegate = nil;
  [KovraRtcEngineKit destroy];
  other.kovraRtcEngineDelegate = nil;
  [other leaveChannel:nil];
  [other release];
  [[KovraMainQueue mainQueue] drain];
  std::printf("destroyed\n");
  [pool drain];
  return 0;
}
