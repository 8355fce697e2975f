// The application callback interface: slot order, default bodies, and that a
// call through the interface reaches the application's override.
#include "engine/rtc/api/i_rtc_engine_event_handler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

// Under the Itanium C++ ABI a pointer to a virtual member function holds the
// byte offset of its slot in the virtual table: on x86 as offset + 1, on ARM
// as the offset with the virtual flag in the adjustment's low bit. That lets
// the test read the slot of every callback from the compiled interface itself.
struct MemberFunctionRep {
  uintptr_t ptr;
  ptrdiff_t adj;
};

template <class F>
long slotOf(F f) {
  static_assert(sizeof(F) == sizeof(MemberFunctionRep), "Itanium member pointer");
  MemberFunctionRep rep;
  std::memcpy(&rep, &f, sizeof rep);
#if defined(__x86_64__) || defined(__i386__)
  if ((rep.ptr & 1) == 0) return -1;  // not virtual
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
#elif defined(__aarch64__) || defined(__arm__)
  if ((rep.adj & 1) == 0) return -1;
  return static_cast<long>(rep.ptr / sizeof(void*));
#else
  (void)rep;
  return -2;
#endif
}

struct Slot {
  const char* name;
  long slot;
};

#define KOVRA_SLOT(cls, fn) Slot{#fn, slotOf(&cls::fn)}

// Callbacks in the order applications are built against; the two destructor
// entries take slots 0 and 1.
const std::vector<Slot>& expectedOrder() {
  using H = IRtcEngineEventHandler;
  using X = IRtcEngineEventHandlerEx;
  static const std::vector<Slot> slots = {
      KOVRA_SLOT(H, onJoinChannelSuccess),
      KOVRA_SLOT(H, onRejoinChannelSuccess),
      KOVRA_SLOT(H, onWarning),
      KOVRA_SLOT(H, onError),
      KOVRA_SLOT(H, onAudioQuality),
      KOVRA_SLOT(H, onAudioVolumeIndication),
      KOVRA_SLOT(H, onLeaveChannel),
      KOVRA_SLOT(H, onRtcStats),
      KOVRA_SLOT(H, onAudioDeviceStateChanged),
      KOVRA_SLOT(H, onAudioMixingFinished),
      KOVRA_SLOT(H, onVideoDeviceStateChanged),
      KOVRA_SLOT(H, onNetworkQuality),
      KOVRA_SLOT(H, onLastmileQuality),
      KOVRA_SLOT(H, onFirstLocalVideoFrame),
      KOVRA_SLOT(H, onFirstRemoteVideoDecoded),
      KOVRA_SLOT(H, onVideoSizeChanged),
      KOVRA_SLOT(H, onFirstRemoteVideoFrame),
      KOVRA_SLOT(H, onUserJoined),
      KOVRA_SLOT(H, onUserOffline),
      KOVRA_SLOT(H, onUserMuteAudio),
      KOVRA_SLOT(H, onUserMuteVideo),
      KOVRA_SLOT(H, onUserEnableVideo),
      KOVRA_SLOT(H, onApiCallExecuted),
      KOVRA_SLOT(H, onLocalVideoStats),
      KOVRA_SLOT(H, onRemoteVideoStats),
      KOVRA_SLOT(H, onCameraReady),
      KOVRA_SLOT(H, onVideoStopped),
      KOVRA_SLOT(H, onConnectionLost),
      KOVRA_SLOT(H, onConnectionInterrupted),
      KOVRA_SLOT(H, onRefreshRecordingServiceStatus),
      KOVRA_SLOT(H, onStreamMessage),
      KOVRA_SLOT(H, onStreamMessageError),
      KOVRA_SLOT(H, onMediaEngineLoadSuccess),
      KOVRA_SLOT(H, onMediaEngineStartCallSuccess),
      KOVRA_SLOT(H, onRequestChannelKey),
      KOVRA_SLOT(X, onAudioTransportQuality),
      KOVRA_SLOT(X, onVideoTransportQuality),
      KOVRA_SLOT(X, onRecap),
      KOVRA_SLOT(X, onEvent),
      KOVRA_SLOT(X, onLogEvent),
      KOVRA_SLOT(X, onMediaEngineEvent),
      KOVRA_SLOT(X, onCustomizedSei),
  };
  return slots;
}

