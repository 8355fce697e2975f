#import "engine/objc/KovraRtcEngineKit.h"

#include <Block.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#import "engine/objc/KovraRtcEngineKitInternal.h"
#include "engine/commons/json_wrapper.h"
#include "engine/objc/kit_parameters.h"
#include "engine/objc/rtc_engine_event_handler_ios_impl.h"
#include "engine/rtc/api/i_device_manager.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"

using kovra::commons::cjson::JsonWrapper;
using kovra::objc::KitParameters;

namespace {

kovra::rtc::IRtcEngineEx* createLibraryEngine() {
  // The library's engine is an IRtcEngineEx; queryInterface would refuse
  // the cast before the engine starts.
  return static_cast<kovra::rtc::IRtcEngineEx*>(createKovraRtcEngine());
}

const KovraRtcEngineEntries kDefaultEntries = {&createLibraryEngine, &getKovraRtcEngineVersion,
                                               nullptr, nullptr};

pthread_mutex_t entriesLock = PTHREAD_MUTEX_INITIALIZER;
KovraRtcEngineEntries currentEntries = kDefaultEntries;

// The shared kit; read without the lock only by the first test of the
// double check.
// (Held as void*: std::atomic takes no Objective-C object pointer.)
std::atomic<void*> kovraEngineRtcKit{nullptr};

KovraRtcEngineKit* loadSlot() {
  return (KovraRtcEngineKit*)kovraEngineRtcKit.load(std::memory_order_acquire);
}

// UTF-8 text of s, or null for nil (and, with emptyIsNull, for "").
const char* textOf(NSString* s, bool emptyIsNull) {
  if (s == nil) return nullptr;
  if (emptyIsNull && [s length] == 0) return nullptr;
  return [s UTF8String];
}

bool isEmpty(NSString* s) { return s == nil || [s length] == 0; }

// Replaces the block in *slot with a copy of block (or nothing).
template <class Block>
void storeBlock(pthread_mutex_t* lock, Block* slot, Block block) {
  Block copied = block ? (Block)Block_copy(block) : (Block)0;
  pthread_mutex_lock(lock);
  Block old = *slot;
  *slot = copied;
  pthread_mutex_unlock(lock);
  if (old) Block_release(old);
}

template <class Block>
void dropBlock(Block* slot) {
  if (*slot) Block_release(*slot);
  *slot = (Block)0;
}

}  // namespace

KovraRtcEngineEntries KovraRtcGetEngineEntries(void) {
  pthread_mutex_lock(&entriesLock);
  KovraRtcEngineEntries entries = currentEntries;
  pthread_mutex_unlock(&entriesLock);
  return entries;
}

KovraRtcEngineEntries KovraRtcSetEngineEntries(const KovraRtcEngineEntries* entries) {
  pthread_mutex_lock(&entriesLock);
  KovraRtcEngineEntries previous = currentEntries;
  currentEntries = entries != nullptr ? *entries : kDefaultEntries;
  if (currentEntries.createEngine == nullptr) currentEntries.createEngine = &createLibraryEngine;
  if (currentEntries.engineVersion == nullptr)
    currentEntries.engineVersion = &getKovraRtcEngineVersion;
  pthread_mutex_unlock(&entriesLock);
  return previous;
}

// The categories' archive members, kept in every program the class is in.
void KovraRtcEngineKitDevicesCategory();
void KovraRtcEngineKitExtensionCategory();

@implementation KovraRtcEngineKit

+ (void)initialize {
  if (self == [KovraRtcEngineKit class]) {
    KovraRtcEngineKitDevicesCategory();
    KovraRtcEngineKitExtensionCategory();
  }
}

@synthesize engine = _engine;
@synthesize eventHandler = _eventHandler;
@synthesize audioPlayoutDevices = _audioPlayoutDevices;
@synthesize cameraIndex = _cameraIndex;
@synthesize joined = _joined;
@synthesize videoEnabled = _videoEnabled;
@synthesize started = _started;
@synthesize defaultRouteOverrided = _defaultRouteOverrided;
@synthesize videoMuteMe = _videoMuteMe;
@synthesize videoMuteAllPeers = _videoMuteAllPeers;
@synthesize rtcChannelProfile = _rtcChannelProfile;
@synthesize defaultCategoryOverrided = _defaultCategoryOverrided;
@synthesize userViews = _userViews;
@synthesize interruptionObserver = _interruptionObserver;
@synthesize routeChangeObserver = _routeChangeObserver;

// --- accessors the bridge and the device watchers share ---

- (char)destroying {
  return __atomic_load_n(&_destroying, __ATOMIC_ACQUIRE);
}
- (void)setDestroying:(char)value {
  __atomic_store_n(&_destroying, value, __ATOMIC_RELEASE);
}
- (char)isDispatchedMainQueue {
  return __atomic_load_n(&_isDispatchedMainQueue, __ATOMIC_ACQUIRE);
}
- (void)setIsDispatchedMainQueue:(char)value {
  __atomic_store_n(&_isDispatchedMainQueue, value, __ATOMIC_RELEASE);
}

