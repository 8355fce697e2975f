// The Objective-C face of the engine: KovraRtcEngineKit, its delegate
// protocol and block types. An application obtains a kit (the shared one or
// its own), registers its delegate and blocks, calls the engine through the
// kit and ends with destroy (shared kit) or its last release (own kit).
//
// Built on GNUstep base with the gcc runtime and manual retain/release:
// - the delegate is assigned, not retained (there are no weak references
//   here); the application sets it to nil before the delegate goes away;
// - blocks are kept with Block_copy and freed with Block_release, never sent
//   Objective-C messages (this runtime's block classes take none);
// - deliveries "on the main queue" go through KovraMainQueue.
//
// Results are the engine's int codes (0 success, negative failure) unless a
// comment says otherwise. Every call on a kit whose engine was released
// (after destroy) or whose engine has no parameter interface (not started)
// answers -7 and never touches a released engine.
#pragma once

#import <Foundation/Foundation.h>

#include <pthread.h>

#import "engine/objc/KovraRtcValueClasses.h"

#ifndef CGSIZE_DEFINED
#define CGSIZE_DEFINED 1
// GNUstep base has no CoreGraphics: its NSSize has the same two fields.
typedef NSSize CGSize;
#endif

namespace kovra {
namespace rtc {
class IRtcEngineEx;
class IRtcEngineEventHandler;
class IAudioDeviceManager;
class IVideoDeviceManager;
}  // namespace rtc
}  // namespace kovra

@class KovraRtcEngineKit;

// Device types of the device operations.
enum {
  KovraRtcDeviceTypeAudioRecording = 0,
  KovraRtcDeviceTypeAudioPlayout = 1,
  KovraRtcDeviceTypeVideoCapture = 3,
};

typedef void (^KovraRtcAudioQualityBlock)(NSUInteger uid, NSInteger quality, NSUInteger delay,
                                          NSUInteger lost);
typedef void (^KovraRtcErrorBlock)(NSInteger code);
typedef void (^KovraRtcVoidBlock)(void);
typedef void (^KovraRtcJoinSuccessBlock)(NSString* channel, NSUInteger uid, NSInteger elapsed);
typedef void (^KovraRtcAudioVolumeIndicationBlock)(NSArray* speakers, NSInteger totalVolume);
typedef void (^KovraRtcStatsBlock)(KovraRtcStats* stats);
typedef void (^KovraRtcNetworkQualityBlock)(NSUInteger uid, NSInteger txQuality,
                                            NSInteger rxQuality);
typedef void (^KovraRtcQualityBlock)(NSInteger quality);
typedef void (^KovraRtcFirstLocalVideoFrameBlock)(NSInteger width, NSInteger height,
                                                  NSInteger elapsed);
typedef void (^KovraRtcRemoteVideoFrameBlock)(NSUInteger uid, NSInteger width, NSInteger height,
                                              NSInteger elapsed);
typedef void (^KovraRtcUserJoinedBlock)(NSUInteger uid, NSInteger elapsed);
typedef void (^KovraRtcUserOfflineBlock)(NSUInteger uid);
typedef void (^KovraRtcUserMutedBlock)(NSUInteger uid, BOOL muted);
typedef void (^KovraRtcLocalVideoStatBlock)(NSInteger sentBitrate, NSInteger sentFrameRate);
typedef void (^KovraRtcRemoteVideoStatBlock)(NSUInteger uid, NSInteger delay,
                                             NSInteger receivedBitrate,
                                             NSInteger receivedFrameRate);
typedef void (^KovraRtcMediaEngineEventBlock)(NSInteger code);
typedef void (^KovraRtcVendorMessageBlock)(NSUInteger uid, NSData* data);

// Every message is optional and sent only when the delegate responds to it;
// the first argument is the kit.
@protocol KovraRtcEngineDelegate <NSObject>
@optional
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didJoinChannel:(NSString*)channel
           withUid:(NSUInteger)uid
           elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didRejoinChannel:(NSString*)channel
             withUid:(NSUInteger)uid
             elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(KovraRtcEngineKit*)engine didOccurWarning:(NSInteger)code;
