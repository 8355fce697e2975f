#import "engine/objc/rtc_engine_event_handler_ios_impl.h"

#include <Block.h>

#import "engine/objc/KovraMainQueue.h"
#import "engine/objc/KovraRtcEngineKitInternal.h"

namespace kovra {
namespace rtc {
namespace {

// Picks the receiver (the kit's block from blockGetter when set, else the
// delegate when it responds to selector) and runs the delivery on the main
// queue or at once. makeArg(forDelegate) makes the one converted object the
// delivery takes (+1, or nil), on this thread; the delivery releases it.
template <class Block, class MakeArg, class CallBlock, class CallDelegate>
void route(KovraRtcEngineKit* kit, SEL blockGetter, SEL selector, MakeArg makeArg,
           CallBlock callBlock, CallDelegate callDelegate) {
  Block block = blockGetter != nullptr ? (Block)[kit kovraCopyBlock:blockGetter] : (Block)0;
  id delegate = nil;
  if (!block) {
    if (selector == nullptr) return;
    delegate = [kit kovraRetainedDelegate:selector];
    if (delegate == nil) return;
  }
  id arg = makeArg(!block);
  [kit retain];
  KovraMainQueueBlock work = ^{
    if (block) {
      callBlock(block, arg);
      Block_release(block);
    } else {
      callDelegate(delegate, kit, arg);
      [delegate release];
    }
    [arg release];
    [kit release];
  };
  if ([kit isDispatchedMainQueue]) {
    [[KovraMainQueue mainQueue] async:work];
  } else {
    @autoreleasepool {
      work();
    }
  }
}

id noArg(bool) { return nil; }

// A new string (+1) from engine text, or nil for none.
NSString* newString(const char* text) {
  if (text == nullptr) return nil;
  return [[NSString alloc] initWithUTF8String:text];
}

CGSize sizeOf(int width, int height) {
  CGSize size;
  size.width = width;
  size.height = height;
  return size;
}

}  // namespace

KovraRtcEngineKit* RtcEngineEventHandlerIosImpl::ownerKit() const {
  if (owner_ == nil || ![owner_ isKindOfClass:[KovraRtcEngineKit class]]) return nil;
  return (KovraRtcEngineKit*)owner_;
}

KovraRtcEngineKit* RtcEngineEventHandlerIosImpl::deliveringKit() const {
  KovraRtcEngineKit* kit = ownerKit();
  if (kit == nil || [kit destroying]) return nil;
  return kit;
}

void RtcEngineEventHandlerIosImpl::onJoinChannelSuccess(const char* channel, uint32_t uid,
                                                        int elapsed) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  [kit setJoined:YES];
  if (channel == nullptr) return;
  const NSUInteger u = uid;
  const NSInteger e = elapsed;
  @autoreleasepool {
    route<KovraRtcJoinSuccessBlock>(
        kit, @selector(joinSuccessBlock), @selector(rtcEngine:didJoinChannel:withUid:elapsed:),
        [channel](bool) { return (id)newString(channel); },
        [u, e](KovraRtcJoinSuccessBlock b, id arg) { b((NSString*)arg, u, e); },
        [u, e](id d, KovraRtcEngineKit* k, id arg) {
          [d rtcEngine:k didJoinChannel:(NSString*)arg withUid:u elapsed:e];
        });
  }
}

void RtcEngineEventHandlerIosImpl::onRejoinChannelSuccess(const char* channel, uint32_t uid,
                                                          int elapsed) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  [kit setJoined:YES];
  if (channel == nullptr) return;
  const NSUInteger u = uid;
  const NSInteger e = elapsed;
  @autoreleasepool {
    route<KovraRtcJoinSuccessBlock>(
        kit, @selector(rejoinSuccessBlock), @selector(rtcEngine:didRejoinChannel:withUid:elapsed:),
        [channel](bool) { return (id)newString(channel); },
        [u, e](KovraRtcJoinSuccessBlock b, id arg) { b((NSString*)arg, u, e); },
        [u, e](id d, KovraRtcEngineKit* k, id arg) {
          [d rtcEngine:k didRejoinChannel:(NSString*)arg withUid:u elapsed:e];
        });
  }
}

void RtcEngineEventHandlerIosImpl::onWarning(int warn, const char*) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil || warn == 0) return;
  const NSInteger c = warn;
  route<KovraRtcErrorBlock>(
      kit, nullptr, @selector(rtcEngine:didOccurWarning:), noArg,
      [](KovraRtcErrorBlock, id) {},
      [c](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didOccurWarning:c]; });
}