- (id<KovraRtcEngineDelegate>)kovraRtcEngineDelegate {
  pthread_mutex_lock(&_callbackLock);
  id<KovraRtcEngineDelegate> d = _kovraRtcEngineDelegate;
  pthread_mutex_unlock(&_callbackLock);
  return d;
}
- (void)setKovraRtcEngineDelegate:(id<KovraRtcEngineDelegate>)delegate {
  pthread_mutex_lock(&_callbackLock);
  _kovraRtcEngineDelegate = delegate;
  pthread_mutex_unlock(&_callbackLock);
}

- (kovra::rtc::IAudioDeviceManager*)padm {
  pthread_mutex_lock(&_deviceManagerLock);
  kovra::rtc::IAudioDeviceManager* m = _padm;
  pthread_mutex_unlock(&_deviceManagerLock);
  return m;
}
- (void)setPadm:(kovra::rtc::IAudioDeviceManager*)padm {
  pthread_mutex_lock(&_deviceManagerLock);
  _padm = padm;
  pthread_mutex_unlock(&_deviceManagerLock);
}
- (kovra::rtc::IVideoDeviceManager*)pvdm {
  pthread_mutex_lock(&_deviceManagerLock);
  kovra::rtc::IVideoDeviceManager* m = _pvdm;
  pthread_mutex_unlock(&_deviceManagerLock);
  return m;
}
- (void)setPvdm:(kovra::rtc::IVideoDeviceManager*)pvdm {
  pthread_mutex_lock(&_deviceManagerLock);
  _pvdm = pvdm;
  pthread_mutex_unlock(&_deviceManagerLock);
}

- (id)kovraCopyBlock:(SEL)getter {
  pthread_mutex_lock(&_callbackLock);
  void* block = (void*)[self performSelector:getter];
  void* copied = block != nullptr ? _Block_copy(block) : nullptr;
  pthread_mutex_unlock(&_callbackLock);
  return (id)copied;
}

- (id)kovraRetainedDelegate:(SEL)selector {
  pthread_mutex_lock(&_callbackLock);
  id d = _kovraRtcEngineDelegate;
  if (d != nil && selector != nullptr && [d respondsToSelector:selector]) {
    [d retain];
  } else {
    d = nil;
  }
  pthread_mutex_unlock(&_callbackLock);
  return d;
}

- (void)kovraLog:(const char*)text {
  if (_engine != nullptr) _engine->printLog(1, text);
}

// --- block properties ---

#define KOVRA_BLOCK_ACCESSORS(Type, name, setter)                      \
  -(Type)name {                                                        \
    return _##name;                                                    \
  }                                                                    \
  -(void)setter : (Type)block {                                        \
    storeBlock(&_callbackLock, &_##name, block);                       \
  }

KOVRA_BLOCK_ACCESSORS(KovraRtcAudioQualityBlock, audioQualityBlock, setAudioQualityBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcErrorBlock, errorBlock, setErrorBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcVoidBlock, cameraReadyBlock, setCameraReadyBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcJoinSuccessBlock, joinSuccessBlock, setJoinSuccessBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcJoinSuccessBlock, rejoinSuccessBlock, setRejoinSuccessBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcAudioVolumeIndicationBlock, audioVolumeIndicationBlock,
                      setAudioVolumeIndicationBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcStatsBlock, rtcStatsBlock, setRtcStatsBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcStatsBlock, leaveChannelBlock, setLeaveChannelBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcNetworkQualityBlock, networkQualityBlock, setNetworkQualityBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcQualityBlock, lastmileQualityBlock, setLastmileQualityBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcFirstLocalVideoFrameBlock, firstLocalVideoFrameBlock,
                      setFirstLocalVideoFrameBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcRemoteVideoFrameBlock, firstRemoteVideoDecodedBlock,
                      setFirstRemoteVideoDecodedBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcRemoteVideoFrameBlock, firstRemoteVideoFrameBlock,
                      setFirstRemoteVideoFrameBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcUserJoinedBlock, userJoinedBlock, setUserJoinedBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcUserOfflineBlock, userOfflineBlock, setUserOfflineBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcUserMutedBlock, userMuteAudioBlock, setUserMuteAudioBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcUserMutedBlock, userMuteVideoBlock, setUserMuteVideoBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcLocalVideoStatBlock, localVideoStatBlock, setLocalVideoStatBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcRemoteVideoStatBlock, remoteVideoStatBlock,
                      setRemoteVideoStatBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcVoidBlock, connectionLostBlock, setConnectionLostBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcMediaEngineEventBlock, mediaEngineEventBlock,
                      setMediaEngineEventBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcVendorMessageBlock, vendorMessageBlock, setVendorMessageBlock)
KOVRA_BLOCK_ACCESSORS(KovraRtcVoidBlock, checkAVUrlCompletionBlock, setCheckAVUrlCompletionBlock)
#undef KOVRA_BLOCK_ACCESSORS

- (void)audioVolumeIndicationBlock:(KovraRtcAudioVolumeIndicationBlock)block {
  [self setAudioVolumeIndicationBlock:block];
}
- (void)rtcStatsBlock:(KovraRtcStatsBlock)block {
  [self setRtcStatsBlock:block];
}
- (void)leaveChannelBlock:(KovraRtcStatsBlock)block {
  [self setLeaveChannelBlock:block];
}
- (void)audioQualityBlock:(KovraRtcAudioQualityBlock)block {
  [self setAudioQualityBlock:block];
}
- (void)networkQualityBlock:(KovraRtcNetworkQualityBlock)block {
  [self setNetworkQualityBlock:block];
}
- (void)lastmileQualityBlock:(KovraRtcQualityBlock)block {
  [self setLastmileQualityBlock:block];
}
- (void)mediaEngineEventBlock:(KovraRtcMediaEngineEventBlock)block {
  [self setMediaEngineEventBlock:block];
}
- (void)firstLocalVideoFrameBlock:(KovraRtcFirstLocalVideoFrameBlock)block {
  [self setFirstLocalVideoFrameBlock:block];
}
- (void)firstRemoteVideoDecodedBlock:(KovraRtcRemoteVideoFrameBlock)block {
  [self setFirstRemoteVideoDecodedBlock:block];
}
- (void)firstRemoteVideoFrameBlock:(KovraRtcRemoteVideoFrameBlock)block {
  [self setFirstRemoteVideoFrameBlock:block];
}
- (void)userJoinedBlock:(KovraRtcUserJoinedBlock)block {
  [self setUserJoinedBlock:block];
}
- (void)userOfflineBlock:(KovraRtcUserOfflineBlock)block {
  [self setUserOfflineBlock:block];
}
- (void)userMuteAudioBlock:(KovraRtcUserMutedBlock)block {
  [self setUserMuteAudioBlock:block];
}
- (void)userMuteVideoBlock:(KovraRtcUserMutedBlock)block {
  [self setUserMuteVideoBlock:block];
}
- (void)localVideoStatBlock:(KovraRtcLocalVideoStatBlock)block {
  [self setLocalVideoStatBlock:block];
}
- (void)remoteVideoStatBlock:(KovraRtcRemoteVideoStatBlock)block {
  [self setRemoteVideoStatBlock:block];
}
- (void)cameraReadyBlock:(KovraRtcVoidBlock)block {
  [self setCameraReadyBlock:block];
}
- (void)connectionLostBlock:(KovraRtcVoidBlock)block {
  [self setConnectionLostBlock:block];
}
- (void)rejoinChannelSuccessBlock:(KovraRtcJoinSuccessBlock)block {
  [self setRejoinSuccessBlock:block];
}

// --- lifecycle ---

+ (instancetype)sharedEngineWithAppId:(NSString*)appId
                             delegate:(id<KovraRtcEngineDelegate>)delegate {
  KovraRtcEngineKit* kit = loadSlot();
  if (kit == nil) {
    @synchronized([KovraRtcEngineKit class]) {
      kit = loadSlot();
      if (kit == nil) {
        kit = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:appId delegate:delegate];
        kovraEngineRtcKit.store((void*)kit, std::memory_order_release);
      }
    }
  }
  [kit setKovraRtcEngineDelegate:delegate];
  return kit;
}

