// The media library entries the engine object and the controller call on top
// of the trace and version entries: render view binding, frame observer and
// external renderer registration, and the built-in device profiles. Each
// forwards through the bound entry table (chat_engine_lib.h) and answers as
// an unbound entry does while the table or the entry is missing: -7 (not
// initialized), or null for the profile. None of them binds the table.
#pragma once

namespace kovra {
namespace media {
class IAudioFrameObserver;
class IVideoFrameObserver;
class IExternalVideoRenderFactory;
}  // namespace media

namespace rtc {

// The entry's result.
int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory* factory);
int RegisterAudioFrameObserver(media::IAudioFrameObserver* observer);
int RegisterVideoFrameObserver(media::IVideoFrameObserver* observer);

// Application thread: a view waiting for its user's stream. 0 once handed on.
int pendingUserView(void* privateData, void* view, unsigned uid);
// Engine thread: binds the view to the user with the render mode. 0 once
// handed on.
int bindUserView(unsigned uid, void* view, int renderMode, void* privateData);
int clearUserViews(void* view);

// The built-in profile text of a device model, or null.
const char* FindChatEngineProfile(const char* deviceModel);

}  // namespace rtc
}  // namespace kovra