- (void)rtcEngine:(KovraRtcEngineKit*)engine didOccurError:(NSInteger)code;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    audioQualityOfUid:(NSUInteger)uid
              quality:(NSInteger)quality
                delay:(NSUInteger)delay
                 lost:(NSUInteger)lost;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    reportAudioVolumeIndicationOfSpeakers:(NSArray*)speakers
                              totalVolume:(NSInteger)totalVolume;
- (void)rtcEngine:(KovraRtcEngineKit*)engine didLeaveChannelWithStats:(KovraRtcStats*)stats;
- (void)rtcEngine:(KovraRtcEngineKit*)engine reportRtcStats:(KovraRtcStats*)stats;
// state: 0 added, 1 removed (the device operations' reports), or the
// engine's own device state.
- (void)rtcEngine:(KovraRtcEngineKit*)engine
           device:(NSString*)deviceId
             type:(NSInteger)type
     stateChanged:(NSInteger)state;
- (void)rtcEngineMediaEngineDidAudioMixingFinish:(KovraRtcEngineKit*)engine;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    networkQuality:(NSUInteger)uid
         txQuality:(NSInteger)txQuality
         rxQuality:(NSInteger)rxQuality;
- (void)rtcEngine:(KovraRtcEngineKit*)engine lastmileQuality:(NSInteger)quality;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    firstLocalVideoFrameWithSize:(CGSize)size
                         elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    firstRemoteVideoDecodedOfUid:(NSUInteger)uid
                            size:(CGSize)size
                         elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    videoSizeChangedOfUid:(NSUInteger)uid
                     size:(CGSize)size
                 rotation:(NSInteger)rotation;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    firstRemoteVideoFrameOfUid:(NSUInteger)uid
                          size:(CGSize)size
                       elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didJoinedOfUid:(NSUInteger)uid
           elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didOfflineOfUid:(NSUInteger)uid
             reason:(NSInteger)reason;
- (void)rtcEngine:(KovraRtcEngineKit*)engine didAudioMuted:(BOOL)muted byUid:(NSUInteger)uid;
- (void)rtcEngine:(KovraRtcEngineKit*)engine didVideoMuted:(BOOL)muted byUid:(NSUInteger)uid;
- (void)rtcEngine:(KovraRtcEngineKit*)engine didVideoEnabled:(BOOL)enabled byUid:(NSUInteger)uid;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didApiCallExecute:(NSString*)api
                error:(NSInteger)error;
- (void)rtcEngine:(KovraRtcEngineKit*)engine localVideoStats:(KovraRtcLocalVideoStats*)stats;
- (void)rtcEngine:(KovraRtcEngineKit*)engine remoteVideoStats:(KovraRtcRemoteVideoStats*)stats;
- (void)rtcEngineCameraDidReady:(KovraRtcEngineKit*)engine;
- (void)rtcEngineVideoDidStop:(KovraRtcEngineKit*)engine;
- (void)rtcEngineConnectionDidLost:(KovraRtcEngineKit*)engine;
- (void)rtcEngineConnectionDidInterrupted:(KovraRtcEngineKit*)engine;
- (void)rtcEngine:(KovraRtcEngineKit*)engine didRefreshRecordingServiceStatus:(NSInteger)status;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    receiveStreamMessageFromUid:(NSUInteger)uid
                       streamId:(NSInteger)streamId
                           data:(NSData*)data;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    didOccurStreamMessageErrorFromUid:(NSUInteger)uid
                             streamId:(NSInteger)streamId
                                error:(NSInteger)error
                               missed:(NSInteger)missed
                               cached:(NSInteger)cached;
- (void)rtcEngineMediaEngineDidLoaded:(KovraRtcEngineKit*)engine;
- (void)rtcEngineMediaEngineDidStartCall:(KovraRtcEngineKit*)engine;
- (void)rtcEngineRequestChannelKey:(KovraRtcEngineKit*)engine;
// route: the media engine's event code less 100 (-1 to 5).
- (void)rtcEngine:(KovraRtcEngineKit*)engine didAudioRouteChanged:(NSInteger)route;
// The extension's kits only; always on the main queue.
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    audioTransportQualityOfUid:(NSUInteger)uid
                         delay:(NSUInteger)delay
                          lost:(NSUInteger)lost;
