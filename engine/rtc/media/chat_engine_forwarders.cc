#include "engine/rtc/media/chat_engine_forwarders.h"

#include "engine/rtc/media/chat_engine_lib.h"

namespace kovra {
namespace rtc {

namespace {
// The answer of an entry the media library has not bound.
constexpr int kNotBound = -7;

const ChatEngineEntries* entries() { return chatEngineLib.bound(); }
}  // namespace

int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory* factory) {
  const ChatEngineEntries* e = entries();
  if (e == nullptr || e->registerVideoRenderFactory == nullptr) return kNotBound;
  return e->registerVideoRenderFactory(factory);
}

int RegisterAudioFrameObserver(media::IAudioFrameObserver* observer) {
  const ChatEngineEntries* e = entries();
  if (e == nullptr || e->registerAudioFrameObserver == nullptr) return kNotBound;
  return e->registerAudioFrameObserver(observer);
}

int RegisterVideoFrameObserver(media::IVideoFrameObserver* observer) {
  const ChatEngineEntries* e = entries();
  if (e == nullptr || e->registerVideoFrameObserver == nullptr) return kNotBound;
  return e->registerVideoFrameObserver(observer);
}

int pendingUserView(void* privateData, void* view, unsigned uid) {
  const ChatEngineEntries* e = entries();
  if (e == nullptr || e->userManagerPendingView == nullptr) return kNotBound;
  e->userManagerPendingView(privateData, view, uid);
  return 0;
}

int bindUserView(unsigned uid, void* view, int renderMode, void* privateData) {
  const ChatEngineEntries* e = entries();
  if (e == nullptr || e->userManagerBindUserView == nullptr) return kNotBound;
  e->userManagerBindUserView(uid, view, renderMode, privateData);
  return 0;
}

int clearUserViews(void* view) {
  const ChatEngineEntries* e = entries();
  if (e == nullptr || e->userManagerClearUserViews == nullptr) return kNotBound;
  e->userManagerClearUserViews(view);
  return 0;
}

const char* FindChatEngineProfile(const char* deviceModel) {
  const ChatEngineEntries* e = entries();
  if (e == nullptr || e->findChatEngineProfile == nullptr) return nullptr;
  return e->findChatEngineProfile(deviceModel);
}

}  // namespace rtc
}  // namespace kovra
