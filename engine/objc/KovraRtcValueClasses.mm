#import "engine/objc/KovraRtcValueClasses.h"

// Manual retain/release: the gcc runtime has no automatic synthesis, so each
// class names its ivars and frees its objects itself.

@implementation KovraRtcStats
@synthesize duration = _duration;
@synthesize txBytes = _txBytes;
@synthesize rxBytes = _rxBytes;
@synthesize txAudioKBitrate = _txAudioKBitrate;
@synthesize rxAudioKBitrate = _rxAudioKBitrate;
@synthesize txVideoKBitrate = _txVideoKBitrate;
@synthesize rxVideoKBitrate = _rxVideoKBitrate;
@synthesize users = _users;
@end

@implementation KovraRtcLocalVideoStats
@synthesize sentBitrate = _sentBitrate;
@synthesize sentFrameRate = _sentFrameRate;
@end

@implementation KovraRtcRemoteVideoStats
@synthesize uid = _uid;
@synthesize delay = _delay;
@synthesize width = _width;
@synthesize height = _height;
@synthesize receivedBitrate = _receivedBitrate;
@synthesize receivedFrameRate = _receivedFrameRate;
@synthesize rxStreamType = _rxStreamType;
@end

@implementation KovraRtcAudioVolumeInfo
@synthesize uid = _uid;
@synthesize volume = _volume;
@end

@implementation KovraRtcVideoCanvas
@synthesize view = _view;
@synthesize renderMode = _renderMode;
@synthesize uid = _uid;
- (void)dealloc {
  [(id)_view release];
  [super dealloc];
}
@end

@implementation KovraRtcVideoCompositingRegion
@synthesize uid = _uid;
@synthesize x = _x;
@synthesize y = _y;
@synthesize width = _width;
@synthesize height = _height;
@synthesize zOrder = _zOrder;
@synthesize alpha = _alpha;
@synthesize renderMode = _renderMode;
@end

@implementation KovraRtcVideoCompositingLayout
@synthesize canvasWidth = _canvasWidth;
@synthesize canvasHeight = _canvasHeight;
@synthesize backgroundColor = _backgroundColor;
@synthesize regions = _regions;
@synthesize appData = _appData;
- (void)dealloc {
  [_backgroundColor release];
  [_regions release];
  [_appData release];
  [super dealloc];
}
@end

@implementation KovraRtcDeviceInfo
@synthesize index = _index;
@synthesize type = _type;
@synthesize deviceId = _deviceId;
@synthesize deviceName = _deviceName;
- (void)dealloc {
  [_deviceId release];
  [_deviceName release];
  [super dealloc];
}
@end
