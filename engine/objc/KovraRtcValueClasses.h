// The plain data classes through which the kit hands statistics, speaker
// volumes and device lists to the application and takes view bindings and
// compositing layouts from it. Numbers start at 0 and objects at nil;
// strings are copied on assignment, other objects retained.
#pragma once

#import <Foundation/Foundation.h>

// The kit hands the view to the engine as it is and never draws in it.
@class NSView;

@interface KovraRtcStats : NSObject {
  NSUInteger _duration;
  NSUInteger _txBytes;
  NSUInteger _rxBytes;
  NSUInteger _txAudioKBitrate;
  NSUInteger _rxAudioKBitrate;
  NSUInteger _txVideoKBitrate;
  NSUInteger _rxVideoKBitrate;
  NSUInteger _users;
}
@property(nonatomic, assign) NSUInteger duration;
@property(nonatomic, assign) NSUInteger txBytes;
@property(nonatomic, assign) NSUInteger rxBytes;
@property(nonatomic, assign) NSUInteger txAudioKBitrate;
@property(nonatomic, assign) NSUInteger rxAudioKBitrate;
@property(nonatomic, assign) NSUInteger txVideoKBitrate;
@property(nonatomic, assign) NSUInteger rxVideoKBitrate;
@property(nonatomic, assign) NSUInteger users;
@end

@interface KovraRtcLocalVideoStats : NSObject {
  NSUInteger _sentBitrate;
  NSUInteger _sentFrameRate;
}
@property(nonatomic, assign) NSUInteger sentBitrate;
@property(nonatomic, assign) NSUInteger sentFrameRate;
@end

@interface KovraRtcRemoteVideoStats : NSObject {
  NSUInteger _uid;
  NSUInteger _delay;
  NSUInteger _width;
  NSUInteger _height;
  NSUInteger _receivedBitrate;
  NSUInteger _receivedFrameRate;
  NSInteger _rxStreamType;
}
@property(nonatomic, assign) NSUInteger uid;
@property(nonatomic, assign) NSUInteger delay;
@property(nonatomic, assign) NSUInteger width;
@property(nonatomic, assign) NSUInteger height;
@property(nonatomic, assign) NSUInteger receivedBitrate;
@property(nonatomic, assign) NSUInteger receivedFrameRate;
@property(nonatomic, assign) NSInteger rxStreamType;
@end

@interface KovraRtcAudioVolumeInfo : NSObject {
  NSUInteger _uid;
  NSUInteger _volume;
}
@property(nonatomic, assign) NSUInteger uid;
@property(nonatomic, assign) NSUInteger volume;
@end

// A view binding; also the values of the kit's userViews.
@interface KovraRtcVideoCanvas : NSObject {
  NSView* _view;
  NSUInteger _renderMode;
  NSUInteger _uid;
}
// Retained: the canvas keeps its view alive.
@property(nonatomic, retain) NSView* view;
@property(nonatomic, assign) NSUInteger renderMode;
@property(nonatomic, assign) NSUInteger uid;
@end

@interface KovraRtcVideoCompositingRegion : NSObject {
  NSUInteger _uid;
  double _x;
  double _y;
  double _width;
  double _height;
  NSInteger _zOrder;
  double _alpha;
  NSUInteger _renderMode;
}
@property(nonatomic, assign) NSUInteger uid;
@property(nonatomic, assign) double x;
@property(nonatomic, assign) double y;
@property(nonatomic, assign) double width;
@property(nonatomic, assign) double height;
@property(nonatomic, assign) NSInteger zOrder;
// 0 until set, and sent as 0.
@property(nonatomic, assign) double alpha;
@property(nonatomic, assign) NSUInteger renderMode;
@end

@interface KovraRtcVideoCompositingLayout : NSObject {
  NSInteger _canvasWidth;
  NSInteger _canvasHeight;
  NSString* _backgroundColor;
  NSArray* _regions;
  NSString* _appData;
}
@property(nonatomic, assign) NSInteger canvasWidth;
@property(nonatomic, assign) NSInteger canvasHeight;
@property(nonatomic, copy) NSString* backgroundColor;
// KovraRtcVideoCompositingRegion objects.
@property(nonatomic, retain) NSArray* regions;
@property(nonatomic, copy) NSString* appData;
@end

@interface KovraRtcDeviceInfo : NSObject {
  int _index;
  NSInteger _type;
  NSString* _deviceId;
  NSString* _deviceName;
}
// Position in the list, from 0.
@property(nonatomic, assign) int index;
// 0 audio recording, 1 audio playout, 3 video capture.
@property(nonatomic, assign) NSInteger type;
@property(nonatomic, copy) NSString* deviceId;
@property(nonatomic, copy) NSString* deviceName;
@end