+ (instancetype)sharedEngineWithAppId:(NSString*)appId error:(KovraRtcErrorBlock)errorBlock {
  KovraRtcEngineKit* kit = loadSlot();
  if (kit == nil) {
    @synchronized([KovraRtcEngineKit class]) {
      kit = loadSlot();
      if (kit == nil) {
        kit = [[KovraRtcEngineKit alloc] initEngineKitWithAppId:appId error:errorBlock];
        kovraEngineRtcKit.store((void*)kit, std::memory_order_release);
      }
    }
  }
  [kit setErrorBlock:errorBlock];
  return kit;
}

+ (void)destroy {
  KovraRtcEngineKit* kit = nil;
  @synchronized([KovraRtcEngineKit class]) {
    kit = [loadSlot() retain];
  }
  if (kit != nil) {
    [kit kovraTearDown];
    @synchronized([KovraRtcEngineKit class]) {
      // The slot's reference goes; a kit made meanwhile stays.
      void* expected = (void*)kit;
      if (kovraEngineRtcKit.compare_exchange_strong(expected, nullptr)) [kit release];
    }
    [kit release];
  }
  const KovraRtcEngineEntries entries = KovraRtcGetEngineEntries();
  if (entries.clearUserViews != nullptr) entries.clearUserViews(nullptr);
}

+ (NSString*)getSdkVersion {
  const char* text = KovraRtcGetEngineEntries().engineVersion(nullptr);
  return [NSString stringWithUTF8String:text != nullptr ? text : ""];
}

+ (NSString*)getMediaEngineVersion {
  const KovraRtcEngineEntries entries = KovraRtcGetEngineEntries();
  const char* text = entries.mediaEngineVersion != nullptr ? entries.mediaEngineVersion(nullptr)
                                                           : "";
  return [NSString stringWithUTF8String:text != nullptr ? text : ""];
}

- (void)kovraPrepareLocks {
  pthread_mutex_init(&_callbackLock, nullptr);
  pthread_mutex_init(&_deviceManagerLock, nullptr);
  pthread_mutex_init(&_playoutListLock, nullptr);
}

- (instancetype)initEngineKitWithAppId:(NSString*)appId
                              delegate:(id<KovraRtcEngineDelegate>)delegate {
  self = [super init];
  if (self == nil) return nil;
  [self kovraPrepareLocks];
  kovra::rtc::IRtcEngineEventHandler* handler = new kovra::rtc::RtcEngineEventHandlerIosImpl(self);
  return [self doInitialize:appId handler:handler isExHandler:YES delegate:delegate error:nil];
}