void RtcEngineEventHandlerIosImpl::onError(int err, const char*) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil || err == 0) return;
  const NSInteger c = err;
  route<KovraRtcErrorBlock>(
      kit, @selector(errorBlock), @selector(rtcEngine:didOccurError:), noArg,
      [c](KovraRtcErrorBlock b, id) { b(c); },
      [c](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didOccurError:c]; });
}

void RtcEngineEventHandlerIosImpl::onAudioQuality(uint32_t uid, int quality, uint16_t delay,
                                                  uint16_t lost) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid, dl = delay, ls = lost;
  const NSInteger q = quality;
  route<KovraRtcAudioQualityBlock>(
      kit, @selector(audioQualityBlock), @selector(rtcEngine:audioQualityOfUid:quality:delay:lost:),
      noArg, [=](KovraRtcAudioQualityBlock b, id) { b(u, q, dl, ls); },
      [=](id d, KovraRtcEngineKit* k, id) {
        [d rtcEngine:k audioQualityOfUid:u quality:q delay:dl lost:ls];
      });
}

void RtcEngineEventHandlerIosImpl::onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                                           unsigned int speakerNumber,
                                                           int totalVolume) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil || speakers == nullptr || speakerNumber == 0) return;
  const NSInteger total = totalVolume;
  @autoreleasepool {
    route<KovraRtcAudioVolumeIndicationBlock>(
        kit, @selector(audioVolumeIndicationBlock),
        @selector(rtcEngine:reportAudioVolumeIndicationOfSpeakers:totalVolume:),
        [speakers, speakerNumber](bool) {
          NSMutableArray* list = [[NSMutableArray alloc] initWithCapacity:speakerNumber];
          for (unsigned int i = 0; i < speakerNumber; ++i) {
            KovraRtcAudioVolumeInfo* info = [[KovraRtcAudioVolumeInfo alloc] init];
            info.uid = speakers[i].uid;
            info.volume = speakers[i].volume;
            [list addObject:info];
            [info release];
          }
          return (id)list;
        },
        [total](KovraRtcAudioVolumeIndicationBlock b, id arg) { b((NSArray*)arg, total); },
        [total](id d, KovraRtcEngineKit* k, id arg) {
          [d rtcEngine:k reportAudioVolumeIndicationOfSpeakers:(NSArray*)arg totalVolume:total];
        });
  }
}

void RtcEngineEventHandlerIosImpl::onLeaveChannel(const RtcStats& stats) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const RtcStats copy = stats;
  route<KovraRtcStatsBlock>(
      kit, @selector(leaveChannelBlock), @selector(rtcEngine:didLeaveChannelWithStats:),
      [copy](bool) {
        KovraRtcStats* s = [[KovraRtcStats alloc] init];
        // The leave report carries no bitrates; a call of no duration has
        // nothing to report.
        if (copy.duration != 0) {
          s.duration = copy.duration;
          s.txBytes = copy.txBytes;
          s.rxBytes = copy.rxBytes;
          s.users = copy.users;
        }
        return (id)s;
      },
      [](KovraRtcStatsBlock b, id arg) { b((KovraRtcStats*)arg); },
      [](id d, KovraRtcEngineKit* k, id arg) {
        [d rtcEngine:k didLeaveChannelWithStats:(KovraRtcStats*)arg];
      });
}

void RtcEngineEventHandlerIosImpl::onRtcStats(const RtcStats& stats) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const RtcStats copy = stats;
  route<KovraRtcStatsBlock>(
      kit, @selector(rtcStatsBlock), @selector(rtcEngine:reportRtcStats:),
      [copy](bool) {
        KovraRtcStats* s = [[KovraRtcStats alloc] init];
        s.duration = copy.duration;
        s.txBytes = copy.txBytes;
        s.rxBytes = copy.rxBytes;
        s.txAudioKBitrate = copy.txAudioKBitrate;
        s.rxAudioKBitrate = copy.rxAudioKBitrate;
        s.txVideoKBitrate = copy.txVideoKBitrate;
        s.rxVideoKBitrate = copy.rxVideoKBitrate;
        s.users = copy.users;
        return (id)s;
      },
      [](KovraRtcStatsBlock b, id arg) { b((KovraRtcStats*)arg); },
      [](id d, KovraRtcEngineKit* k, id arg) {
        [d rtcEngine:k reportRtcStats:(KovraRtcStats*)arg];
      });
}

