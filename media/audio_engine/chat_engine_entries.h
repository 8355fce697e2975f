// Entry points of the media engine, bound by name by the engine core's media
// engine binding. The video engine's entries join when it lands.
#pragma once

namespace kovra {
namespace rtc {
namespace che {
struct chat_engine_context_t;
}  // namespace che
}  // namespace rtc

namespace media {
class IAudioFrameObserver;
class ICMFileObserver;
class IChatEngine;
class ITraceService;
}  // namespace media
}  // namespace kovra

extern "C" {

// Replaces the process-wide device profile with the text and makes a new
// media engine; its "audioEngine"."largeGroupCallMode" switches the large
// group mode. The engine core's shared context is not used.
kovra::media::IChatEngine* createChatEngine(const char* profile,
                                            kovra::rtc::che::chat_engine_context_t* context);
// Releases a non-null engine.
void destroyChatEngine(kovra::media::IChatEngine* engine);

// A new trace service with no callback and no system-log output.
kovra::media::ITraceService* createTraceService();

// The built-in profile of the device model, or null.
const char* findChatEngineProfile(const char* deviceModel);

const char* getChatEngineVersion();
// Writes the build number through a non-null pointer.
const char* getChatEngineVersionEx(int* build);
const char* getChatEngineSourceVersion();

// Process-wide observers (null removes them); 0.
int RegisterICMFileObserver(kovra::media::ICMFileObserver* observer);
int registerAudioFrameObserver(kovra::media::IAudioFrameObserver* observer);

// The engine's data directory (an existing directory): the only place the
// media engine's recordings, dumps and played files may lie. The engine
// core's adapter tells it before it creates an engine. 0, or -1 when the
// directory cannot be used (then every file key is refused).
int setChatEngineDataDirectory(const char* directory);

}  // extern "C"