- (instancetype)initEngineKitWithAppId:(NSString*)appId error:(KovraRtcErrorBlock)errorBlock {
  self = [super init];
  if (self == nil) return nil;
  [self kovraPrepareLocks];
  kovra::rtc::IRtcEngineEventHandler* handler = new kovra::rtc::RtcEngineEventHandlerIosImpl(self);
  return [self doInitialize:appId handler:handler isExHandler:YES delegate:nil error:errorBlock];
}

- (instancetype)doInitialize:(NSString*)appId
                     handler:(kovra::rtc::IRtcEngineEventHandler*)handler
                 isExHandler:(BOOL)isExHandler
                    delegate:(id<KovraRtcEngineDelegate>)delegate
                       error:(KovraRtcErrorBlock)errorBlock {
  [self setUserViews:[NSMutableDictionary dictionary]];
  _videoEnabled = NO;
  _defaultRouteOverrided = NO;
  _videoMuteMe = NO;
  _videoMuteAllPeers = NO;
  _rtcChannelProfile = 0;
  _defaultCategoryOverrided = NO;
  [self setKovraRtcEngineDelegate:delegate];
  [self setErrorBlock:errorBlock];
  _eventHandler = handler;
  [self setIsDispatchedMainQueue:YES];
  _engine = KovraRtcGetEngineEntries().createEngine();
  _cameraIndex = 0;
  int result = -7;
  if (_engine != nullptr) {
    const char* app = textOf(appId, false);
    if (isExHandler) {
      kovra::rtc::RtcEngineContextEx context;
      context.eventHandler = handler;
      context.isExHandler = true;
      context.appId = app;
      result = _engine->initializeEx(context);
    } else {
      kovra::rtc::RtcEngineContext context;
      context.eventHandler = handler;
      context.appId = app;
      result = _engine->initialize(context);
    }
  }
  // The engine stays unstarted; the application hears why through its
  // error block or delegate, like any later engine error.
  if (result == -101 && _eventHandler != nullptr) _eventHandler->onError(-101, "invalid app id");
  [self monitorDeviceChange:YES];
  return self;
}

// Teardown in the order the engine needs: no device watcher, no managers
// and no deliveries left when the engine goes; the handler after the
// engine's last callback.
- (void)kovraTearDown {
  [self monitorDeviceChange:NO];
  pthread_mutex_lock(&_deviceManagerLock);
  kovra::rtc::IAudioDeviceManager* adm = _padm;
  kovra::rtc::IVideoDeviceManager* vdm = _pvdm;
  _padm = nullptr;
  _pvdm = nullptr;
  pthread_mutex_unlock(&_deviceManagerLock);
  if (adm != nullptr) adm->release();
  if (vdm != nullptr) vdm->release();
  [self setDestroying:YES];
  kovra::rtc::IRtcEngineEx* engine = _engine;
  _engine = nullptr;
  if (engine != nullptr) engine->release(true);
  if (_eventHandler != nullptr) delete _eventHandler;
  _eventHandler = nullptr;
  [self setKovraRtcEngineDelegate:nil];
}

- (void)dealloc {
  [self setDestroying:YES];
  [self kovraTearDown];
  dropBlock(&_audioQualityBlock);
  dropBlock(&_errorBlock);
  dropBlock(&_cameraReadyBlock);
  dropBlock(&_joinSuccessBlock);
  dropBlock(&_rejoinSuccessBlock);
  dropBlock(&_audioVolumeIndicationBlock);
  dropBlock(&_rtcStatsBlock);
  dropBlock(&_leaveChannelBlock);
  dropBlock(&_networkQualityBlock);
  dropBlock(&_lastmileQualityBlock);
  dropBlock(&_firstLocalVideoFrameBlock);
  dropBlock(&_firstRemoteVideoDecodedBlock);
  dropBlock(&_firstRemoteVideoFrameBlock);
  dropBlock(&_userJoinedBlock);
  dropBlock(&_userOfflineBlock);
  dropBlock(&_userMuteAudioBlock);
  dropBlock(&_userMuteVideoBlock);
  dropBlock(&_localVideoStatBlock);
  dropBlock(&_remoteVideoStatBlock);
  dropBlock(&_connectionLostBlock);
  dropBlock(&_mediaEngineEventBlock);
  dropBlock(&_vendorMessageBlock);
  dropBlock(&_checkAVUrlCompletionBlock);
  [_audioPlayoutDevices release];
  [_userViews release];
  [_interruptionObserver release];
  [_routeChangeObserver release];
  pthread_mutex_destroy(&_callbackLock);
  pthread_mutex_destroy(&_deviceManagerLock);
  pthread_mutex_destroy(&_playoutListLock);
  [super dealloc];
}

- (int)enableMainQueueDispatch:(BOOL)enabled {
  @synchronized([KovraRtcEngineKit class]) {
    if (loadSlot() == nil) return 7;
  }
  [self setIsDispatchedMainQueue:enabled ? YES : NO];
  return 0;
}

- (void*)getNativeHandle {
  return _engine;
}