void RtcEngineEventHandlerIosImpl::deviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil || deviceId == nullptr || deviceId[0] == '\0') return;
  const NSInteger t = deviceType, s = deviceState;
  @autoreleasepool {
    route<KovraRtcVoidBlock>(
        kit, nullptr, @selector(rtcEngine:device:type:stateChanged:),
        [deviceId](bool) { return (id)newString(deviceId); }, [](KovraRtcVoidBlock, id) {},
        [t, s](id d, KovraRtcEngineKit* k, id arg) {
          [d rtcEngine:k device:(NSString*)arg type:t stateChanged:s];
        });
  }
}

void RtcEngineEventHandlerIosImpl::onAudioDeviceStateChanged(const char* deviceId,
                                                             int deviceType, int deviceState) {
  deviceStateChanged(deviceId, deviceType, deviceState);
}

void RtcEngineEventHandlerIosImpl::onVideoDeviceStateChanged(const char* deviceId,
                                                             int deviceType, int deviceState) {
  deviceStateChanged(deviceId, deviceType, deviceState);
}

// The events that only reach the delegate and carry nothing but the kit.
#define KOVRA_KIT_ONLY_EVENT(callback, selectorName)                                 \
  void RtcEngineEventHandlerIosImpl::callback() {                                    \
    KovraRtcEngineKit* kit = deliveringKit();                                        \
    if (kit == nil) return;                                                          \
    route<KovraRtcVoidBlock>(                                                        \
        kit, nullptr, @selector(selectorName), noArg, [](KovraRtcVoidBlock, id) {},  \
        [](id d, KovraRtcEngineKit* k, id) { [d selectorName k]; });                 \
  }

KOVRA_KIT_ONLY_EVENT(onAudioMixingFinished, rtcEngineMediaEngineDidAudioMixingFinish:)
KOVRA_KIT_ONLY_EVENT(onVideoStopped, rtcEngineVideoDidStop:)
KOVRA_KIT_ONLY_EVENT(onConnectionInterrupted, rtcEngineConnectionDidInterrupted:)
KOVRA_KIT_ONLY_EVENT(onMediaEngineLoadSuccess, rtcEngineMediaEngineDidLoaded:)
KOVRA_KIT_ONLY_EVENT(onMediaEngineStartCallSuccess, rtcEngineMediaEngineDidStartCall:)
KOVRA_KIT_ONLY_EVENT(onRequestChannelKey, rtcEngineRequestChannelKey:)
#undef KOVRA_KIT_ONLY_EVENT

void RtcEngineEventHandlerIosImpl::onCameraReady() {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  route<KovraRtcVoidBlock>(
      kit, @selector(cameraReadyBlock), @selector(rtcEngineCameraDidReady:), noArg,
      [](KovraRtcVoidBlock b, id) { b(); },
      [](id d, KovraRtcEngineKit* k, id) { [d rtcEngineCameraDidReady:k]; });
}

void RtcEngineEventHandlerIosImpl::onConnectionLost() {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  route<KovraRtcVoidBlock>(
      kit, @selector(connectionLostBlock), @selector(rtcEngineConnectionDidLost:), noArg,
      [](KovraRtcVoidBlock b, id) { b(); },
      [](id d, KovraRtcEngineKit* k, id) { [d rtcEngineConnectionDidLost:k]; });
}

void RtcEngineEventHandlerIosImpl::onNetworkQuality(uint32_t uid, int txQuality,
                                                    int rxQuality) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const NSInteger tx = txQuality, rx = rxQuality;
  route<KovraRtcNetworkQualityBlock>(
      kit, @selector(networkQualityBlock), @selector(rtcEngine:networkQuality:txQuality:rxQuality:),
      noArg, [=](KovraRtcNetworkQualityBlock b, id) { b(u, tx, rx); },
      [=](id d, KovraRtcEngineKit* k, id) {
        [d rtcEngine:k networkQuality:u txQuality:tx rxQuality:rx];
      });
}

void RtcEngineEventHandlerIosImpl::onLastmileQuality(int quality) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSInteger q = quality;
  route<KovraRtcQualityBlock>(
      kit, @selector(lastmileQualityBlock), @selector(rtcEngine:lastmileQuality:), noArg,
      [q](KovraRtcQualityBlock b, id) { b(q); },
      [q](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k lastmileQuality:q]; });
}

