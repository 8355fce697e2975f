#import "engine/objc/KovraRtcEngineKit.h"

#include <Block.h>

#include <cstring>

#import "engine/objc/KovraCaptureDevice.h"
#import "engine/objc/KovraRtcEngineKitInternal.h"
#include "engine/objc/audio_object_property_registry.h"
#include "engine/objc/kit_parameters.h"
#include "engine/rtc/api/i_device_manager.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"

NSString* const AVCaptureDeviceWasConnectedNotification = @"AVCaptureDeviceWasConnectedNotification";
NSString* const AVCaptureDeviceWasDisconnectedNotification =
    @"AVCaptureDeviceWasDisconnectedNotification";
NSString* const AVMediaTypeVideo = @"vide";
NSString* const AVMediaTypeAudio = @"soun";

using kovra::objc::AudioObjectPropertyAddress;
using kovra::objc::AudioObjectPropertyRegistry;

namespace {

const AudioObjectPropertyAddress kDevicesAddress = {kovra::objc::kAudioHardwarePropertyDevices,
                                                    kovra::objc::kAudioObjectPropertyScopeGlobal,
                                                    kovra::objc::kAudioObjectPropertyElementMaster};

int audioPropertyListenerProc(kovra::objc::AudioObjectID object, uint32_t numberAddresses,
                              const AudioObjectPropertyAddress* addresses, void* clientData) {
  KovraRtcEngineKit* kit = [(KovraRtcEngineKit*)clientData retain];
  @autoreleasepool {
    for (uint32_t i = 0; i < numberAddresses; ++i) {
      const AudioObjectPropertyAddress& address = addresses[i];
      if (address.mSelector == kovra::objc::kAudioHardwarePropertyDevices) {
        NSLog(@"audio PropertyListenerProc: kAudioHardwarePropertyDevices\n");
        [kit updateAudioPlayoutDeviceList];
      } else if (address.mSelector == kovra::objc::kAudioDevicePropertyDataSource) {
        if (address.mScope == kovra::objc::kAudioDevicePropertyScopeOutput) {
          const uint32_t source =
              AudioObjectPropertyRegistry::instance().propertyValue(object, address);
          if (source == kovra::objc::kAudioDataSourceInternalSpeaker) {
            NSLog(@"Data Source is changed to internal speaker!\n");
          } else {
            NSLog(@"Data Source is changed to headset!\n");
          }
        }
      } else {
        NSLog(@"audio PropertyListenerProc: unknown message\n");
      }
    }
  }
  [kit release];
  return 0;
}

NSString* stringFromBuffer(const char* buffer) {
  NSString* s = [NSString stringWithUTF8String:buffer];
  return s != nil ? s : @"";
}

}  // namespace

// Referenced by the kit's class so that a static link keeps this category
// (an archive member with only categories would be left out).
void KovraRtcEngineKitDevicesCategory() {}

@implementation KovraRtcEngineKit (Devices)

- (int)initAdm {
  // Made once even when two threads (the application's and the device
  // watcher's) ask at the same time.
  pthread_mutex_lock(&_deviceManagerLock);
  int result = 0;
  if (_padm == nullptr) {
    if (_engine == nullptr) {
      result = -7;
    } else {
      void* found = nullptr;
      result = _engine->queryInterface(kovra::rtc::INTERFACE_ID_AUDIO_DEVICE_MANAGER, &found);
      if (result == 0 && found == nullptr) result = -1;
      if (result == 0) _padm = static_cast<kovra::rtc::IAudioDeviceManager*>(found);
    }
  }
  pthread_mutex_unlock(&_deviceManagerLock);
  return result;
}

- (int)initVdm {
  pthread_mutex_lock(&_deviceManagerLock);
  int result = 0;
  if (_pvdm == nullptr) {
    if (_engine == nullptr) {
      result = -7;
    } else {
      void* found = nullptr;
      result = _engine->queryInterface(kovra::rtc::INTERFACE_ID_VIDEO_DEVICE_MANAGER, &found);
      if (result == 0 && found == nullptr) result = -1;
      if (result == 0) _pvdm = static_cast<kovra::rtc::IVideoDeviceManager*>(found);
    }
  }
  pthread_mutex_unlock(&_deviceManagerLock);
  return result;
}

