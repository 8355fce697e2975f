#import "engine/objc/KovraExtension.h"

#import "engine/objc/KovraRtcEngineKitInternal.h"

#include <pthread.h>

#include "engine/commons/json_wrapper.h"
#include "engine/objc/kit_parameters.h"
#include "engine/objc/rtc_engine_event_handler_ios_impl.h"
#include "engine/rtc/api/i_rtc_engine.h"

namespace {
// The extension's own shared kit; filled once, never emptied.
KovraRtcEngineKit* extensionKit = nil;
pthread_once_t extensionOnce = PTHREAD_ONCE_INIT;
NSString* extensionAppId = nil;
id<KovraRtcEngineDelegate> extensionDelegate = nil;

void makeExtensionKit() {
  extensionKit = [[KovraRtcEngineKit alloc] initWithAppId:extensionAppId
                                        extensionDelegate:extensionDelegate];
}
}  // namespace

// Referenced by the kit's class so that a static link keeps this category.
void KovraRtcEngineKitExtensionCategory() {}

@implementation KovraRtcEngineKit (KovraExtension)

+ (instancetype)sharedEngineWithAppId:(NSString*)appId
                    extensionDelegate:(id<KovraRtcEngineDelegate>)delegate {
  // pthread_once takes no argument: the first caller's values go through
  // the statics, under a lock so that a concurrent first call does not mix
  // them.
  @synchronized([KovraRtcEngineKit class]) {
    if (extensionKit == nil) {
      extensionAppId = appId;
      extensionDelegate = delegate;
      pthread_once(&extensionOnce, &makeExtensionKit);
      extensionAppId = nil;
      extensionDelegate = nil;
    }
  }
  [extensionKit setKovraRtcEngineDelegate:delegate];
  return extensionKit;
}

- (instancetype)initWithAppId:(NSString*)appId
            extensionDelegate:(id<KovraRtcEngineDelegate>)delegate {
  self = [super init];
  if (self == nil) return nil;
  [self kovraPrepareLocks];
  kovra::rtc::IRtcEngineEventHandler* handler =
      new kovra::rtc::RtcEngineEventHandlerIosImplEx(self);
  return [self doInitialize:appId handler:handler isExHandler:YES delegate:delegate error:nil];
}

- (kovra::rtc::IRtcEngineEx*)getEngineEx {
  return _engine;
}

- (int)setProfile:(NSString*)profile merge:(BOOL)merge {
  if (profile == nil || [profile length] == 0) return -2;
  if (_engine == nullptr) return -7;
  return _engine->setProfile([profile UTF8String], merge);
}

- (int)enableRecap:(NSInteger)interval {
  return kovra::objc::KitParameters(_engine).setNumber(
      "che.audio.recap.interval", interval < 0 ? 0.0 : static_cast<double>(interval));
}

- (int)playRecap {
  return kovra::objc::KitParameters(_engine).setBool("che.audio.recap.start_play", true);
}

- (int)enableAudioQualityIndication:(BOOL)enabled {
  return kovra::objc::KitParameters(_engine).setBool("rtc.audio_quality_indication", enabled);
}

- (int)enableTransportQualityIndication:(BOOL)enabled {
  return kovra::objc::KitParameters(_engine).setBool("rtc.transport_quality_indication", enabled);
}

- (int)setVideoProfileEx:(NSInteger)width
               andHeight:(NSInteger)height
            andFrameRate:(NSInteger)frameRate
              andBitrate:(NSInteger)bitrate {
  if (_engine == nullptr) return -7;
  return _engine->setVideoProfileEx(static_cast<int>(width), static_cast<int>(height),
                                    static_cast<int>(frameRate), static_cast<int>(bitrate));
}

- (int)sendReportData:(NSData*)data type:(NSInteger)type {
  if (data == nil) return -2;
  if (_engine == nullptr) return -7;
  return _engine->sendReportMessage(static_cast<const char*>([data bytes]), [data length],
                                    static_cast<int>(type));
}

- (NSString*)getParameters:(NSString*)parameters {
  if (parameters == nil || _engine == nullptr) return nil;
  kovra::commons::cjson::JsonWrapper result;
  if (_engine->getParameters([parameters UTF8String], result) != 0) return nil;
  // UTF-8: the answer may hold any text the engine keeps (names, paths).
  return [NSString stringWithUTF8String:result.toString(false).c_str()];
}

- (NSString*)makeQualityReportUrl:(NSString*)channel
                      listenerUid:(NSUInteger)listenerUid
                      speakerrUid:(NSUInteger)speakerUid
                     reportFormat:(NSUInteger)reportFormat {
  if (channel == nil || _engine == nullptr) return nil;
  kovra::util::AutoPtr<kovra::util::IString> url;
  if (_engine->makeQualityReportUrl(
          [channel UTF8String], static_cast<uint32_t>(listenerUid),
          static_cast<uint32_t>(speakerUid),
          static_cast<kovra::rtc::QUALITY_REPORT_FORMAT_TYPE>(reportFormat), url) != 0 ||
      !url) {
    return nil;
  }
  return [NSString stringWithUTF8String:url->c_str()];
}

@end
