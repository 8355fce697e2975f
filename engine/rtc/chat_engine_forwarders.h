// The media library entries the engine object and the controller call on top
// of the trace and version entries: render view binding, frame observer and
// external renderer registration, and the built-in device profiles. The
// media library does not provide these entries yet, so each answers as an
// unbound entry does: -7 (not initialized), or null for the profile.
#pragma once

namespace kovra {
namespace media {
class IAudioFrameObserver;
class IVideoFrameObserver;
class IExternalVideoRenderFactory;
}  // namespace media

namespace rtc {

int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory* factory);
int RegisterAudioFrameObserver(media::IAudioFrameObserver* observer);
int RegisterVideoFrameObserver(media::IVideoFrameObserver* observer);

// Application thread: a view waiting for its user's stream.
int pendingUserView(void* privateData, void* view, unsigned uid);
// Engine thread: binds the view to the user with the render mode.
int bindUserView(unsigned uid, void* view, int renderMode, void* privateData);
int clearUserViews(void* view);

// The built-in profile text of a device model, or null.
const char* FindChatEngineProfile(const char* deviceModel);

}  // namespace rtc
}  // namespace kovra