// A virtual added by a subclass lands in the first free slot, which tells
// how many slots the interface has in all.
struct PlainProbe : IRtcEngineEventHandler {
  virtual void probe() {}
};
struct ExProbe : IRtcEngineEventHandlerEx {
  virtual void probe() {}
};

TEST(IRtcEngineEventHandlerTest, SlotOrderIsFixed) {
  if (slotOf(&PlainProbe::probe) == -2) GTEST_SKIP() << "member pointer layout unknown here";
  const auto& slots = expectedOrder();
  ASSERT_EQ(slots.size(), 42u);
  for (size_t i = 0; i < slots.size(); ++i) {
    // order n (1-based) sits after the two destructor slots.
    EXPECT_EQ(slots[i].slot, static_cast<long>(i + 2)) << slots[i].name;
  }
  // 2 destructor slots + 35 callbacks, then 7 extended ones: nothing else.
  EXPECT_EQ(slotOf(&PlainProbe::probe), 37);
  EXPECT_EQ(slotOf(&ExProbe::probe), 44);
}

TEST(IRtcEngineEventHandlerTest, CallsThroughTheInterfaceReachTheOverrides) {
  fakes::RecordingRtcEventHandler recorder;
  IRtcEngineEventHandlerEx* x = &recorder;
  IRtcEngineEventHandler* h = &recorder;
  RtcStats stats;
  LocalVideoStats local;
  RemoteVideoStats remote;
  AudioVolumeInfo speaker;
  const char bytes[1] = {'x'};
  std::string payload;
  const void* sei = nullptr;
  int seiLength = 0;
  // One call per slot, in slot order.
  const std::vector<std::function<void()>> calls = {
      [&] { h->onJoinChannelSuccess("c", 1, 2); },
      [&] { h->onRejoinChannelSuccess("c", 1, 2); },
      [&] { h->onWarning(1, "w"); },
      [&] { h->onError(1, "e"); },
      [&] { h->onAudioQuality(1, 2, 3, 4); },
      [&] { h->onAudioVolumeIndication(&speaker, 1, 2); },
      [&] { h->onLeaveChannel(stats); },
      [&] { h->onRtcStats(stats); },
      [&] { h->onAudioDeviceStateChanged("d", 1, 2); },
      [&] { h->onAudioMixingFinished(); },
      [&] { h->onVideoDeviceStateChanged("d", 1, 2); },
      [&] { h->onNetworkQuality(1, 2, 3); },
      [&] { h->onLastmileQuality(1); },
      [&] { h->onFirstLocalVideoFrame(1, 2, 3); },
      [&] { h->onFirstRemoteVideoDecoded(1, 2, 3, 4); },
      [&] { h->onVideoSizeChanged(1, 2, 3, 4); },
      [&] { h->onFirstRemoteVideoFrame(1, 2, 3, 4); },
      [&] { h->onUserJoined(1, 2); },
      [&] { h->onUserOffline(1, USER_OFFLINE_DROPPED); },
      [&] { h->onUserMuteAudio(1, true); },
      [&] { h->onUserMuteVideo(1, true); },
      [&] { h->onUserEnableVideo(1, true); },
      [&] { h->onApiCallExecuted("rtc.api.x", 0); },
      [&] { h->onLocalVideoStats(local); },
      [&] { h->onRemoteVideoStats(remote); },
      [&] { h->onCameraReady(); },
      [&] { h->onVideoStopped(); },
      [&] { h->onConnectionLost(); },
      [&] { h->onConnectionInterrupted(); },
      [&] { h->onRefreshRecordingServiceStatus(1); },
      [&] { h->onStreamMessage(1, 2, bytes, 1); },
      [&] { h->onStreamMessageError(1, 2, 3, 4, 5); },
      [&] { h->onMediaEngineLoadSuccess(); },
      [&] { h->onMediaEngineStartCallSuccess(); },
      [&] { h->onRequestChannelKey(); },
      [&] { x->onAudioTransportQuality(1, 2, 3, 4); },
      [&] { x->onVideoTransportQuality(1, 2, 3, 4); },
      [&] { x->onRecap(bytes, 1); },
      [&] { x->onEvent(RTC_EVENT_NOOP, &payload); },
      [&] { x->onLogEvent(1, "l", 1); },
      [&] { x->onMediaEngineEvent(5); },
      [&] { x->onCustomizedSei(&sei, &seiLength); },
  };
  const auto& slots = expectedOrder();
  ASSERT_EQ(calls.size(), slots.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    recorder.clear();
    calls[i]();
    const std::string name = slots[i].name;
    if (name == "onEvent") {
      ASSERT_EQ(recorder.rawEvents().size(), 1u);
      EXPECT_EQ(recorder.rawEvents()[0].id, RTC_EVENT_NOOP);
      continue;
    }
    const auto got = recorder.calls();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].substr(0, got[0].find('(')), name);
  }
}