template <class Collection>
static NSArray* deviceList(Collection* collection, NSInteger type) {
  NSMutableArray* list = [NSMutableArray array];
  if (collection == nullptr) return list;
  const int count = collection->getCount();
  for (int i = 0; i < count; ++i) {
    char name[kovra::rtc::MAX_DEVICE_ID_LENGTH] = {0};
    char deviceId[kovra::rtc::MAX_DEVICE_ID_LENGTH] = {0};
    if (collection->getDevice(i, name, deviceId) != 0) continue;
    KovraRtcDeviceInfo* info = [[KovraRtcDeviceInfo alloc] init];
    info.index = i;
    info.type = type;
    info.deviceId = stringFromBuffer(deviceId);
    info.deviceName = stringFromBuffer(name);
    [list addObject:info];
    [info release];
  }
  collection->release();
  return list;
}

- (NSArray*)enumerateAudioDevices:(NSInteger)type {
  if (type != KovraRtcDeviceTypeAudioRecording && type != KovraRtcDeviceTypeAudioPlayout)
    return nil;
  if ([self initAdm] != 0) return nil;
  kovra::rtc::IAudioDeviceManager* adm = [self padm];
  if (adm == nullptr) return nil;
  kovra::rtc::IAudioDeviceCollection* collection =
      type == KovraRtcDeviceTypeAudioRecording ? adm->enumerateRecordingDevices()
                                               : adm->enumeratePlaybackDevices();
  return deviceList(collection, type);
}

- (NSArray*)enumerateCaptureDevices {
  if ([self initVdm] != 0) return nil;
  kovra::rtc::IVideoDeviceManager* vdm = [self pvdm];
  if (vdm == nullptr) return nil;
  return deviceList(vdm->enumerateVideoDevices(), KovraRtcDeviceTypeVideoCapture);
}

- (NSArray*)enumerateDevices:(NSInteger)type {
  if (type == KovraRtcDeviceTypeAudioRecording || type == KovraRtcDeviceTypeAudioPlayout)
    return [self enumerateAudioDevices:type];
  if (type == KovraRtcDeviceTypeVideoCapture) return [self enumerateCaptureDevices];
  return nil;
}

- (NSString*)getDeviceId:(NSInteger)type {
  char deviceId[kovra::rtc::MAX_DEVICE_ID_LENGTH] = {0};
  if (type == KovraRtcDeviceTypeAudioRecording || type == KovraRtcDeviceTypeAudioPlayout) {
    if ([self initAdm] != 0) return @"";
    kovra::rtc::IAudioDeviceManager* adm = [self padm];
    if (type == KovraRtcDeviceTypeAudioRecording) {
      adm->getRecordingDevice(deviceId);
    } else {
      adm->getPlaybackDevice(deviceId);
    }
  } else if (type == KovraRtcDeviceTypeVideoCapture) {
    if ([self initVdm] != 0) return @"";
    [self pvdm]->getDevice(deviceId);
  } else {
    return @"";
  }
  deviceId[sizeof(deviceId) - 1] = '\0';
  return stringFromBuffer(deviceId);
}

- (int)setDevice:(NSInteger)type deviceId:(NSString*)deviceId {
  if (deviceId == nil || [deviceId length] == 0) return -2;
  const char* text = [deviceId UTF8String];
  if (type == KovraRtcDeviceTypeAudioRecording || type == KovraRtcDeviceTypeAudioPlayout) {
    if ([self initAdm] != 0) return -1;
    kovra::rtc::IAudioDeviceManager* adm = [self padm];
    return type == KovraRtcDeviceTypeAudioRecording ? adm->setRecordingDevice(text)
                                                    : adm->setPlaybackDevice(text);
  }
  if (type == KovraRtcDeviceTypeVideoCapture) {
    if ([self initVdm] != 0) return -1;
    return [self pvdm]->setDevice(text);
  }
  return -2;
}