- (void)setUserView:(KovraRtcVideoCanvas*)canvas forUid:(NSUInteger)uid {
  NSMutableDictionary* views = _userViews;
  if (views == nil) return;
  @synchronized(views) {
    NSNumber* key = [NSNumber numberWithUnsignedInteger:uid];
    if (canvas != nil) {
      [views setObject:canvas forKey:key];
    } else {
      [views removeObjectForKey:key];
    }
  }
}

// --- channel and call ---

- (int)joinChannelByKey:(NSString*)channelKey
            channelName:(NSString*)channelName
                   info:(NSString*)info
                    uid:(NSUInteger)uid
            joinSuccess:(KovraRtcJoinSuccessBlock)joinSuccessBlock {
  if (isEmpty(channelName)) return -102;
  [self setJoinSuccessBlock:joinSuccessBlock];
  if (_engine == nullptr) return -7;
  return _engine->joinChannel(textOf(channelKey, true), [channelName UTF8String],
                              textOf(info, true), static_cast<uint32_t>(uid));
}

- (int)leaveChannel:(KovraRtcStatsBlock)leaveChannelBlock {
  NSMutableDictionary* views = _userViews;
  if (views != nil) {
    @synchronized(views) {
      [views removeAllObjects];
    }
  }
  [self setLeaveChannelBlock:leaveChannelBlock];
  _joined = NO;
  _started = NO;
  if (_engine == nullptr) return -7;
  return _engine->leaveChannel();
}

- (int)renewChannelKey:(NSString*)channelKey {
  if (isEmpty(channelKey)) return -2;
  if (_engine == nullptr) return -7;
  return _engine->renewChannelKey([channelKey UTF8String]);
}

- (int)setChannelProfile:(NSInteger)profile {
  _rtcChannelProfile = profile;
  if (_engine == nullptr) return -7;
  return _engine->setChannelProfile(static_cast<kovra::rtc::CHANNEL_PROFILE_TYPE>(profile));
}

- (int)setClientRole:(NSInteger)role withKey:(NSString*)permissionKey {
  if (_engine == nullptr) return -7;
  return _engine->setClientRole(static_cast<kovra::rtc::CLIENT_ROLE_TYPE>(role),
                                permissionKey != nil ? [permissionKey UTF8String] : "");
}

- (int)startEchoTest:(KovraRtcJoinSuccessBlock)successBlock {
  [self setJoinSuccessBlock:successBlock];
  if (_engine == nullptr) return -7;
  return _engine->startEchoTest();
}

- (int)stopEchoTest {
  return _engine != nullptr ? _engine->stopEchoTest() : -7;
}
- (int)enableLastmileTest {
  return _engine != nullptr ? _engine->enableLastmileTest() : -7;
}
- (int)disableLastmileTest {
  return _engine != nullptr ? _engine->disableLastmileTest() : -7;
}

- (NSString*)getCallId {
  if (_engine == nullptr) return nil;
  kovra::util::AutoPtr<kovra::util::IString> callId;
  if (_engine->getCallId(callId) != 0 || !callId) return nil;
  return [NSString stringWithUTF8String:callId->c_str()];
}

- (int)rate:(NSString*)callId rating:(NSInteger)rating description:(NSString*)description {
  if (callId == nil) return -2;
  if (_engine == nullptr) return -7;
  return _engine->rate([callId UTF8String], static_cast<int>(rating), textOf(description, false));
}

- (int)complain:(NSString*)callId description:(NSString*)description {
  if (callId == nil) return -2;
  if (_engine == nullptr) return -7;
  return _engine->complain([callId UTF8String], textOf(description, false));
}

// --- audio ---

- (int)enableAudio {
  return _engine != nullptr ? _engine->enableAudio() : -7;
}
- (int)disableAudio {
  return _engine != nullptr ? _engine->disableAudio() : -7;
}

- (int)muteLocalAudioStream:(BOOL)mute {
  KitParameters p(_engine);
  return p.setBools({{"rtc.audio.mute_me", mute}, {"che.audio.mute_me", mute}});
}

- (int)muteAllRemoteAudioStreams:(BOOL)mute {
  return KitParameters(_engine).setBool("rtc.audio.mute_peers", mute);
}

- (int)muteRemoteAudioStream:(NSUInteger)uid mute:(BOOL)mute {
  JsonWrapper value;
  value.setObjectType();
  value.setUIntValue("uid", static_cast<uint32_t>(uid));
  value.setBooleanValue("mute", mute);
  return KitParameters(_engine).setObject("rtc.audio.mute_peer", value);
}

- (int)setSpeakerphoneVolume:(NSUInteger)volume {
  return KitParameters(_engine).setInt("che.audio.output.volume", static_cast<int>(volume));
}

- (int)enableAudioVolumeIndication:(NSInteger)interval smooth:(NSInteger)smooth {
  JsonWrapper value;
  value.setObjectType();
  value.setIntValue("interval", interval < 0 ? 0 : static_cast<int>(interval));
  value.setIntValue("smooth", static_cast<int>(smooth));
  return KitParameters(_engine).setObject("che.audio.volume_indication", value);
}

static int clampSignalVolume(NSInteger volume) {
  if (volume < 0) return 0;
  if (volume > 400) return 400;
  return static_cast<int>(volume);
}

- (int)adjustRecordingSignalVolume:(NSInteger)volume {
  return KitParameters(_engine).setInt("che.audio.record.signal.volume", clampSignalVolume(volume));
}