TEST(IRtcEngineEventHandlerTest, DefaultBodiesDoNothingAndDeclineTheExtendedResults) {
  // A handler that overrides nothing takes every callback without effect.
  IRtcEngineEventHandlerEx nothing;
  RtcStats stats;
  nothing.onJoinChannelSuccess(nullptr, 0, 0);
  nothing.onWarning(0, nullptr);
  nothing.onError(0, nullptr);
  nothing.onAudioVolumeIndication(nullptr, 3, 0);
  nothing.onLeaveChannel(stats);
  nothing.onStreamMessage(0, 0, nullptr, 0);
  nothing.onRequestChannelKey();
  nothing.onRecap(nullptr, 0);
  nothing.onMediaEngineEvent(10);
  std::string payload("\x02\x00", 2);
  EXPECT_FALSE(nothing.onEvent(RTC_EVENT_ERROR, &payload));
  EXPECT_FALSE(nothing.onEvent(RTC_EVENT_CAMERA_READY, nullptr));
  EXPECT_EQ(payload, std::string("\x02\x00", 2));
  const void* sei = &payload;
  int length = 7;
  EXPECT_FALSE(nothing.onCustomizedSei(&sei, &length));
  EXPECT_EQ(sei, &payload);
  EXPECT_EQ(length, 7);
}

TEST(RtcEngineTypesTest, RecordsStartZeroedAndKeepTheirFieldOrder) {
  RtcStats s;
  EXPECT_EQ(s.duration, 0u);
  EXPECT_EQ(s.users, 0u);
  EXPECT_EQ(s.cpuAppUsage, 0.0);
  // The audio and video figures stand receive before transmit.
  EXPECT_LT(offsetof(RtcStats, rxAudioKBitrate), offsetof(RtcStats, txAudioKBitrate));
  EXPECT_LT(offsetof(RtcStats, txAudioKBitrate), offsetof(RtcStats, rxVideoKBitrate));
  EXPECT_LT(offsetof(RtcStats, rxVideoKBitrate), offsetof(RtcStats, txVideoKBitrate));
  EXPECT_LT(offsetof(RtcStats, txVideoKBitrate), offsetof(RtcStats, users));
  EXPECT_EQ(sizeof(AudioVolumeInfo), 8u);
  EXPECT_EQ(sizeof(LocalVideoStats), 8u);
  EXPECT_EQ(sizeof(RemoteVideoStats), 28u);
  EXPECT_EQ(USER_OFFLINE_QUIT, 0);
  EXPECT_EQ(USER_OFFLINE_DROPPED, 1);
  EXPECT_EQ(USER_OFFLINE_BECOME_AUDIENCE, 2);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
