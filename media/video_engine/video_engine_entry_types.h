// Signatures of the video engine's entry functions that the engine core binds
// by name once per process, together with the media engine's own.
#pragma once

namespace kovra {
namespace media {

class IExternalVideoRenderFactory;
class IVideoFrameObserver;

// A view waiting for its user's stream.
using UserManagerPendingViewFn = void (*)(void* privateData, void* view, unsigned int uid);
using UserManagerClearUserViewsFn = void (*)(void* view);
using UserManagerBindUserViewFn = void (*)(unsigned int uid, void* view, int renderMode,
                                           void* privateData);
using RegisterVideoRenderFactoryFn = int (*)(IExternalVideoRenderFactory* factory);
using RegisterVideoFrameObserverFn = int (*)(IVideoFrameObserver* observer);

}  // namespace media
}  // namespace kovra
