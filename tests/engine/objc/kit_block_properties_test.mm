// The kit's 23 block properties through property syntax: every one is
// assigned (this file compiles only while each has a setter), keeps its own
// copy of a block made on a stack frame that has gone, and is cleared by nil.
#import "tests/engine/objc/kit_test_support.h"

#include "engine/rtc/api/i_rtc_engine_event_handler.h"

using kit_test::KitTest;

namespace {

class KovraKitBlockProperties : public KitTest {};

// Assigns every block property a stack block that counts into *calls and
// records the first argument it got; the blocks' frame ends on return.
void assignAll(KovraRtcEngineKit* kit, int* calls, NSUInteger* lastUid) {
  kit.audioQualityBlock = ^(NSUInteger uid, NSInteger, NSUInteger, NSUInteger) {
    ++*calls;
    *lastUid = uid;
  };
  kit.errorBlock = ^(NSInteger) { ++*calls; };
  kit.cameraReadyBlock = ^{ ++*calls; };
  kit.joinSuccessBlock = ^(NSString*, NSUInteger uid, NSInteger) {
    ++*calls;
    *lastUid = uid;
  };
  kit.rejoinSuccessBlock = ^(NSString*, NSUInteger, NSInteger) { ++*calls; };
  kit.audioVolumeIndicationBlock = ^(NSArray*, NSInteger) { ++*calls; };
  kit.rtcStatsBlock = ^(KovraRtcStats*) { ++*calls; };
  kit.leaveChannelBlock = ^(KovraRtcStats*) { ++*calls; };
  kit.networkQualityBlock = ^(NSUInteger, NSInteger, NSInteger) { ++*calls; };
  kit.lastmileQualityBlock = ^(NSInteger) { ++*calls; };
  kit.firstLocalVideoFrameBlock = ^(NSInteger, NSInteger, NSInteger) { ++*calls; };
  kit.firstRemoteVideoDecodedBlock = ^(NSUInteger, NSInteger, NSInteger, NSInteger) { ++*calls; };
  kit.firstRemoteVideoFrameBlock = ^(NSUInteger, NSInteger, NSInteger, NSInteger) { ++*calls; };
  kit.userJoinedBlock = ^(NSUInteger uid, NSInteger) {
    ++*calls;
    *lastUid = uid;
  };
  kit.userOfflineBlock = ^(NSUInteger) { ++*calls; };
  kit.userMuteAudioBlock = ^(NSUInteger, BOOL) { ++*calls; };
  kit.userMuteVideoBlock = ^(NSUInteger, BOOL) { ++*calls; };
  kit.localVideoStatBlock = ^(NSInteger, NSInteger) { ++*calls; };
  kit.remoteVideoStatBlock = ^(NSUInteger, NSInteger, NSInteger, NSInteger) { ++*calls; };
  kit.connectionLostBlock = ^{ ++*calls; };
  kit.mediaEngineEventBlock = ^(NSInteger) { ++*calls; };
  kit.vendorMessageBlock = ^(NSUInteger, NSData*) { ++*calls; };
  kit.checkAVUrlCompletionBlock = ^{ ++*calls; };
}

void invokeAll(KovraRtcEngineKit* kit) {
  kit.audioQualityBlock(7, 1, 2, 3);
  kit.errorBlock(1);
  kit.cameraReadyBlock();
  kit.joinSuccessBlock(@"c", 8, 0);
  kit.rejoinSuccessBlock(@"c", 1, 0);
  kit.audioVolumeIndicationBlock(@[], 0);
  kit.rtcStatsBlock(nil);
  kit.leaveChannelBlock(nil);
  kit.networkQualityBlock(1, 1, 1);
  kit.lastmileQualityBlock(1);
  kit.firstLocalVideoFrameBlock(1, 1, 1);
  kit.firstRemoteVideoDecodedBlock(1, 1, 1, 1);
  kit.firstRemoteVideoFrameBlock(1, 1, 1, 1);
  kit.userJoinedBlock(9, 0);
  kit.userOfflineBlock(1);
  kit.userMuteAudioBlock(1, YES);
  kit.userMuteVideoBlock(1, YES);
  kit.localVideoStatBlock(1, 1);
  kit.remoteVideoStatBlock(1, 1, 1, 1);
  kit.connectionLostBlock();
  kit.mediaEngineEventBlock(1);
  kit.vendorMessageBlock(1, nil);
  kit.checkAVUrlCompletionBlock();
}

bool allCleared(KovraRtcEngineKit* kit) {
  return kit.audioQualityBlock == nil && kit.errorBlock == nil && kit.cameraReadyBlock == nil &&
         kit.joinSuccessBlock == nil && kit.rejoinSuccessBlock == nil &&
         kit.audioVolumeIndicationBlock == nil && kit.rtcStatsBlock == nil &&
         kit.leaveChannelBlock == nil && kit.networkQualityBlock == nil &&
         kit.lastmileQualityBlock == nil && kit.firstLocalVideoFrameBlock == nil &&
         kit.firstRemoteVideoDecodedBlock == nil && kit.firstRemoteVideoFrameBlock == nil &&
         kit.userJoinedBlock == nil && kit.userOfflineBlock == nil &&
         kit.userMuteAudioBlock == nil && kit.userMuteVideoBlock == nil &&
         kit.localVideoStatBlock == nil && kit.remoteVideoStatBlock == nil &&
         kit.connectionLostBlock == nil && kit.mediaEngineEventBlock == nil &&
         kit.vendorMessageBlock == nil && kit.checkAVUrlCompletionBlock == nil;
}

void clearAll(KovraRtcEngineKit* kit) {
  kit.audioQualityBlock = nil;
  kit.errorBlock = nil;
  kit.cameraReadyBlock = nil;
  kit.joinSuccessBlock = nil;
  kit.rejoinSuccessBlock = nil;
  kit.audioVolumeIndicationBlock = nil;
  kit.rtcStatsBlock = nil;
  kit.leaveChannelBlock = nil;
  kit.networkQualityBlock = nil;
  kit.lastmileQualityBlock = nil;
  kit.firstLocalVideoFrameBlock = nil;
  kit.firstRemoteVideoDecodedBlock = nil;
  kit.firstRemoteVideoFrameBlock = nil;
  kit.userJoinedBlock = nil;
  kit.userOfflineBlock = nil;
  kit.userMuteAudioBlock = nil;
  kit.userMuteVideoBlock = nil;
  kit.localVideoStatBlock = nil;
  kit.remoteVideoStatBlock = nil;
  kit.connectionLostBlock = nil;
  kit.mediaEngineEventBlock = nil;
  kit.vendorMessageBlock = nil;
  kit.checkAVUrlCompletionBlock = nil;
}

TEST_F(KovraKitBlockProperties, EveryBlockPropertyIsAssignedCopiedAndCleared) {
  KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"blocks" delegate:nil];
  int calls = 0;
  NSUInteger lastUid = 0;
  assignAll(kit, &calls, &lastUid);
  invokeAll(kit);
  EXPECT_EQ(calls, 23);
  EXPECT_EQ(lastUid, 9u);

  // A second assignment replaces the first (which the kit releases).
  __block int replaced = 0;
  kit.userJoinedBlock = ^(NSUInteger, NSInteger) { ++replaced; };
  kit.userJoinedBlock(1, 0);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(calls, 23);

  clearAll(kit);
  EXPECT_TRUE(allCleared(kit));
}

// The bridge delivers to a block set through property syntax as to one set
// through the registration selector.
TEST_F(KovraKitBlockProperties, TheBridgeCallsABlockSetAsAProperty) {
  KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"blocks" delegate:nil];
  [kit enableMainQueueDispatch:NO];
  __block NSUInteger joined = 0;
  kit.userJoinedBlock = ^(NSUInteger uid, NSInteger) { joined = uid; };
  kit.eventHandler->onUserJoined(4242, 10);
  EXPECT_EQ(joined, 4242u);
}

}  // namespace
