// The kit's value classes: fresh objects read 0 and nil, strings are copies,
// a canvas keeps its view alive.
#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#import "engine/objc/KovraRtcValueClasses.h"

// Counts its deallocations, standing in for a view.
@interface KovraTestView : NSObject
+ (int)freed;
@end
static int kovraTestViewsFreed = 0;
@implementation KovraTestView
+ (int)freed {
  return kovraTestViewsFreed;
}
- (void)dealloc {
  ++kovraTestViewsFreed;
  [super dealloc];
}
@end

TEST(KovraValueClasses, FreshObjectsHoldZeroAndNil) {
  @autoreleasepool {
    KovraRtcVideoCompositingRegion* region = [[KovraRtcVideoCompositingRegion new] autorelease];
    EXPECT_EQ(region.alpha, 0.0);
    EXPECT_EQ(region.renderMode, 0u);
    EXPECT_EQ(region.uid, 0u);
    EXPECT_EQ(region.zOrder, 0);
    KovraRtcStats* stats = [[KovraRtcStats new] autorelease];
    EXPECT_EQ(stats.duration + stats.txBytes + stats.rxBytes + stats.txAudioKBitrate +
                  stats.rxAudioKBitrate + stats.txVideoKBitrate + stats.rxVideoKBitrate +
                  stats.users,
              0u);
    KovraRtcVideoCompositingLayout* layout = [[KovraRtcVideoCompositingLayout new] autorelease];
    EXPECT_EQ(layout.backgroundColor, nil);
    EXPECT_EQ(layout.regions, nil);
    EXPECT_EQ(layout.appData, nil);
    KovraRtcDeviceInfo* info = [[KovraRtcDeviceInfo new] autorelease];
    EXPECT_EQ(info.deviceId, nil);
    EXPECT_EQ(info.index, 0);
  }
}

TEST(KovraValueClasses, StringsAreCopiedOnAssignment) {
  @autoreleasepool {
    KovraRtcVideoCompositingLayout* layout = [[KovraRtcVideoCompositingLayout new] autorelease];
    KovraRtcDeviceInfo* info = [[KovraRtcDeviceInfo new] autorelease];
    NSMutableString* text = [NSMutableString stringWithString:@"#00ff00"];
    layout.backgroundColor = text;
    layout.appData = text;
    info.deviceId = text;
    info.deviceName = text;
    [text appendString:@"-changed"];
    for (NSString* kept : {layout.backgroundColor, layout.appData, info.deviceId,
                           info.deviceName}) {
      EXPECT_STREQ([kept UTF8String], "#00ff00");
    }
  }
}

TEST(KovraValueClasses, CanvasKeepsItsViewAlive) {
  const int freedBefore = [KovraTestView freed];
  KovraRtcVideoCanvas* canvas = [KovraRtcVideoCanvas new];
  KovraTestView* view = [KovraTestView new];
  canvas.view = (NSView*)view;
  [view release];
  EXPECT_EQ([KovraTestView freed], freedBefore) << "the canvas must hold its view";
  EXPECT_EQ((id)canvas.view, (id)view);
  canvas.view = nil;
  EXPECT_EQ([KovraTestView freed], freedBefore + 1);
  KovraTestView* second = [KovraTestView new];
  canvas.view = (NSView*)second;
  [second release];
  [canvas release];
  EXPECT_EQ([KovraTestView freed], freedBefore + 2) << "the canvas frees its view with itself";
}
