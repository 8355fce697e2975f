#include "engine/rtc/chat_engine_forwarders.h"

namespace kovra {
namespace rtc {

namespace {
// The answer of an entry the media library has not bound.
constexpr int kNotBound = -7;
}  // namespace

int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory*) { return kNotBound; }
int RegisterAudioFrameObserver(media::IAudioFrameObserver*) { return kNotBound; }
int RegisterVideoFrameObserver(media::IVideoFrameObserver*) { return kNotBound; }

int pendingUserView(void*, void*, unsigned) { return kNotBound; }
int bindUserView(unsigned, void*, int, void*) { return kNotBound; }
int clearUserViews(void*) { return kNotBound; }

const char* FindChatEngineProfile(const char*) { return nullptr; }

}  // namespace rtc
}  // namespace kovra
