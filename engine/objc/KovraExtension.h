// The extended part of the engine API on the kit: a shared kit of its own
// whose handler also reports transport quality, direct access to the
// extended engine interface, profiles, recap, quality indications, custom
// video profiles, report messages, raw parameter queries and quality report
// addresses.
#pragma once

#import "engine/objc/KovraRtcEngineKit.h"

@interface KovraRtcEngineKit (KovraExtension)
// The extension's shared kit: made on the first call in the process and
// kept until the process ends (destroy does not see it); every call sets
// its delegate.
+ (instancetype)sharedEngineWithAppId:(NSString*)appId
                    extensionDelegate:(id<KovraRtcEngineDelegate>)delegate;
- (instancetype)initWithAppId:(NSString*)appId
            extensionDelegate:(id<KovraRtcEngineDelegate>)delegate;
- (kovra::rtc::IRtcEngineEx*)getEngineEx;
- (int)setProfile:(NSString*)profile merge:(BOOL)merge;
// A negative interval is sent as 0.
- (int)enableRecap:(NSInteger)interval;
- (int)playRecap;
- (int)enableAudioQualityIndication:(BOOL)enabled;
- (int)enableTransportQualityIndication:(BOOL)enabled;
- (int)setVideoProfileEx:(NSInteger)width
               andHeight:(NSInteger)height
            andFrameRate:(NSInteger)frameRate
              andBitrate:(NSInteger)bitrate;
- (int)sendReportData:(NSData*)data type:(NSInteger)type;
// The engine's answer to a request (a JSON array of names) as compact JSON
// text (UTF-8), or nil.
- (NSString*)getParameters:(NSString*)parameters;
// nil when the engine refuses (listener 0, not started).
- (NSString*)makeQualityReportUrl:(NSString*)channel
                      listenerUid:(NSUInteger)listenerUid
                      speakerrUid:(NSUInteger)speakerUid
                     reportFormat:(NSUInteger)reportFormat;
@end
