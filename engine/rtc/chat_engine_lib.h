// The engine core's binding to the media engine: a table of the media
// engine's entry functions, bound once, and the free functions that forward
// through it. Every forwarder checks for an unbound entry, so the engine core
// fails the same way whether or not the media engine is there.
#pragma once

#include "engine/commons/log.h"

namespace kovra {
namespace media {
class IChatEngine;
class ITraceCallback;
class ITraceService;
}  // namespace media

namespace rtc {

struct ChatEngineLib {
  using GetVersionExFn = const char* (*)(int* build);
  using GetSourceVersionFn = const char* (*)();
  using CreateChatEngineFn = media::IChatEngine* (*)(const char* profile, void* context);
  using CreateTraceServiceFn = media::ITraceService* (*)();

  bool notLoaded = true;
  GetVersionExFn getChatEngineVersionEx = nullptr;
  GetSourceVersionFn getChatEngineSourceVersion = nullptr;
  // Bound once the voice engine provides it; until then no media engine can
  // be created and the callers' failure paths apply.
  CreateChatEngineFn createChatEngine = nullptr;
  CreateTraceServiceFn createTraceService = nullptr;

  // Binds the entries on the first call; returns whether a media engine can
  // be created.
  bool initialize();

  // 1 when a service runs already (nothing changes), 0 when none could be
  // made, else the result of the new service's startTrace.
  static int startTraceService(const char* file, int size, unsigned filter);
  static int startTraceService(media::ITraceCallback* callback, unsigned filter);

  static media::ITraceService* s_traceService;
};

extern ChatEngineLib chatEngineLib;

// Trace log bridge used by the engine log.
int StartLogService(const char* file, int size);
int StartLogService(media::ITraceCallback* callback);
void StopLogService();
void SetLogFileToExternal(const char* file, int size);
void SetLogFilterToExternal(unsigned filter);
bool LogToExternal(int level, int module, int id, const char* text);
void FlushLogFile();

// Version queries.
const char* GetChatEngineVersion(int* build);
const char* GetChatEngineSourceVersion();

// The engine log's bridge over the functions above. The engine object
// installs it (commons::set_log_bridge) before it opens the log.
commons::log_bridge* GetChatEngineLogBridge();

}  // namespace rtc
}  // namespace kovra