- (void)rtcEngine:(KovraRtcEngineKit*)engine
    videoTransportQualityOfUid:(NSUInteger)uid
                         delay:(NSUInteger)delay
                          lost:(NSUInteger)lost;
@end

// The engine library's entries the kit calls. The defaults are the engine
// library's exported entry points (createKovraRtcEngine,
// getKovraRtcEngineVersion). The media engine's version and view clearing
// are not among the library's exports: they stay null (answered as "media
// engine not bound": an empty version, -7) unless an application that links
// the media engine, or a test, puts its own in.
struct KovraRtcEngineEntries {
  kovra::rtc::IRtcEngineEx* (*createEngine)(void);
  const char* (*engineVersion)(int* build);
  const char* (*mediaEngineVersion)(int* build);
  int (*clearUserViews)(void* view);
};
// The entries in use now.
KovraRtcEngineEntries KovraRtcGetEngineEntries(void);
// Installs entries (null: the defaults) for the kit's later calls; returns
// the ones it replaces.
KovraRtcEngineEntries KovraRtcSetEngineEntries(const KovraRtcEngineEntries* entries);

@interface KovraRtcEngineKit : NSObject {
  kovra::rtc::IRtcEngineEx* _engine;
  id<KovraRtcEngineDelegate> _kovraRtcEngineDelegate;  // assigned, not retained
  KovraRtcAudioQualityBlock _audioQualityBlock;
  KovraRtcErrorBlock _errorBlock;
  KovraRtcVoidBlock _cameraReadyBlock;
  KovraRtcJoinSuccessBlock _joinSuccessBlock;
  KovraRtcJoinSuccessBlock _rejoinSuccessBlock;
  KovraRtcAudioVolumeIndicationBlock _audioVolumeIndicationBlock;
  KovraRtcStatsBlock _rtcStatsBlock;
  KovraRtcStatsBlock _leaveChannelBlock;
  KovraRtcNetworkQualityBlock _networkQualityBlock;
  KovraRtcQualityBlock _lastmileQualityBlock;
  KovraRtcFirstLocalVideoFrameBlock _firstLocalVideoFrameBlock;
  KovraRtcRemoteVideoFrameBlock _firstRemoteVideoDecodedBlock;
  KovraRtcRemoteVideoFrameBlock _firstRemoteVideoFrameBlock;
  KovraRtcUserJoinedBlock _userJoinedBlock;
  KovraRtcUserOfflineBlock _userOfflineBlock;
  KovraRtcUserMutedBlock _userMuteAudioBlock;
  KovraRtcUserMutedBlock _userMuteVideoBlock;
  KovraRtcLocalVideoStatBlock _localVideoStatBlock;
  KovraRtcRemoteVideoStatBlock _remoteVideoStatBlock;
  KovraRtcVoidBlock _connectionLostBlock;
  KovraRtcMediaEngineEventBlock _mediaEngineEventBlock;
  KovraRtcVendorMessageBlock _vendorMessageBlock;
  KovraRtcVoidBlock _checkAVUrlCompletionBlock;
  kovra::rtc::IRtcEngineEventHandler* _eventHandler;
  kovra::rtc::IAudioDeviceManager* _padm;
  kovra::rtc::IVideoDeviceManager* _pvdm;
  NSMutableArray* _audioPlayoutDevices;
  int _cameraIndex;
  BOOL _joined;
  BOOL _videoEnabled;
  BOOL _started;
  BOOL _defaultRouteOverrided;
  BOOL _videoMuteMe;
  BOOL _videoMuteAllPeers;
  NSInteger _rtcChannelProfile;
  BOOL _defaultCategoryOverrided;
  NSMutableDictionary* _userViews;
  id _interruptionObserver;
  id _routeChangeObserver;
  char _destroying;             // read and written atomically
  char _isDispatchedMainQueue;  // read and written atomically
  BOOL _monitoring;
  // Guards the delegate and the blocks: the bridge reads them on the
  // engine's notification thread while the application sets them.
  pthread_mutex_t _callbackLock;
  // Guards padm and pvdm, made on first use from any thread.
  pthread_mutex_t _deviceManagerLock;
  // Guards audioPlayoutDevices, updated from the device watcher's thread.
  pthread_mutex_t _playoutListLock;
}