- (int)adjustPlaybackSignalVolume:(NSInteger)volume {
  return KitParameters(_engine).setInt("che.audio.playout.signal.volume",
                                       clampSignalVolume(volume));
}

- (int)setHighQualityAudioParametersWithFullband:(BOOL)fullband
                                          stereo:(BOOL)stereo
                                     fullBitrate:(BOOL)fullBitrate {
  JsonWrapper value;
  value.setObjectType();
  value.setBooleanValue("fullband", fullband);
  value.setBooleanValue("stereo", stereo);
  value.setBooleanValue("fullBitrate", fullBitrate);
  return KitParameters(_engine).setObject("che.audio.codec.hq", value);
}

- (int)enableInEarMonitoring:(BOOL)enabled {
  if (_engine == nullptr) return -7;
  return KitParameters(_engine).setBool("che.audio.headset.monitoring", enabled);
}

static JsonWrapper rawAudioFormat(NSInteger sampleRate, NSInteger channel, NSInteger mode,
                                  NSInteger samplesPerCall) {
  JsonWrapper value;
  value.setObjectType();
  value.setIntValue("sampleRate", static_cast<int>(sampleRate));
  value.setIntValue("channelCnt", static_cast<int>(channel));
  value.setIntValue("mode", static_cast<int>(mode));
  value.setIntValue("samplesPerCall", static_cast<int>(samplesPerCall));
  return value;
}

- (int)setRecordingAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                              channel:(NSInteger)channel
                                                 mode:(NSInteger)mode
                                       samplesPerCall:(NSInteger)samplesPerCall {
  return KitParameters(_engine).setObject("che.audio.set_capture_raw_audio_format",
                                          rawAudioFormat(sampleRate, channel, mode, samplesPerCall));
}

- (int)setPlaybackAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                             channel:(NSInteger)channel
                                                mode:(NSInteger)mode
                                      samplesPerCall:(NSInteger)samplesPerCall {
  return KitParameters(_engine).setObject("che.audio.set_render_raw_audio_format",
                                          rawAudioFormat(sampleRate, channel, mode, samplesPerCall));
}

// --- audio recording and mixing ---

- (int)startAudioRecording:(NSString*)filePath {
  if (isEmpty(filePath)) return -2;
  return KitParameters(_engine).setString("che.audio.start_recording", [filePath UTF8String]);
}

- (int)stopAudioRecording {
  return KitParameters(_engine).setBool("che.audio.stop_recording", true);
}

- (int)startAudioMixing:(NSString*)filePath
               loopback:(BOOL)loopback
                replace:(BOOL)replace
                  cycle:(NSInteger)cycle {
  if (isEmpty(filePath)) return -2;
  JsonWrapper value;
  value.setObjectType();
  value.setStringValue("filePath", [filePath UTF8String]);
  value.setBooleanValue("loopback", loopback);
  value.setBooleanValue("replace", replace);
  value.setIntValue("cycle", static_cast<int>(cycle));
  return KitParameters(_engine).setObject("che.audio.start_file_as_playout", value);
}

- (int)stopAudioMixing {
  return KitParameters(_engine).setBool("che.audio.stop_file_as_playout", true);
}
- (int)pauseAudioMixing {
  return KitParameters(_engine).setBool("che.audio.pause_file_as_playout", true);
}
- (int)resumeAudioMixing {
  return KitParameters(_engine).setBool("che.audio.pause_file_as_playout", false);
}
- (int)adjustAudioMixingVolume:(NSInteger)volume {
  return KitParameters(_engine).setInt("che.audio.set_file_as_playout_volume",
                                       static_cast<int>(volume));
}
- (int)getAudioMixingDuration {
  return KitParameters(_engine).getInt("che.audio.get_mixing_file_length_ms");
}
- (int)getAudioMixingCurrentPosition {
  return KitParameters(_engine).getInt("che.audio.get_mixing_file_played_ms");
}

// --- video ---

- (int)enableVideo {
  _videoEnabled = YES;
  return _engine != nullptr ? _engine->enableVideo() : -7;
}
- (int)disableVideo {
  _videoEnabled = NO;
  return _engine != nullptr ? _engine->disableVideo() : -7;
}

- (int)enableLocalVideo:(BOOL)enabled {
  return KitParameters(_engine).setBools({{"rtc.video.capture", enabled},
                                          {"che.video.local.capture", enabled},
                                          {"che.video.local.render", enabled},
                                          {"che.video.local.send", enabled}});
}

- (int)startPreview {
  [self setVideoCamera:_cameraIndex];
  return _engine != nullptr ? _engine->startPreview() : -7;
}
- (int)stopPreview {
  return _engine != nullptr ? _engine->stopPreview() : -7;
}

- (int)setVideoProfile:(NSInteger)profile swapWidthAndHeight:(BOOL)swap {
  if (_engine == nullptr) return -7;
  return _engine->setVideoProfile(static_cast<kovra::rtc::VIDEO_PROFILE_TYPE>(profile), swap);
}

- (int)setVideoQualityParameters:(BOOL)preferFrameRateOverImageQuality {
  return KitParameters(_engine).setBool("rtc.video.prefer_frame_rate",
                                        preferFrameRateOverImageQuality);
}

