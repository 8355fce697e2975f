// The engine core's binding to the media engine: a table of the media
// engine's entry functions, bound once per process, and the free functions
// that forward through it. Every forwarder checks for an unbound entry, so
// the engine core fails the same way whether or not the media engine is
// there.
//
// The table is bound from whichever thread gets there first (the
// application's thread when the engine log opens, or the engine thread when
// the media adapter starts) and read from both, so the binding runs under
// std::call_once and readers that do not bind look at the not-loaded flag
// (acquire) before they touch an entry.
#pragma once

#include <atomic>
#include <mutex>

#include "engine/commons/log.h"
#include "media/audio_engine/chat_engine_entry_types.h"
#include "media/video_engine/video_engine_entry_types.h"

namespace kovra {
namespace media {
class ITraceCallback;
class ITraceService;
}  // namespace media

namespace rtc {

// The eleven entries, each null while the media library lacks it.
struct ChatEngineEntries {
  media::GetChatEngineVersionExFn getChatEngineVersionEx = nullptr;
  media::GetChatEngineSourceVersionFn getChatEngineSourceVersion = nullptr;
  media::CreateChatEngineFn createChatEngine = nullptr;
  media::CreateTraceServiceFn createTraceService = nullptr;
  media::FindChatEngineProfileFn findChatEngineProfile = nullptr;
  media::UserManagerPendingViewFn userManagerPendingView = nullptr;
  media::UserManagerClearUserViewsFn userManagerClearUserViews = nullptr;
  media::UserManagerBindUserViewFn userManagerBindUserView = nullptr;
  media::RegisterVideoRenderFactoryFn registerVideoRenderFactory = nullptr;
  media::RegisterAudioFrameObserverFn registerAudioFrameObserver = nullptr;
  media::RegisterVideoFrameObserverFn registerVideoFrameObserver = nullptr;

  // The entries the media library of this program provides.
  static ChatEngineEntries product();
};

struct ChatEngineLib : ChatEngineEntries {
  // True until the table is bound. Cleared after the entries are stored, so
  // a reader that sees it false sees the entries too.
  std::atomic<bool> notLoaded{true};

  // Binds the entries on the first call only (logging "[che] Loading chat
  // engine" and the version); every call returns whether a media engine can
  // be created (createChatEngine is bound).
  bool initialize();
  // The bound table, or null while it is not bound. Never binds.
  const ChatEngineEntries* bound() const;

  // 1 when a service runs already (nothing changes), 0 when none could be
  // made, else the result of the new service's startTrace.
  static int startTraceService(const char* file, int size, unsigned filter);
  static int startTraceService(media::ITraceCallback* callback, unsigned filter);

  // Tests (and test programs that drive the whole engine) put a table of
  // their own in place of the product's. Before the first binding it is the
  // table the binding takes; after it, it replaces the bound entries at
  // once. Call it only while no engine runs: the entries are not guarded
  // against a concurrent reader. Clear it with the product table
  // (ChatEngineEntries::product()).
  static void setEntriesForTesting(const ChatEngineEntries& entries);

  static media::ITraceService* s_traceService;

 private:
  std::once_flag bindOnce_;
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

// Version queries: the bound entry, else "" (build untouched) and "unknown".
const char* GetChatEngineVersion(int* build);
const char* GetChatEngineSourceVersion();

// The engine log's bridge over the functions above. The engine object
// installs it (commons::set_log_bridge) before it opens the log.
commons::log_bridge* GetChatEngineLogBridge();

}  // namespace rtc
}  // namespace kovra