// The engine; null once the kit is torn down.
@property(nonatomic, assign) kovra::rtc::IRtcEngineEx* engine;
// Assigned, not retained: clear it before the delegate is freed.
@property(nonatomic, assign) id<KovraRtcEngineDelegate> kovraRtcEngineDelegate;
// The 23 block properties, each with its getter and setter. The setter
// keeps a Block_copy of the block and releases the one it replaces; the
// getter returns the kit's copy as it is, and the bridge takes a copy of its
// own under the kit's lock. Declared copy, as blocks are; the accessors are
// the kit's own, so no Objective-C message ever reaches a block object.
@property(nonatomic, copy) KovraRtcAudioQualityBlock audioQualityBlock;
@property(nonatomic, copy) KovraRtcErrorBlock errorBlock;
@property(nonatomic, copy) KovraRtcVoidBlock cameraReadyBlock;
@property(nonatomic, copy) KovraRtcJoinSuccessBlock joinSuccessBlock;
@property(nonatomic, copy) KovraRtcJoinSuccessBlock rejoinSuccessBlock;
@property(nonatomic, copy) KovraRtcAudioVolumeIndicationBlock audioVolumeIndicationBlock;
@property(nonatomic, copy) KovraRtcStatsBlock rtcStatsBlock;
@property(nonatomic, copy) KovraRtcStatsBlock leaveChannelBlock;
@property(nonatomic, copy) KovraRtcNetworkQualityBlock networkQualityBlock;
@property(nonatomic, copy) KovraRtcQualityBlock lastmileQualityBlock;
@property(nonatomic, copy) KovraRtcFirstLocalVideoFrameBlock firstLocalVideoFrameBlock;
@property(nonatomic, copy) KovraRtcRemoteVideoFrameBlock firstRemoteVideoDecodedBlock;
@property(nonatomic, copy) KovraRtcRemoteVideoFrameBlock firstRemoteVideoFrameBlock;
@property(nonatomic, copy) KovraRtcUserJoinedBlock userJoinedBlock;
@property(nonatomic, copy) KovraRtcUserOfflineBlock userOfflineBlock;
@property(nonatomic, copy) KovraRtcUserMutedBlock userMuteAudioBlock;
@property(nonatomic, copy) KovraRtcUserMutedBlock userMuteVideoBlock;
@property(nonatomic, copy) KovraRtcLocalVideoStatBlock localVideoStatBlock;
@property(nonatomic, copy) KovraRtcRemoteVideoStatBlock remoteVideoStatBlock;
@property(nonatomic, copy) KovraRtcVoidBlock connectionLostBlock;
@property(nonatomic, copy) KovraRtcMediaEngineEventBlock mediaEngineEventBlock;
@property(nonatomic, copy) KovraRtcVendorMessageBlock vendorMessageBlock;
@property(nonatomic, copy) KovraRtcVoidBlock checkAVUrlCompletionBlock;

@property(nonatomic, assign) kovra::rtc::IRtcEngineEventHandler* eventHandler;
@property(nonatomic, assign) kovra::rtc::IAudioDeviceManager* padm;
@property(nonatomic, assign) kovra::rtc::IVideoDeviceManager* pvdm;
@property(nonatomic, retain) NSMutableArray* audioPlayoutDevices;
@property(nonatomic, assign) int cameraIndex;
@property(nonatomic, assign) BOOL joined;
@property(nonatomic, assign) BOOL videoEnabled;
@property(nonatomic, assign) BOOL started;
@property(nonatomic, assign) BOOL defaultRouteOverrided;
@property(nonatomic, assign) BOOL videoMuteMe;
@property(nonatomic, assign) BOOL videoMuteAllPeers;
@property(nonatomic, assign) NSInteger rtcChannelProfile;
@property(nonatomic, assign) BOOL defaultCategoryOverrided;
// uid (unsigned number) -> KovraRtcVideoCanvas. The bridge reads it on the
// engine's notification thread: change it only inside
// @synchronized(kit.userViews) { ... }, or through setUserView:forUid:.
@property(nonatomic, retain) NSMutableDictionary* userViews;
@property(nonatomic, retain) id interruptionObserver;
@property(nonatomic, retain) id routeChangeObserver;
@property(atomic, assign) char destroying;
@property(atomic, assign) char isDispatchedMainQueue;