- (int)enableDualStreamMode:(BOOL)enabled {
  return KitParameters(_engine).setBool("rtc.dual_stream_mode", enabled);
}

- (int)setRemoteVideoStream:(NSUInteger)uid type:(NSInteger)streamType {
  JsonWrapper value;
  value.setObjectType();
  value.setUIntValue("uid", static_cast<uint32_t>(uid));
  value.setIntValue("stream", static_cast<int>(streamType));
  return KitParameters(_engine).setObject("rtc.video.set_remote_video_stream", value);
}

- (int)muteLocalVideoStream:(BOOL)mute {
  _videoMuteMe = mute;
  return KitParameters(_engine).setBools(
      {{"rtc.video.mute_me", mute}, {"che.video.local.send", !mute}});
}

- (int)enableLocalVideoSend:(bool)enabled {
  return KitParameters(_engine).setBools(
      {{"rtc.video.mute_me", !enabled}, {"che.video.local.send", enabled}});
}

- (int)muteAllRemoteVideoStreams:(BOOL)mute {
  _videoMuteAllPeers = mute;
  return KitParameters(_engine).setBool("rtc.video.mute_peers", mute);
}

- (int)muteRemoteVideoStream:(NSUInteger)uid mute:(BOOL)mute {
  JsonWrapper value;
  value.setObjectType();
  value.setUIntValue("uid", static_cast<uint32_t>(uid));
  value.setBooleanValue("mute", mute);
  return KitParameters(_engine).setObject("rtc.video.mute_peer", value);
}

- (int)enableLocalVideoCapture:(bool)enabled {
  if (_engine == nullptr) return -7;
  return KitParameters(_engine).setBool("che.video.local.capture", enabled);
}

- (int)enableLocalVideoRender:(bool)enabled {
  if (_engine == nullptr) return -7;
  return KitParameters(_engine).setBool("che.video.local.render", enabled);
}

- (int)enableWebSdkInteroperability:(BOOL)enabled {
  return KitParameters(_engine).setBools({{"rtc.video.web_h264_interop_enable", enabled},
                                          {"che.video.web_h264_interop_enable", enabled}});
}

- (int)setVideoCamera:(int)index {
  if (_engine == nullptr) return -7;
  return KitParameters(_engine).setNumber("che.video.local.camera_index", index);
}

- (int)switchCamera {
  _cameraIndex = _cameraIndex == 0 ? 1 : 0;
  return [self setVideoCamera:_cameraIndex];
}

- (int)stopAllRemoteVideo {
  if (_engine == nullptr) return -7;
  return KitParameters(_engine).setBool("che.video.peer.stop_all_renders", true);
}

- (int)enableRemoteVideo:(BOOL)enabled andUid:(NSUInteger)uid {
  if (_engine == nullptr) return -7;
  JsonWrapper value;
  value.setObjectType();
  value.setBooleanValue("enable", enabled);
  value.setDoubleValue("uid", static_cast<double>(uid));
  return KitParameters(_engine).setObject("che.video.peer.receive", value);
}

- (int)stopRemoteVideo:(NSUInteger)uid {
  if (_engine == nullptr) return -7;
  return KitParameters(_engine).setNumber("che.video.peer.stop_video", static_cast<double>(uid));
}

// --- views and rendering ---

- (int)setupLocalVideo:(KovraRtcVideoCanvas*)local {
  if (_engine == nullptr) return -7;
  kovra::rtc::VideoCanvas canvas;
  canvas.view = local != nil ? (void*)local.view : nullptr;
  canvas.renderMode = local != nil ? static_cast<int>(local.renderMode) : 1;
  canvas.uid = 0;
  return _engine->setVideoCanvas(canvas);
}

- (int)setupRemoteVideo:(KovraRtcVideoCanvas*)remote {
  if (remote == nil) return -2;
  if (_engine == nullptr) return -7;
  kovra::rtc::VideoCanvas canvas;
  canvas.view = (void*)remote.view;
  canvas.renderMode = static_cast<int>(remote.renderMode);
  canvas.uid = static_cast<uint32_t>(remote.uid);
  return _engine->setVideoCanvas(canvas);
}

- (int)setLocalRenderMode:(NSUInteger)mode {
  return [self setRemoteRenderMode:0 mode:mode];
}

- (int)setRemoteRenderMode:(NSUInteger)uid mode:(NSUInteger)mode {
  if (_engine == nullptr) return -7;
  JsonWrapper value;
  value.setObjectType();
  value.setDoubleValue("uid", static_cast<double>(uid));
  value.setDoubleValue("mode", static_cast<double>(mode));
  return KitParameters(_engine).setObject("che.video.render_mode", value);
}

- (int)switchView:(NSUInteger)uid1 andAnother:(NSUInteger)uid2 {
  if (_engine == nullptr) return -7;
  JsonWrapper value;
  value.setObjectType();
  value.setDoubleValue("uid1", static_cast<double>(uid1));
  value.setDoubleValue("uid2", static_cast<double>(uid2));
  return KitParameters(_engine).setObject("che.video.switch_view_by_uid", value);
}