- (int)getDeviceVolume:(NSInteger)type {
  if (type != KovraRtcDeviceTypeAudioRecording && type != KovraRtcDeviceTypeAudioPlayout) return 0;
  if ([self initAdm] != 0) return 0;
  kovra::rtc::IAudioDeviceManager* adm = [self padm];
  int volume = 0;
  const int result = type == KovraRtcDeviceTypeAudioPlayout ? adm->getPlaybackDeviceVolume(&volume)
                                                            : adm->getRecordingDeviceVolume(&volume);
  return result == 0 ? volume : 0;
}

- (int)setDeviceVolume:(NSInteger)type volume:(int)volume {
  if (volume < 0 || volume > 255) return -2;
  if (type != KovraRtcDeviceTypeAudioRecording && type != KovraRtcDeviceTypeAudioPlayout) return -2;
  if ([self initAdm] != 0) return -1;
  kovra::rtc::IAudioDeviceManager* adm = [self padm];
  return type == KovraRtcDeviceTypeAudioPlayout ? adm->setPlaybackDeviceVolume(volume)
                                                : adm->setRecordingDeviceVolume(volume);
}

- (int)startRecordingDeviceTest:(int)indicationInterval {
  if (indicationInterval < 0) return -2;
  if ([self initAdm] != 0) return -1;
  return [self padm]->startRecordingDeviceTest(indicationInterval);
}

- (int)stopRecordingDeviceTest {
  if ([self initAdm] != 0) return -1;
  return [self padm]->stopRecordingDeviceTest();
}

- (int)startPlaybackDeviceTest:(NSString*)audioFileName {
  if (audioFileName == nil || [audioFileName length] == 0) return -2;
  if ([self initAdm] != 0) return -1;
  return [self padm]->startPlaybackDeviceTest([audioFileName UTF8String]);
}

- (int)stopPlaybackDeviceTest {
  if ([self initAdm] != 0) return -1;
  return [self padm]->stopPlaybackDeviceTest();
}

- (int)startCaptureDeviceTest:(NSView*)view {
  if (view == nil) return -2;
  if ([self initVdm] != 0) return -1;
  return [self pvdm]->startDeviceTest((void*)view);
}

- (int)stopCaptureDeviceTest {
  if ([self initVdm] != 0) return -1;
  return [self pvdm]->stopDeviceTest();
}

// --- watching the system ---

- (void)monitorDeviceChange:(BOOL)enabled {
  if (enabled) {
    if (_monitoring) return;
    _monitoring = YES;
    [self addObserverForCaptureConnectAndDisconnect];
    [self addAudioObjectPropertyListener];
  } else {
    if (!_monitoring) return;
    _monitoring = NO;
    [self removeObserverForCaptureConnectAndDisconnect];
    [self removeAudioObjectPropertyListener];
  }
}

- (void)addObserverForCaptureConnectAndDisconnect {
  NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
  [center addObserver:self
             selector:@selector(deviceAdded:)
                 name:AVCaptureDeviceWasConnectedNotification
               object:nil];
  [center addObserver:self
             selector:@selector(deviceRemoved:)
                 name:AVCaptureDeviceWasDisconnectedNotification
               object:nil];
}

- (void)removeObserverForCaptureConnectAndDisconnect {
  NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
  [center removeObserver:self name:AVCaptureDeviceWasConnectedNotification object:nil];
  [center removeObserver:self name:AVCaptureDeviceWasDisconnectedNotification object:nil];
}

- (void)addAudioObjectPropertyListener {
  [self updateAudioPlayoutDeviceList];
  AudioObjectPropertyRegistry::instance().addListener(
      kovra::objc::kAudioObjectSystemObject, kDevicesAddress, &audioPropertyListenerProc, self);
}

- (void)removeAudioObjectPropertyListener {
  AudioObjectPropertyRegistry::instance().removeListener(
      kovra::objc::kAudioObjectSystemObject, kDevicesAddress, &audioPropertyListenerProc, self);
}