// --- lifecycle ---
+ (instancetype)sharedEngineWithAppId:(NSString*)appId
                             delegate:(id<KovraRtcEngineDelegate>)delegate;
+ (instancetype)sharedEngineWithAppId:(NSString*)appId error:(KovraRtcErrorBlock)errorBlock;
// Tears the shared kit down; always asks the media engine to clear its
// bound views.
+ (void)destroy;
// The engine version text ("1.9.1").
+ (NSString*)getSdkVersion;
// The media engine's version text; empty while the media engine is not
// bound.
+ (NSString*)getMediaEngineVersion;
// An initialised kit of the application's own (not the shared one). An app
// id that the engine refuses still gives a kit: its error (-101) reaches
// the error block or the delegate, and its engine calls answer -7.
- (instancetype)initEngineKitWithAppId:(NSString*)appId
                              delegate:(id<KovraRtcEngineDelegate>)delegate;
- (instancetype)initEngineKitWithAppId:(NSString*)appId error:(KovraRtcErrorBlock)errorBlock;
- (instancetype)doInitialize:(NSString*)appId
                     handler:(kovra::rtc::IRtcEngineEventHandler*)handler
                 isExHandler:(BOOL)isExHandler
                    delegate:(id<KovraRtcEngineDelegate>)delegate
                       error:(KovraRtcErrorBlock)errorBlock;
// 0; 7 (positive, kept so for applications that test for it) while there
// is no shared kit, changing nothing.
- (int)enableMainQueueDispatch:(BOOL)enabled;
- (void*)getNativeHandle;
// Stores (or, for nil, removes) the canvas that the bridge binds on the
// user's first decoded frame, under the dictionary's lock.
- (void)setUserView:(KovraRtcVideoCanvas*)canvas forUid:(NSUInteger)uid;

// --- block registration ---
- (void)audioVolumeIndicationBlock:(KovraRtcAudioVolumeIndicationBlock)block;
- (void)rtcStatsBlock:(KovraRtcStatsBlock)block;
- (void)leaveChannelBlock:(KovraRtcStatsBlock)block;
- (void)audioQualityBlock:(KovraRtcAudioQualityBlock)block;
- (void)networkQualityBlock:(KovraRtcNetworkQualityBlock)block;
- (void)lastmileQualityBlock:(KovraRtcQualityBlock)block;
- (void)mediaEngineEventBlock:(KovraRtcMediaEngineEventBlock)block;
- (void)firstLocalVideoFrameBlock:(KovraRtcFirstLocalVideoFrameBlock)block;
- (void)firstRemoteVideoDecodedBlock:(KovraRtcRemoteVideoFrameBlock)block;
- (void)firstRemoteVideoFrameBlock:(KovraRtcRemoteVideoFrameBlock)block;
- (void)userJoinedBlock:(KovraRtcUserJoinedBlock)block;
- (void)userOfflineBlock:(KovraRtcUserOfflineBlock)block;
- (void)userMuteAudioBlock:(KovraRtcUserMutedBlock)block;
- (void)userMuteVideoBlock:(KovraRtcUserMutedBlock)block;
- (void)localVideoStatBlock:(KovraRtcLocalVideoStatBlock)block;
- (void)remoteVideoStatBlock:(KovraRtcRemoteVideoStatBlock)block;
- (void)cameraReadyBlock:(KovraRtcVoidBlock)block;
- (void)connectionLostBlock:(KovraRtcVoidBlock)block;
- (void)rejoinChannelSuccessBlock:(KovraRtcJoinSuccessBlock)block;

