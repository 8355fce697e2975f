// Entry points of the media engine, bound by name by the engine core's media
// engine binding. More entries join as the voice and video engines land.
#pragma once

namespace kovra {
namespace media {
class ITraceService;
}  // namespace media
}  // namespace kovra

extern "C" {

// A new trace service with no callback and no system-log output.
kovra::media::ITraceService* createTraceService();

const char* getChatEngineVersion();
// Writes the build number through a non-null pointer.
const char* getChatEngineVersionEx(int* build);
const char* getChatEngineSourceVersion();

}  // extern "C"
