// What the kit's device watchers need of capture-device notifications. This
// system has no capture framework of its own: the notification names and
// media types are the kit's, posted on the default NSNotificationCenter by
// whatever watches the cameras and microphones (a test, with a device
// object of its own). The notification's object is the device.
#pragma once

#import <Foundation/Foundation.h>

extern NSString* const AVCaptureDeviceWasConnectedNotification;
extern NSString* const AVCaptureDeviceWasDisconnectedNotification;
extern NSString* const AVMediaTypeVideo;
extern NSString* const AVMediaTypeAudio;

// A capture device as the notifications carry it.
@protocol KovraCaptureDevice <NSObject>
- (BOOL)hasMediaType:(NSString*)mediaType;
- (NSString*)uniqueID;
@end