// --- channel and call ---
// -102 for a nil or empty channel name (the join block is kept as it was).
- (int)joinChannelByKey:(NSString*)channelKey
            channelName:(NSString*)channelName
                   info:(NSString*)info
                    uid:(NSUInteger)uid
            joinSuccess:(KovraRtcJoinSuccessBlock)joinSuccessBlock;
- (int)leaveChannel:(KovraRtcStatsBlock)leaveChannelBlock;
- (int)renewChannelKey:(NSString*)channelKey;
- (int)setChannelProfile:(NSInteger)profile;
- (int)setClientRole:(NSInteger)role withKey:(NSString*)permissionKey;
- (int)startEchoTest:(KovraRtcJoinSuccessBlock)successBlock;
- (int)stopEchoTest;
- (int)enableLastmileTest;
- (int)disableLastmileTest;
- (NSString*)getCallId;
- (int)rate:(NSString*)callId rating:(NSInteger)rating description:(NSString*)description;
- (int)complain:(NSString*)callId description:(NSString*)description;

// --- audio ---
- (int)enableAudio;
- (int)disableAudio;
- (int)muteLocalAudioStream:(BOOL)mute;
- (int)muteAllRemoteAudioStreams:(BOOL)mute;
- (int)muteRemoteAudioStream:(NSUInteger)uid mute:(BOOL)mute;
- (int)setSpeakerphoneVolume:(NSUInteger)volume;
// A negative interval is sent as 0.
- (int)enableAudioVolumeIndication:(NSInteger)interval smooth:(NSInteger)smooth;
// Clamped to 0..400.
- (int)adjustRecordingSignalVolume:(NSInteger)volume;
- (int)adjustPlaybackSignalVolume:(NSInteger)volume;
- (int)setHighQualityAudioParametersWithFullband:(BOOL)fullband
                                          stereo:(BOOL)stereo
                                     fullBitrate:(BOOL)fullBitrate;
- (int)enableInEarMonitoring:(BOOL)enabled;
- (int)setRecordingAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                              channel:(NSInteger)channel
                                                 mode:(NSInteger)mode
                                       samplesPerCall:(NSInteger)samplesPerCall;
- (int)setPlaybackAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                             channel:(NSInteger)channel
                                                mode:(NSInteger)mode
                                      samplesPerCall:(NSInteger)samplesPerCall;

// --- audio recording and mixing ---
// Texts made into JSON here: -2, nothing sent, when the text would exceed
// 510 characters.
- (int)startAudioRecording:(NSString*)filePath;
- (int)stopAudioRecording;
- (int)startAudioMixing:(NSString*)filePath
               loopback:(BOOL)loopback
                replace:(BOOL)replace
                  cycle:(NSInteger)cycle;
- (int)stopAudioMixing;
- (int)pauseAudioMixing;
- (int)resumeAudioMixing;
- (int)adjustAudioMixingVolume:(NSInteger)volume;
// The value in ms, or the read's negative code.
- (int)getAudioMixingDuration;
- (int)getAudioMixingCurrentPosition;

// --- video ---
- (int)enableVideo;
- (int)disableVideo;
- (int)enableLocalVideo:(BOOL)enabled;
- (int)startPreview;
- (int)stopPreview;
- (int)setVideoProfile:(NSInteger)profile swapWidthAndHeight:(BOOL)swap;
- (int)setVideoQualityParameters:(BOOL)preferFrameRateOverImageQuality;
- (int)enableDualStreamMode:(BOOL)enabled;
- (int)setRemoteVideoStream:(NSUInteger)uid type:(NSInteger)streamType;
- (int)muteLocalVideoStream:(BOOL)mute;
- (int)enableLocalVideoSend:(bool)enabled;
- (int)muteAllRemoteVideoStreams:(BOOL)mute;
- (int)muteRemoteVideoStream:(NSUInteger)uid mute:(BOOL)mute;
- (int)enableLocalVideoCapture:(bool)enabled;
- (int)enableLocalVideoRender:(bool)enabled;
- (int)enableWebSdkInteroperability:(BOOL)enabled;
- (int)setVideoCamera:(int)index;
// Toggles cameraIndex between 0 and 1.
- (int)switchCamera;
- (int)stopAllRemoteVideo;
- (int)enableRemoteVideo:(BOOL)enabled andUid:(NSUInteger)uid;
- (int)stopRemoteVideo:(NSUInteger)uid;

