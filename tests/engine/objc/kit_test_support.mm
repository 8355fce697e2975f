#import "tests/engine/objc/kit_test_support.h"

@implementation KovraSilentDelegate
@end

@implementation KovraRecordingDelegate
- (id)init {
  self = [super init];
  if (self == nil) return nil;
  _events = [[NSMutableArray alloc] init];
  _allOnMainThread = YES;
  _noneOnMainThread = YES;
  return self;
}
- (void)dealloc {
  [_events release];
  [super dealloc];
}
- (void)note:(NSString*)event {
  @synchronized(self) {
    [_events addObject:event];
    if ([NSThread isMainThread]) {
      _noneOnMainThread = NO;
    } else {
      _allOnMainThread = NO;
    }
  }
}
- (std::vector<std::string>)events {
  std::vector<std::string> out;
  @synchronized(self) {
    for (NSString* e in _events) out.push_back([e UTF8String]);
  }
  return out;
}
- (BOOL)allOnMainThread {
  @synchronized(self) {
    return _allOnMainThread;
  }
}
- (BOOL)noneOnMainThread {
  @synchronized(self) {
    return _noneOnMainThread;
  }
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didJoinChannel:(NSString*)channel
           withUid:(NSUInteger)uid
           elapsed:(NSInteger)elapsed {
  [self note:[NSString stringWithFormat:@"join %@ %lu %ld", channel, (unsigned long)uid,
                                        (long)elapsed]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didRejoinChannel:(NSString*)channel
             withUid:(NSUInteger)uid
             elapsed:(NSInteger)elapsed {
  [self note:[NSString stringWithFormat:@"rejoin %@ %lu %ld", channel, (unsigned long)uid,
                                        (long)elapsed]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didOccurWarning:(NSInteger)code {
  [self note:[NSString stringWithFormat:@"warning %ld", (long)code]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didOccurError:(NSInteger)code {
  [self note:[NSString stringWithFormat:@"error %ld", (long)code]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    audioQualityOfUid:(NSUInteger)uid
              quality:(NSInteger)quality
                delay:(NSUInteger)delay
                 lost:(NSUInteger)lost {
  [self note:[NSString stringWithFormat:@"audioQuality %lu %ld %lu %lu", (unsigned long)uid,
                                        (long)quality, (unsigned long)delay,
                                        (unsigned long)lost]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    reportAudioVolumeIndicationOfSpeakers:(NSArray*)speakers
                              totalVolume:(NSInteger)totalVolume {
  NSMutableString* s = [NSMutableString stringWithFormat:@"volume %ld", (long)totalVolume];
  for (KovraRtcAudioVolumeInfo* info in speakers)
    [s appendFormat:@" %lu:%lu", (unsigned long)info.uid, (unsigned long)info.volume];
  [self note:s];
}
static NSString* statsText(KovraRtcStats* s) {
  return [NSString stringWithFormat:@"%lu %lu %lu %lu %lu %lu %lu %lu", (unsigned long)s.duration,
                                    (unsigned long)s.txBytes, (unsigned long)s.rxBytes,
                                    (unsigned long)s.txAudioKBitrate,
                                    (unsigned long)s.rxAudioKBitrate,
                                    (unsigned long)s.txVideoKBitrate,
                                    (unsigned long)s.rxVideoKBitrate, (unsigned long)s.users];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didLeaveChannelWithStats:(KovraRtcStats*)stats {
  [self note:[@"leave " stringByAppendingString:statsText(stats)]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine reportRtcStats:(KovraRtcStats*)stats {
  [self note:[@"stats " stringByAppendingString:statsText(stats)]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
           device:(NSString*)deviceId
             type:(NSInteger)type
     stateChanged:(NSInteger)state {
  [self note:[NSString stringWithFormat:@"device %@ %ld %ld", deviceId, (long)type, (long)state]];
}
- (void)rtcEngineMediaEngineDidAudioMixingFinish:(KovraRtcEngineKit*)engine {
  [self note:@"mixingFinished"];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    networkQuality:(NSUInteger)uid
         txQuality:(NSInteger)txQuality
         rxQuality:(NSInteger)rxQuality {
  [self note:[NSString stringWithFormat:@"network %lu %ld %ld", (unsigned long)uid,
                                        (long)txQuality, (long)rxQuality]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine lastmileQuality:(NSInteger)quality {
  [self note:[NSString stringWithFormat:@"lastmile %ld", (long)quality]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    firstLocalVideoFrameWithSize:(CGSize)size
                         elapsed:(NSInteger)elapsed {
  [self note:[NSString stringWithFormat:@"firstLocal %gx%g %ld", size.width, size.height,
                                        (long)elapsed]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    firstRemoteVideoDecodedOfUid:(NSUInteger)uid
                            size:(CGSize)size
                         elapsed:(NSInteger)elapsed {
  [self note:[NSString stringWithFormat:@"firstDecoded %lu %gx%g %ld", (unsigned long)uid,
                                        size.width, size.height, (long)elapsed]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    videoSizeChangedOfUid:(NSUInteger)uid
                     size:(CGSize)size
                 rotation:(NSInteger)rotation {
  [self note:[NSString stringWithFormat:@"sizeChanged %lu %gx%g %ld", (unsigned long)uid,
                                        size.width, size.height, (long)rotation]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    firstRemoteVideoFrameOfUid:(NSUInteger)uid
                          size:(CGSize)size
                       elapsed:(NSInteger)elapsed {
  [self note:[NSString stringWithFormat:@"firstFrame %lu %gx%g %ld", (unsigned long)uid,
                                        size.width, size.height, (long)elapsed]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didJoinedOfUid:(NSUInteger)uid
           elapsed:(NSInteger)elapsed {
  [self note:[NSString stringWithFormat:@"userJoined %lu %ld", (unsigned long)uid, (long)elapsed]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didOfflineOfUid:(NSUInteger)uid
             reason:(NSInteger)reason {
  [self note:[NSString stringWithFormat:@"offline %lu %ld", (unsigned long)uid, (long)reason]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didAudioMuted:(BOOL)muted byUid:(NSUInteger)uid {
  [self note:[NSString stringWithFormat:@"audioMuted %d %lu", muted ? 1 : 0, (unsigned long)uid]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didVideoMuted:(BOOL)muted byUid:(NSUInteger)uid {
  [self note:[NSString stringWithFormat:@"videoMuted %d %lu", muted ? 1 : 0, (unsigned long)uid]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didVideoEnabled:(BOOL)enabled byUid:(NSUInteger)uid {
  [self note:[NSString stringWithFormat:@"videoEnabled %d %lu", enabled ? 1 : 0,
                                        (unsigned long)uid]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didApiCallExecute:(NSString*)api
                error:(NSInteger)error {
  [self note:[NSString stringWithFormat:@"api %@ %ld", api, (long)error]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine localVideoStats:(KovraRtcLocalVideoStats*)stats {
  [self note:[NSString stringWithFormat:@"localStats %lu %lu", (unsigned long)stats.sentBitrate,
                                        (unsigned long)stats.sentFrameRate]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine remoteVideoStats:(KovraRtcRemoteVideoStats*)s {
  [self note:[NSString stringWithFormat:@"remoteStats %lu %lu %lu %lu %lu %lu %ld",
                                        (unsigned long)s.uid, (unsigned long)s.delay,
                                        (unsigned long)s.width, (unsigned long)s.height,
                                        (unsigned long)s.receivedBitrate,
                                        (unsigned long)s.receivedFrameRate, (long)s.rxStreamType]];
}
- (void)rtcEngineCameraDidReady:(KovraRtcEngineKit*)engine {
  [self note:@"cameraReady"];
}
- (void)rtcEngineVideoDidStop:(KovraRtcEngineKit*)engine {
  [self note:@"videoStopped"];
}
- (void)rtcEngineConnectionDidLost:(KovraRtcEngineKit*)engine {
  [self note:@"connectionLost"];
}
- (void)rtcEngineConnectionDidInterrupted:(KovraRtcEngineKit*)engine {
  [self note:@"connectionInterrupted"];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didRefreshRecordingServiceStatus:(NSInteger)status {
  [self note:[NSString stringWithFormat:@"recordingStatus %ld", (long)status]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    receiveStreamMessageFromUid:(NSUInteger)uid
                       streamId:(NSInteger)streamId
                           data:(NSData*)data {
  NSString* text = [[[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding] autorelease];
  [self note:[NSString stringWithFormat:@"message %lu %ld %@", (unsigned long)uid, (long)streamId,
                                        text]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didOccurStreamMessageErrorFromUid:(NSUInteger)uid
                             streamId:(NSInteger)streamId
                                error:(NSInteger)error
                               missed:(NSInteger)missed
                               cached:(NSInteger)cached {
  [self note:[NSString stringWithFormat:@"messageError %lu %ld %ld %ld %ld", (unsigned long)uid,
                                        (long)streamId, (long)error, (long)missed, (long)cached]];
}
- (void)rtcEngineMediaEngineDidLoaded:(KovraRtcEngineKit*)engine {
  [self note:@"mediaLoaded"];
}
- (void)rtcEngineMediaEngineDidStartCall:(KovraRtcEngineKit*)engine {
  [self note:@"mediaStartCall"];
}
- (void)rtcEngineRequestChannelKey:(KovraRtcEngineKit*)engine {
  [self note:@"requestKey"];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine didAudioRouteChanged:(NSInteger)route {
  [self note:[NSString stringWithFormat:@"route %ld", (long)route]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    audioTransportQualityOfUid:(NSUInteger)uid
                         delay:(NSUInteger)delay
                          lost:(NSUInteger)lost {
  [self note:[NSString stringWithFormat:@"audioTransport %lu %lu %lu", (unsigned long)uid,
                                        (unsigned long)delay, (unsigned long)lost]];
}
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    videoTransportQualityOfUid:(NSUInteger)uid
                         delay:(NSUInteger)delay
                          lost:(NSUInteger)lost {
  [self note:[NSString stringWithFormat:@"videoTransport %lu %lu %lu", (unsigned long)uid,
                                        (unsigned long)delay, (unsigned long)lost]];
}
@end