- (int)setViewOrietation:(NSInteger)orientation {
  if (_engine == nullptr) return -7;
  JsonWrapper value;
  value.setObjectType();
  value.setIntValue("uid", 0);
  value.setIntValue("orientation", static_cast<int>(orientation));
  return KitParameters(_engine).setObject("che.video.view_orientation", value);
}

- (int)setVideoCompositingLayout:(KovraRtcVideoCompositingLayout*)layout {
  if (layout == nil || layout.regions == nil || [layout.regions count] == 0) return -2;
  if (_engine == nullptr) return -7;
  kovra::rtc::VideoCompositingLayout record;
  record.canvasWidth = static_cast<int>(layout.canvasWidth);
  record.canvasHeight = static_cast<int>(layout.canvasHeight);
  record.backgroundColor = textOf(layout.backgroundColor, false);
  const char* appData = textOf(layout.appData, false);
  record.appData = appData;
  record.appDataLength = appData != nullptr ? static_cast<int>(std::strlen(appData)) : 0;
  std::vector<kovra::rtc::VideoCompositingLayout::Region> regions;
  for (KovraRtcVideoCompositingRegion* r in layout.regions) {
    kovra::rtc::VideoCompositingLayout::Region region;
    region.uid = static_cast<uint32_t>(r.uid);
    region.x = r.x;
    region.y = r.y;
    region.width = r.width;
    region.height = r.height;
    region.zOrder = static_cast<int>(r.zOrder);
    region.alpha = r.alpha;
    region.renderMode = static_cast<int>(r.renderMode);
    regions.push_back(region);
  }
  record.regions = regions.data();
  record.regionCount = static_cast<int>(regions.size());
  return _engine->setVideoCompositingLayout(record);
}

- (int)clearVideoCompositingLayout {
  return _engine != nullptr ? _engine->clearVideoCompositingLayout() : -7;
}

// --- screen capture ---

- (int)startScreenCapture:(NSUInteger)windowId {
  return KitParameters(_engine).setUInt("che.video.start_screen_capture",
                                        static_cast<unsigned>(windowId));
}
- (int)stopScreenCapture {
  return KitParameters(_engine).setBool("che.video.stop_screen_capture", true);
}
- (int)setScreenCaptureId:(NSUInteger)windowId {
  return KitParameters(_engine).setUInt("che.video.set_screen_capture_window",
                                        static_cast<unsigned>(windowId));
}

// --- data streams and encryption ---

- (int)createDataStream:(NSInteger*)streamId reliable:(BOOL)reliable ordered:(BOOL)ordered {
  if (streamId == nullptr) return -2;
  *streamId = 0;
  if (_engine == nullptr) return -7;
  int id = 0;
  const int result = _engine->createDataStream(&id, reliable, ordered);
  if (result == 0) *streamId = id;
  return result;
}

- (int)sendStreamMessage:(NSInteger)streamId data:(NSData*)data {
  if (data == nil || [data length] == 0) return -2;
  if (_engine == nullptr) return -7;
  return _engine->sendStreamMessage(static_cast<int>(streamId),
                                    static_cast<const char*>([data bytes]), [data length]);
}

- (int)setEncryptionMode:(NSString*)encryptionMode {
  if (_engine == nullptr) return -7;
  return _engine->setEncryptionMode(textOf(encryptionMode, true));
}

- (int)setEncryptionSecret:(NSString*)secret {
  if (_engine == nullptr) return -7;
  return _engine->setEncryptionSecret(textOf(secret, true));
}

// --- services, stream playing, parameters and logs ---

- (int)startRecordingService:(NSString*)recordingKey {
  if (isEmpty(recordingKey)) return -2;
  return KitParameters(_engine).setString("rtc.api.start_recording_service",
                                          [recordingKey UTF8String]);
}

- (int)stopRecordingService:(NSString*)recordingKey {
  if (isEmpty(recordingKey)) return -2;
  return KitParameters(_engine).setString("rtc.api.stop_recording_service",
                                          [recordingKey UTF8String]);
}

- (int)refreshRecordingServiceStatus {
  return KitParameters(_engine).setBool("rtc.api.query_recording_service_status", true);
}

- (int)startPlayingStream:(NSString*)streamUrl {
  if (isEmpty(streamUrl)) return 2;
  return KitParameters(_engine).setString("rtc.api.video.start_play_stream",
                                          [streamUrl UTF8String]);
}

- (int)stopPlayingStream {
  return KitParameters(_engine).setBool("rtc.api.video.stop_play_stream", true);
}

- (int)setParameters:(NSString*)options {
  if (isEmpty(options)) return -2;
  return KitParameters(_engine).setParametersText([options UTF8String]);
}

- (NSString*)getParameter:(NSString*)parameter args:(NSString*)args {
  if (parameter == nil) return nil;
  std::string value;
  if (KitParameters(_engine).getParameter([parameter UTF8String], textOf(args, false), value) !=
      0) {
    return nil;
  }
  return [NSString stringWithUTF8String:value.c_str()];
}

- (int)setLogFile:(NSString*)filePath {
  if (isEmpty(filePath)) return -2;
  return KitParameters(_engine).setString("rtc.log_file", [filePath UTF8String]);
}

- (int)setLogFilter:(NSUInteger)filter {
  return KitParameters(_engine).setUInt("rtc.log_filter", static_cast<unsigned>(filter & 0x80F));
}

@end
