// Signatures of the media engine's entry functions that the engine core binds
// by name once per process (its media engine binding). The video engine's
// entries are in media/video_engine/video_engine_entry_types.h.
#pragma once

namespace kovra {
namespace rtc {
namespace che {
// The engine core's shared context for the media engine; opaque here.
struct chat_engine_context_t;
}  // namespace che
}  // namespace rtc

namespace media {

class IAudioFrameObserver;
class IChatEngine;
class ITraceService;

// (profile JSON text, context or null) -> a new media engine, null on failure.
using CreateChatEngineFn = IChatEngine* (*)(const char* profile,
                                            rtc::che::chat_engine_context_t* context);
// () -> a new trace service.
using CreateTraceServiceFn = ITraceService* (*)();
// (device model) -> the built-in device profile text, or null.
using FindChatEngineProfileFn = const char* (*)(const char* deviceModel);
// (build number out, may be null) -> version text.
using GetChatEngineVersionExFn = const char* (*)(int* build);
using GetChatEngineSourceVersionFn = const char* (*)();
using RegisterAudioFrameObserverFn = int (*)(IAudioFrameObserver* observer);

}  // namespace media
}  // namespace kovra