void RtcEngineEventHandlerIosImpl::onFirstLocalVideoFrame(int width, int height, int elapsed) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSInteger w = width, h = height, e = elapsed;
  route<KovraRtcFirstLocalVideoFrameBlock>(
      kit, @selector(firstLocalVideoFrameBlock),
      @selector(rtcEngine:firstLocalVideoFrameWithSize:elapsed:), noArg,
      [=](KovraRtcFirstLocalVideoFrameBlock b, id) { b(w, h, e); },
      [=](id d, KovraRtcEngineKit* k, id) {
        [d rtcEngine:k firstLocalVideoFrameWithSize:sizeOf(w, h) elapsed:e];
      });
}

void RtcEngineEventHandlerIosImpl::onFirstRemoteVideoDecoded(uint32_t uid, int width,
                                                             int height, int elapsed) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  // A canvas the application stored for this user is bound now, here, and
  // the event goes no further.
  KovraRtcVideoCanvas* canvas = nil;
  NSMutableDictionary* views = [[kit userViews] retain];
  if (views != nil) {
    @synchronized(views) {
      @autoreleasepool {
        canvas = [[views objectForKey:[NSNumber numberWithUnsignedInteger:uid]] retain];
      }
    }
  }
  [views release];
  if (canvas != nil) {
    [kit setupRemoteVideo:canvas];
    [canvas release];
    return;
  }
  const NSUInteger u = uid;
  const NSInteger w = width, h = height, e = elapsed;
  route<KovraRtcRemoteVideoFrameBlock>(
      kit, @selector(firstRemoteVideoDecodedBlock),
      @selector(rtcEngine:firstRemoteVideoDecodedOfUid:size:elapsed:), noArg,
      [=](KovraRtcRemoteVideoFrameBlock b, id) { b(u, w, h, e); },
      [=](id d, KovraRtcEngineKit* k, id) {
        [d rtcEngine:k firstRemoteVideoDecodedOfUid:u size:sizeOf(w, h) elapsed:e];
      });
}

void RtcEngineEventHandlerIosImpl::onVideoSizeChanged(uint32_t uid, int width, int height,
                                                      int rotation) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const NSInteger w = width, h = height, r = rotation;
  route<KovraRtcVoidBlock>(
      kit, nullptr, @selector(rtcEngine:videoSizeChangedOfUid:size:rotation:), noArg,
      [](KovraRtcVoidBlock, id) {},
      [=](id d, KovraRtcEngineKit* k, id) {
        [d rtcEngine:k videoSizeChangedOfUid:u size:sizeOf(w, h) rotation:r];
      });
}

void RtcEngineEventHandlerIosImpl::onFirstRemoteVideoFrame(uint32_t uid, int width, int height,
                                                           int elapsed) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const NSInteger w = width, h = height, e = elapsed;
  route<KovraRtcRemoteVideoFrameBlock>(
      kit, @selector(firstRemoteVideoFrameBlock),
      @selector(rtcEngine:firstRemoteVideoFrameOfUid:size:elapsed:), noArg,
      [=](KovraRtcRemoteVideoFrameBlock b, id) { b(u, w, h, e); },
      [=](id d, KovraRtcEngineKit* k, id) {
        [d rtcEngine:k firstRemoteVideoFrameOfUid:u size:sizeOf(w, h) elapsed:e];
      });
}

void RtcEngineEventHandlerIosImpl::onUserJoined(uint32_t uid, int elapsed) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const NSInteger e = elapsed;
  route<KovraRtcUserJoinedBlock>(
      kit, @selector(userJoinedBlock), @selector(rtcEngine:didJoinedOfUid:elapsed:), noArg,
      [=](KovraRtcUserJoinedBlock b, id) { b(u, e); },
      [=](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didJoinedOfUid:u elapsed:e]; });
}

void RtcEngineEventHandlerIosImpl::onUserOffline(uint32_t uid,
                                                 USER_OFFLINE_REASON_TYPE reason) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const NSInteger r = reason;
  route<KovraRtcUserOfflineBlock>(
      kit, @selector(userOfflineBlock), @selector(rtcEngine:didOfflineOfUid:reason:), noArg,
      [=](KovraRtcUserOfflineBlock b, id) { b(u); },
      [=](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didOfflineOfUid:u reason:r]; });
}

