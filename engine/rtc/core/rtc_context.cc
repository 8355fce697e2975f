/*
 * Holds the state one engine shares and controls its lifetime. The constructor sets up the loop
 * and the value members; startService then creates the resolver, network monitor and plug-in
 * manager, whose getters return null until then. queryDns joins two of these, taking servers and
 * address family from the monitor and running the lookup through the resolver. stopService drops
 * the services, while the profile, caches and task contexts last until destruction. A mutex guards
 * the profile, but services and task contexts have no lock here.
 */
#include "engine/rtc/core/rtc_context.h"

#include <utility>

#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/platform/socket_headers.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/media/media_engine_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/plugin_manager.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/media/video_profile.h"

namespace kovra {
namespace rtc {

namespace {
// Priorities of the engine loop: 0 requests, 1 audio, 2 video, 3 data streams.
constexpr int kEngineLoopPriorities = 4;
}  // namespace

// Members are built in declaration order, not in the order of this list, so notification is ready
// when parameters takes it. cacheManager receives the context while notification and later members
// are still unbuilt. A null appId becomes an empty string.
RtcContext::RtcContext(IRtcEngineEx& engine, const RtcEngineContextEx& context)
    : appId(context.appId != nullptr ? context.appId : ""),
      deviceId(context.deviceId.empty() ? commons::device_id() : context.deviceId),
      cacheManager(*this),
      notification(*this, context.eventHandler, context.isExHandler),
      parameters(notification),
      engine(engine),
      startContext(context.context) {
  eventLoop.set_priorities(kEngineLoopPriorities);
}

RtcContext::~RtcContext() {
  // The map holds raw pointers, so they are deleted by hand. Unlike removeTaskContext, no end is
  // announced here.
  for (auto& entry : taskContexts_) delete entry.second;
  taskContexts_.clear();
  dataStreamManager.clear();
  pluginManager_.reset();
  networkMonitor_.reset();
  mediaEngineContext_.reset();
  profile_.reset();
  // The rest goes in declaration order, reversed: registry, notification,
  // caches, report service, resolver, and the event loop last.
}

void RtcContext::startService(const protocol::CmdStartService& cmd) {
  dnsParserManager_ = std::make_unique<commons::dns_parser_manager>();
  networkMonitor_ = std::make_unique<NetworkMonitor>(*this, eventLoop);
  networkMonitor_->updateNetworkInfo();
  dataDir = cmd.dataDir;
  // initialize gets no arguments, so dataDir is stored in the context first.
  cacheManager.initialize();
  // The old manager's plug-ins are told to unload before the new one
  // attaches its own: a plug-in is never attached twice at once.
  pluginManager_.reset();
  pluginManager_ = std::make_unique<PluginManager>(&engine, cmd.pluginDir);
}

void RtcContext::stopService() {
  pluginManager_.reset();
  eventLoop.break_loop();
  networkMonitor_.reset();
  reportService_.reset();
  dnsParserManager_.reset();
}

// Null is refused with false. Example: if id 7 belongs to A, installing B announces A's end while
// A is still alive, unmaps and deletes it, then stores and announces B.
bool RtcContext::resetTaskContext(ITaskContext* context) {
  if (context == nullptr) return false;
  const int id = context->getTaskContextId();
  auto it = taskContexts_.find(id);
  if (it != taskContexts_.end()) {
    ITaskContext* old = it->second;
    notification.onTaskContextDestroyed(old);
    taskContexts_.erase(it);
    delete old;
  }
  // Stored before the announcement, so getTaskContext already finds it while the notification
  // runs.
  taskContexts_[id] = context;
  notification.onTaskContextCreated(context);
  return true;
}

bool RtcContext::removeTaskContext(int id) {
  auto it = taskContexts_.find(id);
  if (it == taskContexts_.end()) return false;
  ITaskContext* old = it->second;
  notification.onTaskContextDestroyed(old);
  taskContexts_.erase(it);
  delete old;
  return true;
}

ITaskContext* RtcContext::getTaskContext(int id) const {
  auto it = taskContexts_.find(id);
  return it != taskContexts_.end() ? it->second : nullptr;
}

// After stopService has dropped the service, another call makes a new one whose count starts at
// zero.
ReportService& RtcContext::getReportService() {
  if (!reportService_) reportService_ = std::make_unique<ReportService>(*this);
  return *reportService_;
}

// The lock covers only creation and the read of the pointer, not its later use. The pointer stays
// valid until setProfile replaces the profile.
JsonWrapper* RtcContext::getProfile() {
  std::lock_guard<std::mutex> guard(profileLock_);
  if (!profile_) {
    profile_ = std::make_unique<JsonWrapper>();
    profile_->setObjectType();
  }
  return profile_.get();
}

void RtcContext::setProfile(JsonWrapper* profile) {
  // Declared before the guard, so it is destroyed after the unlock and the old profile is deleted
  // outside the lock. Passing null leaves no profile, and the next access makes an empty one.
  std::unique_ptr<JsonWrapper> old;
  std::lock_guard<std::mutex> guard(profileLock_);
  old = std::move(profile_);
  profile_.reset(profile);
}

void RtcContext::withProfile(const std::function<void(JsonWrapper&)>& fn) {
  std::lock_guard<std::mutex> guard(profileLock_);
  if (!profile_) {
    profile_ = std::make_unique<JsonWrapper>();
    profile_->setObjectType();
  }
  // The mutex is not recursive: fn must not call getProfile, setProfile or withProfile on this
  // context.
  fn(*profile_);
}

commons::dns_parser* RtcContext::queryDns(const void* owner, const std::string& host,
                                          DnsCallback callback, bool useCache) {
  if (useCache) return cacheManager.getDnsAddress(owner, host, std::move(callback));
  if (!dnsParserManager_) return nullptr;

  std::vector<std::string> servers;
  int family = AF_INET;
  if (networkMonitor_) {
    servers = networkMonitor_->current().dns_list;
    // IPv4 is the default, also without a monitor; only a network with IPv6 alone switches the
    // family.
    if (networkMonitor_->current().ipv6_only()) family = AF_INET6;
  }
  // Tells this call whether the answer came while the lookup was being made;
  // a later answer only reaches the caller's callback.
  auto completed = std::make_shared<bool>(false);
  // The flag is shared, not a local captured by reference, because the answer can arrive after
  // queryDns has returned.
  auto onAnswer = [callback = std::move(callback), completed](
                      int error, const std::vector<std::string>& addresses) {
    *completed = true;
    if (callback) callback(error, addresses);
  };
  if (!dnsParserManager_->create_parser(owner, std::move(onAnswer), eventLoop.base(), host,
                                        &servers, family, SOCK_STREAM, IPPROTO_TCP, 0)) {
    return nullptr;
  }
  // The callback has already run, so there is no lookup left to cancel. Null therefore does not
  // tell the caller whether the callback was called.
  if (*completed) return nullptr;
  return new commons::dns_parser(dnsParserManager_.get(), owner);
}

bool RtcContext::getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& out) {
  return VideoProfile::getVideoOptionsByProfile(*this, profile, swap, out);
}

int RtcContext::setVideoProfileEx(int width, int height, int frameRate, int bitrate) {
  VideoProfile::setVideoProfile(width, height, frameRate, bitrate);
  return 0;
}

void RtcContext::setMediaEngineContext(IMediaEngineContext* context) {
  mediaEngineContext_.reset(context);
}

}  // namespace rtc
}  // namespace kovra