// --- views and rendering ---
// nil unbinds the local view (null view, render mode 1).
- (int)setupLocalVideo:(KovraRtcVideoCanvas*)local;
- (int)setupRemoteVideo:(KovraRtcVideoCanvas*)remote;
- (int)setLocalRenderMode:(NSUInteger)mode;
- (int)setRemoteRenderMode:(NSUInteger)uid mode:(NSUInteger)mode;
- (int)switchView:(NSUInteger)uid1 andAnother:(NSUInteger)uid2;
- (int)setViewOrietation:(NSInteger)orientation;
- (int)setVideoCompositingLayout:(KovraRtcVideoCompositingLayout*)layout;
- (int)clearVideoCompositingLayout;

// --- screen capture ---
- (int)startScreenCapture:(NSUInteger)windowId;
- (int)stopScreenCapture;
- (int)setScreenCaptureId:(NSUInteger)windowId;

// --- data streams and encryption ---
// -2 for a null pointer; the id reads 0 when the engine refuses.
- (int)createDataStream:(NSInteger*)streamId reliable:(BOOL)reliable ordered:(BOOL)ordered;
- (int)sendStreamMessage:(NSInteger)streamId data:(NSData*)data;
- (int)setEncryptionMode:(NSString*)encryptionMode;
- (int)setEncryptionSecret:(NSString*)secret;

// --- services, stream playing, parameters and logs ---
- (int)startRecordingService:(NSString*)recordingKey;
- (int)stopRecordingService:(NSString*)recordingKey;
- (int)refreshRecordingServiceStatus;
// 2 (positive, kept so for applications that test for it) for a nil or
// empty URL.
- (int)startPlayingStream:(NSString*)streamUrl;
- (int)stopPlayingStream;
- (int)setParameters:(NSString*)options;
// The value of key as compact JSON text, or nil.
- (NSString*)getParameter:(NSString*)parameter args:(NSString*)args;
- (int)setLogFile:(NSString*)filePath;
// Masked by 0x80F (info, warning, error, fatal, debug).
- (int)setLogFilter:(NSUInteger)filter;
@end

// Device lists, selection, volumes and tests, and the device watchers.
@interface KovraRtcEngineKit (Devices)
- (int)initAdm;
- (int)initVdm;
// KovraRtcDeviceInfo objects; nil for an unknown type or without a manager.
- (NSArray*)enumerateAudioDevices:(NSInteger)type;
- (NSArray*)enumerateCaptureDevices;
- (NSArray*)enumerateDevices:(NSInteger)type;
- (NSString*)getDeviceId:(NSInteger)type;
- (int)setDevice:(NSInteger)type deviceId:(NSString*)deviceId;
- (int)getDeviceVolume:(NSInteger)type;
// -2 outside 0..255.
- (int)setDeviceVolume:(NSInteger)type volume:(int)volume;
- (int)startRecordingDeviceTest:(int)indicationInterval;
- (int)stopRecordingDeviceTest;
- (int)startPlaybackDeviceTest:(NSString*)audioFileName;
- (int)stopPlaybackDeviceTest;
- (int)startCaptureDeviceTest:(NSView*)view;
- (int)stopCaptureDeviceTest;
- (void)monitorDeviceChange:(BOOL)enabled;
- (void)addObserverForCaptureConnectAndDisconnect;
- (void)removeObserverForCaptureConnectAndDisconnect;
- (void)addAudioObjectPropertyListener;
- (void)removeAudioObjectPropertyListener;
- (void)updateAudioPlayoutDeviceList;
- (void)deviceAdded:(NSNotification*)notification;
- (void)deviceRemoved:(NSNotification*)notification;
// Keeps the block only when the engine takes the check (0).
- (int)checkAVUrlCompatibility:(NSURL*)url completionBlock:(KovraRtcVoidBlock)completionBlock;
@end