void RtcEngineEventHandlerIosImpl::onUserMuteAudio(uint32_t uid, bool muted) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const BOOL m = muted ? YES : NO;
  route<KovraRtcUserMutedBlock>(
      kit, @selector(userMuteAudioBlock), @selector(rtcEngine:didAudioMuted:byUid:), noArg,
      [=](KovraRtcUserMutedBlock b, id) { b(u, m); },
      [=](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didAudioMuted:m byUid:u]; });
}

void RtcEngineEventHandlerIosImpl::onUserMuteVideo(uint32_t uid, bool muted) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const BOOL m = muted ? YES : NO;
  route<KovraRtcUserMutedBlock>(
      kit, @selector(userMuteVideoBlock), @selector(rtcEngine:didVideoMuted:byUid:), noArg,
      [=](KovraRtcUserMutedBlock b, id) { b(u, m); },
      [=](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didVideoMuted:m byUid:u]; });
}

void RtcEngineEventHandlerIosImpl::onUserEnableVideo(uint32_t uid, bool enabled) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const BOOL en = enabled ? YES : NO;
  route<KovraRtcVoidBlock>(
      kit, nullptr, @selector(rtcEngine:didVideoEnabled:byUid:), noArg,
      [](KovraRtcVoidBlock, id) {},
      [=](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didVideoEnabled:en byUid:u]; });
}

void RtcEngineEventHandlerIosImpl::onApiCallExecuted(const char* api, int error) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil || api == nullptr) return;
  const NSInteger err = error;
  @autoreleasepool {
    route<KovraRtcVoidBlock>(
        kit, nullptr, @selector(rtcEngine:didApiCallExecute:error:),
        [api](bool) { return (id)newString(api); }, [](KovraRtcVoidBlock, id) {},
        [err](id d, KovraRtcEngineKit* k, id arg) {
          [d rtcEngine:k didApiCallExecute:(NSString*)arg error:err];
        });
  }
}

void RtcEngineEventHandlerIosImpl::onLocalVideoStats(const LocalVideoStats& stats) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSInteger bitrate = stats.sentBitrate, frameRate = stats.sentFrameRate;
  route<KovraRtcLocalVideoStatBlock>(
      kit, @selector(localVideoStatBlock), @selector(rtcEngine:localVideoStats:),
      [=](bool forDelegate) {
        if (!forDelegate) return (id)nil;
        KovraRtcLocalVideoStats* s = [[KovraRtcLocalVideoStats alloc] init];
        s.sentBitrate = bitrate;
        s.sentFrameRate = frameRate;
        return (id)s;
      },
      [=](KovraRtcLocalVideoStatBlock b, id) { b(bitrate, frameRate); },
      [](id d, KovraRtcEngineKit* k, id arg) {
        [d rtcEngine:k localVideoStats:(KovraRtcLocalVideoStats*)arg];
      });
}

void RtcEngineEventHandlerIosImpl::onRemoteVideoStats(const RemoteVideoStats& stats) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const RemoteVideoStats copy = stats;
  const NSUInteger u = copy.uid;
  const NSInteger delay = copy.delay, bitrate = copy.receivedBitrate,
                  frameRate = copy.receivedFrameRate;
  route<KovraRtcRemoteVideoStatBlock>(
      kit, @selector(remoteVideoStatBlock), @selector(rtcEngine:remoteVideoStats:),
      [copy](bool forDelegate) {
        if (!forDelegate) return (id)nil;
        KovraRtcRemoteVideoStats* s = [[KovraRtcRemoteVideoStats alloc] init];
        s.uid = copy.uid;
        s.delay = copy.delay;
        s.width = copy.width;
        s.height = copy.height;
        s.receivedBitrate = copy.receivedBitrate;
        s.receivedFrameRate = copy.receivedFrameRate;
        s.rxStreamType = copy.rxStreamType;
        return (id)s;
      },
      [=](KovraRtcRemoteVideoStatBlock b, id) { b(u, delay, bitrate, frameRate); },
      [](id d, KovraRtcEngineKit* k, id arg) {
        [d rtcEngine:k remoteVideoStats:(KovraRtcRemoteVideoStats*)arg];
      });
}

void RtcEngineEventHandlerIosImpl::onRefreshRecordingServiceStatus(int status) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  const NSInteger s = status;
  route<KovraRtcVoidBlock>(
      kit, nullptr, @selector(rtcEngine:didRefreshRecordingServiceStatus:), noArg,
      [](KovraRtcVoidBlock, id) {},
      [s](id d, KovraRtcEngineKit* k, id) { [d rtcEngine:k didRefreshRecordingServiceStatus:s]; });
}

