#include "media/audio_engine/chat_engine_entries.h"

#include "media/base/trace_service.h"

namespace {
constexpr const char kVersion[] = "2.6.11_Unknown";
constexpr int kBuild = 151;
constexpr const char kSourceVersion[] = "Unknown";
}  // namespace

extern "C" {

kovra::media::ITraceService* createTraceService() {
  return kovra::media::createTraceService();
}

const char* getChatEngineVersion() { return kVersion; }

const char* getChatEngineVersionEx(int* build) {
  if (build) *build = kBuild;
  return kVersion;
}

const char* getChatEngineSourceVersion() { return kSourceVersion; }

}  // extern "C"
