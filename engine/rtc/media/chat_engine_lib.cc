#include "engine/rtc/media/chat_engine_lib.h"

#include <memory>

#include "media/audio_engine/chat_engine_entries.h"
#include "media/base/system/trace/trace_service.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"

namespace kovra {
namespace rtc {

ChatEngineLib chatEngineLib;
media::ITraceService* ChatEngineLib::s_traceService = nullptr;

namespace {
// The table a test put in place before the first binding; null otherwise.
// Written and read only while no engine runs (see setEntriesForTesting).
std::unique_ptr<ChatEngineEntries> g_testEntries;
}  // namespace

ChatEngineEntries ChatEngineEntries::product() {
  // The media engine lives in this program: binding is taking addresses.
  // Without the video engine's entries a page's view never reaches the
  // participant table, and no remote or local video is rendered.
  ChatEngineEntries entries;
  entries.createChatEngine = &::createChatEngine;
  entries.findChatEngineProfile = &::findChatEngineProfile;
  entries.registerAudioFrameObserver = &::registerAudioFrameObserver;
  entries.userManagerPendingView = &::userManagerPendingView;
  entries.userManagerClearUserViews = &::userManagerClearUserViews;
  entries.userManagerBindUserView = &::userManagerBindUserView;
  entries.registerVideoRenderFactory = &::registerVideoRenderFactory;
  entries.registerVideoFrameObserver = &::registerVideoFrameObserver;
  entries.getChatEngineVersionEx = &::getChatEngineVersionEx;
  entries.getChatEngineSourceVersion = &::getChatEngineSourceVersion;
  entries.createTraceService = &::createTraceService;
  return entries;
}

bool ChatEngineLib::initialize() {
  std::call_once(bindOnce_, [this] {
    commons::log(commons::LOG_INFO, "[che] Loading chat engine");
    static_cast<ChatEngineEntries&>(*this) =
        g_testEntries ? *g_testEntries : ChatEngineEntries::product();
    int build = 0;
    const char* version = getChatEngineVersionEx ? getChatEngineVersionEx(&build) : nullptr;
    commons::log(commons::LOG_INFO, "[che] Chat engine ver %s build %d loaded",
                 version ? version : "", build);
    notLoaded.store(false, std::memory_order_release);
  });
  return createChatEngine != nullptr;
}

const ChatEngineEntries* ChatEngineLib::bound() const {
  return notLoaded.load(std::memory_order_acquire) ? nullptr : this;
}

void ChatEngineLib::setEntriesForTesting(const ChatEngineEntries& entries) {
  g_testEntries = std::make_unique<ChatEngineEntries>(entries);
  if (!chatEngineLib.notLoaded.load(std::memory_order_acquire))
    static_cast<ChatEngineEntries&>(chatEngineLib) = entries;
}

namespace {
// The trace needs only the trace service entry; the media engine itself may
// not be creatable yet, which must not silence the engine log.
bool bindForTrace() {
  chatEngineLib.initialize();
  return chatEngineLib.createTraceService != nullptr;
}
}  // namespace

int ChatEngineLib::startTraceService(const char* file, int size, unsigned filter) {
  if (s_traceService) return 1;
  if (!bindForTrace()) return 0;
  s_traceService = chatEngineLib.createTraceService();
  if (!s_traceService) return 0;
  return s_traceService->startTrace(file ? file : "", size, filter) ? 1 : 0;
}

int ChatEngineLib::startTraceService(media::ITraceCallback* callback, unsigned filter) {
  if (s_traceService) return 1;
  if (!bindForTrace()) return 0;
  s_traceService = chatEngineLib.createTraceService();
  if (!s_traceService) return 0;
  return s_traceService->startTrace(callback, filter) ? 1 : 0;
}

int StartLogService(const char* file, int size) {
  return ChatEngineLib::startTraceService(file, size,
                                          commons::log_config::enabled_filters.load());
}

int StartLogService(media::ITraceCallback* callback) {
  return ChatEngineLib::startTraceService(callback,
                                          commons::log_config::enabled_filters.load());
}

void StopLogService() {
  if (media::ITraceService* service = ChatEngineLib::s_traceService) {
    ChatEngineLib::s_traceService = nullptr;
    service->stopTrace();
    service->release();
  }
}

void SetLogFileToExternal(const char* file, int size) {
  if (ChatEngineLib::s_traceService) ChatEngineLib::s_traceService->setTraceFile(file, size);
}

void SetLogFilterToExternal(unsigned filter) {
  if (ChatEngineLib::s_traceService) ChatEngineLib::s_traceService->setTraceFilter(filter);
}

bool LogToExternal(int level, int module, int id, const char* text) {
  media::ITraceService* service = ChatEngineLib::s_traceService;
  if (!service) return false;
  service->addTrace(level, module, id, text);
  return true;
}

void FlushLogFile() {
  if (ChatEngineLib::s_traceService) ChatEngineLib::s_traceService->flushTrace();
}

const char* GetChatEngineVersion(int* build) {
  const ChatEngineEntries* entries = chatEngineLib.bound();
  if (entries == nullptr || entries->getChatEngineVersionEx == nullptr) return "";
  return entries->getChatEngineVersionEx(build);
}

const char* GetChatEngineSourceVersion() {
  const ChatEngineEntries* entries = chatEngineLib.bound();
  if (entries == nullptr || entries->getChatEngineSourceVersion == nullptr) return "unknown";
  return entries->getChatEngineSourceVersion();
}

namespace {
class ChatEngineLogBridge : public commons::log_bridge {
 public:
  bool LogToExternal(int level, int module, int id, const char* text) override {
    return rtc::LogToExternal(level, module, id, text);
  }
  int StartLogService(const char* file, int size_limit) override {
    return rtc::StartLogService(file, size_limit);
  }
  void StopLogService() override { rtc::StopLogService(); }
  void SetLogFileToExternal(const char* file, int size_limit) override {
    rtc::SetLogFileToExternal(file, size_limit);
  }
  void SetLogFilterToExternal(unsigned filter) override {
    rtc::SetLogFilterToExternal(filter);
  }
  void FlushLogFile() override { rtc::FlushLogFile(); }
};
}  // namespace

commons::log_bridge* GetChatEngineLogBridge() {
  static ChatEngineLogBridge bridge;
  return &bridge;
}

}  // namespace rtc
}  // namespace kovra