// Stream messages and their errors pass during teardown too: they are the
// application's own data.
void RtcEngineEventHandlerIosImpl::onStreamMessage(uint32_t uid, int streamId, const char* data,
                                                   size_t length) {
  KovraRtcEngineKit* kit = ownerKit();
  if (kit == nil || data == nullptr || length == 0) return;
  const NSUInteger u = uid;
  const NSInteger s = streamId;
  route<KovraRtcVoidBlock>(
      kit, nullptr, @selector(rtcEngine:receiveStreamMessageFromUid:streamId:data:),
      [data, length](bool) { return (id)[[NSData alloc] initWithBytes:data length:length]; },
      [](KovraRtcVoidBlock, id) {},
      [=](id d, KovraRtcEngineKit* k, id arg) {
        [d rtcEngine:k receiveStreamMessageFromUid:u streamId:s data:(NSData*)arg];
      });
}

void RtcEngineEventHandlerIosImpl::onStreamMessageError(uint32_t uid, int streamId, int code,
                                                        int missed, int cached) {
  KovraRtcEngineKit* kit = ownerKit();
  if (kit == nil) return;
  const NSUInteger u = uid;
  const NSInteger s = streamId, c = code, m = missed, ca = cached;
  route<KovraRtcVoidBlock>(
      kit, nullptr,
      @selector(rtcEngine:didOccurStreamMessageErrorFromUid:streamId:error:missed:cached:), noArg,
      [](KovraRtcVoidBlock, id) {},
      [=](id d, KovraRtcEngineKit* k, id) {
        [d rtcEngine:k didOccurStreamMessageErrorFromUid:u streamId:s error:c missed:m cached:ca];
      });
}

void RtcEngineEventHandlerIosImpl::onMediaEngineEvent(int evt) {
  KovraRtcEngineKit* kit = deliveringKit();
  if (kit == nil) return;
  if (evt == 11) {
    // The media URL check answered.
    route<KovraRtcVoidBlock>(
        kit, @selector(checkAVUrlCompletionBlock), nullptr, noArg,
        [](KovraRtcVoidBlock b, id) { b(); }, [](id, KovraRtcEngineKit*, id) {});
  } else if (evt >= 99 && evt <= 105) {
    const NSInteger route_code = evt - 100;
    route<KovraRtcVoidBlock>(
        kit, nullptr, @selector(rtcEngine:didAudioRouteChanged:), noArg,
        [](KovraRtcVoidBlock, id) {},
        [route_code](id d, KovraRtcEngineKit* k, id) {
          [d rtcEngine:k didAudioRouteChanged:route_code];
        });
  }
}

namespace {

// Transport quality: to the delegate on the main queue always, read again
// when the work runs; no teardown test.
void transportQuality(KovraRtcEngineKit* kit, SEL selector, uint32_t uid, uint16_t delay,
                      uint16_t lost, bool video) {
  if (kit == nil) return;
  id probe = [kit kovraRetainedDelegate:selector];
  if (probe == nil) return;
  [probe release];
  const NSUInteger u = uid, dl = delay, ls = lost;
  [kit retain];
  [[KovraMainQueue mainQueue] async:^{
    id d = [kit kovraRetainedDelegate:selector];
    if (d != nil) {
      if (video) {
        [d rtcEngine:kit videoTransportQualityOfUid:u delay:dl lost:ls];
      } else {
        [d rtcEngine:kit audioTransportQualityOfUid:u delay:dl lost:ls];
      }
      [d release];
    }
    [kit release];
  }];
}

}  // namespace

void RtcEngineEventHandlerIosImplEx::onAudioTransportQuality(uint32_t uid, unsigned int,
                                                             uint16_t delay, uint16_t lost) {
  transportQuality(ownerKit(), @selector(rtcEngine:audioTransportQualityOfUid:delay:lost:), uid,
                   delay, lost, false);
}

void RtcEngineEventHandlerIosImplEx::onVideoTransportQuality(uint32_t uid, unsigned int,
                                                             uint16_t delay, uint16_t lost) {
  transportQuality(ownerKit(), @selector(rtcEngine:videoTransportQualityOfUid:delay:lost:), uid,
                   delay, lost, true);
}

void RtcEngineEventHandlerIosImplEx::onRecap(const char*, int) {}

}  // namespace rtc
}  // namespace kovra