- (void)updateAudioPlayoutDeviceList {
  // The list as it is now, read before the stored one is looked at; the
  // comparison and the replacement run under the list's lock, since the
  // watcher's thread and the application's may both get here.
  NSArray* devices = [self enumerateDevices:KovraRtcDeviceTypeAudioPlayout];
  NSMutableArray* current = [NSMutableArray array];
  for (KovraRtcDeviceInfo* info in devices) [current addObject:info.deviceId];
  NSMutableArray* newList = [[current mutableCopy] autorelease];

  NSString* gone = nil;
  NSString* added = nil;
  pthread_mutex_lock(&_playoutListLock);
  NSMutableArray* known = _audioPlayoutDevices;
  if (known != nil && ![known isEqualToArray:current]) {
    if ([current count] < [known count]) {
      NSMutableArray* left = [[known mutableCopy] autorelease];
      [left removeObjectsInArray:current];
      gone = [[left lastObject] retain];
    } else if ([current count] > [known count]) {
      NSMutableArray* left = [[current mutableCopy] autorelease];
      [left removeObjectsInArray:known];
      added = [[left lastObject] retain];
    }
  }
  [self setAudioPlayoutDevices:newList];
  pthread_mutex_unlock(&_playoutListLock);

  if (gone != nil) {
    if ([current count] > 0)
      [self setDevice:KovraRtcDeviceTypeAudioPlayout deviceId:[current objectAtIndex:0]];
    const char* text = [gone UTF8String];
    if (text != nullptr) {
      [self kovraLog:"A audio play device was adremovedded"];
      if (_eventHandler != nullptr) _eventHandler->onAudioDeviceStateChanged(text, 1, 1);
    }
    [gone release];
  }
  if (added != nil) {
    const char* text = [added UTF8String];
    if (text != nullptr) {
      [self kovraLog:"A audio play  device was added"];
      if (_eventHandler != nullptr) _eventHandler->onAudioDeviceStateChanged(text, 1, 0);
    }
    [added release];
  }
}

- (void)deviceAdded:(NSNotification*)notification {
  id<KovraCaptureDevice> device = [notification object];
  if (device == nil) return;
  const char* uniqueId = [[device uniqueID] UTF8String];
  if ([device hasMediaType:AVMediaTypeVideo]) {
    [self kovraLog:"A video device was added"];
    if (_eventHandler != nullptr) _eventHandler->onVideoDeviceStateChanged(uniqueId, 3, 0);
  }
  if ([device hasMediaType:AVMediaTypeAudio]) {
    [self kovraLog:"A audio recording device was added"];
    if (_eventHandler != nullptr) _eventHandler->onAudioDeviceStateChanged(uniqueId, 0, 0);
  }
}

- (void)deviceRemoved:(NSNotification*)notification {
  id<KovraCaptureDevice> device = [notification object];
  if (device == nil) return;
  const char* uniqueId = [[device uniqueID] UTF8String];
  if ([device hasMediaType:AVMediaTypeVideo]) {
    [self kovraLog:"A video device was removed"];
    NSArray* cameras = [self enumerateDevices:KovraRtcDeviceTypeVideoCapture];
    if ([cameras count] > 0) {
      [self setDevice:KovraRtcDeviceTypeVideoCapture
             deviceId:((KovraRtcDeviceInfo*)[cameras objectAtIndex:0]).deviceId];
    }
    if (_eventHandler != nullptr) _eventHandler->onVideoDeviceStateChanged(uniqueId, 3, 1);
  }
  if ([device hasMediaType:AVMediaTypeAudio]) {
    [self kovraLog:"A audio recording device was removed"];
    NSArray* microphones = [self enumerateDevices:KovraRtcDeviceTypeAudioRecording];
    if ([microphones count] > 0) {
      [self setDevice:KovraRtcDeviceTypeAudioRecording
             deviceId:((KovraRtcDeviceInfo*)[microphones objectAtIndex:0]).deviceId];
    }
    if (_eventHandler != nullptr) _eventHandler->onAudioDeviceStateChanged(uniqueId, 0, 1);
  }
}

- (int)checkAVUrlCompatibility:(NSURL*)url completionBlock:(KovraRtcVoidBlock)completionBlock {
  kovra::commons::cjson::JsonWrapper object;
  object.setObjectType();
  object.setStringValue("che.audio.check_url_compability",
                        url != nil ? [[url absoluteString] UTF8String] : "");
  const int result = kovra::objc::KitParameters(_engine).setParametersObject(object);
  if (result == 0) [self setCheckAVUrlCompletionBlock:completionBlock];
  return result;
}

@end
