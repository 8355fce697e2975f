/*
 * Forwards each observer or factory registration to the media library's function of the same
 * purpose and returns its result unchanged; the object itself keeps no state.
 */
#include "engine/rtc/media/media_engine_impl.h"

#include "engine/rtc/media/chat_engine_forwarders.h"

namespace kovra {
namespace rtc {

int MediaEngineImpl::registerAudioFrameObserver(media::IAudioFrameObserver* observer) {
  return RegisterAudioFrameObserver(observer);
}

int MediaEngineImpl::registerVideoFrameObserver(media::IVideoFrameObserver* observer) {
  return RegisterVideoFrameObserver(observer);
}

int MediaEngineImpl::registerVideoRenderFactory(media::IExternalVideoRenderFactory* factory) {
  return RegisterVideoRenderFactory(factory);
}

}  // namespace rtc
}  // namespace kovra
