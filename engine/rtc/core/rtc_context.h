// The engine-wide context: one per started engine object. Made on the
// application's thread during start, used from then on only on the engine
// thread, except for the members noted below. It owns the engine thread's
// event loop and the engine-wide services; every component of the call
// session reaches them through it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/json_wrapper.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/rtc/peers/data_stream_manager.h"
#include "engine/rtc/call/rtc_engine_notification.h"
#include "engine/rtc/core/rtc_parameters.h"
#include "engine/rtc/core/task_context.h"
#include "engine/rtc/media/video_net_options.h"

namespace kovra {
namespace commons {
class dns_parser;
class dns_parser_manager;
}  // namespace commons

namespace rtc {

class IMediaEngineContext;
class NetworkMonitor;
class PluginManager;
class ReportService;

namespace protocol {
struct CmdStartService;
}  // namespace protocol

class RtcContext {
 public:
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;

  // The notification gets the context's handler and its extended flag; the
  // event loop gets four priorities.
  RtcContext(IRtcEngineEx& engine, const RtcEngineContextEx& context);
  // Application thread, after the engine thread has ended.
  ~RtcContext();
  RtcContext(const RtcContext&) = delete;
  RtcContext& operator=(const RtcContext&) = delete;

  // Engine thread: make the services (resolver, network monitor, caches,
  // plug-ins) in that order.
  void startService(const protocol::CmdStartService& cmd);
  // Engine thread: delete the plug-ins, break the event loop (the engine
  // thread leaves it when the current handler returns), then delete the
  // network monitor, the report service and the resolver.
  void stopService();

  // Installs the context under its id (announcing the end of one that had
  // it); always true.
  bool resetTaskContext(ITaskContext* context);
  // False when none has the id.
  bool removeTaskContext(int id);
  ITaskContext* getTaskContext(int id) const;

  // Made for this context on first use.
  ReportService& getReportService();
  // Engine thread. The profile, made empty on first use.
  JsonWrapper* getProfile();
  // Takes the profile over, replacing (and deleting) the old one.
  void setProfile(JsonWrapper* profile);
  // Runs fn on the profile (made empty when missing) under the profile lock.
  // Any thread: the only way the profile is touched outside the engine
  // thread (video option look-ups from the application).
  void withProfile(const std::function<void(JsonWrapper&)>& fn);

  // Looks the host up with the current network's DNS servers; null when it
  // failed to start, when the answer came at once, before start or after
  // stop. Deleting the handle cancels the lookup.
  commons::dns_parser* queryDns(const void* owner, const std::string& host,
                                DnsCallback callback, bool useCache);

  bool getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& out);
  // Stores the custom profile (id -1); always 0.
  int setVideoProfileEx(int width, int height, int frameRate, int bitrate);

  NetworkMonitor* networkMonitor() const { return networkMonitor_.get(); }
  PluginManager* pluginManager() const { return pluginManager_.get(); }
  commons::dns_parser_manager* dnsParserManager() const { return dnsParserManager_.get(); }
  IMediaEngineContext* mediaEngineContext() const { return mediaEngineContext_.get(); }
  // Takes the object over.
  void setMediaEngineContext(IMediaEngineContext* context);
  bool hasReportService() const { return static_cast<bool>(reportService_); }

  // Read from any thread; never changes.
  const std::string appId;
  std::string deviceId;
  // Empty until startService.
  std::string dataDir;
  commons::event_engine eventLoop;

 private:
  std::unique_ptr<commons::dns_parser_manager> dnsParserManager_;
  std::unique_ptr<ReportService> reportService_;

 public:
  CacheManager cacheManager;
  // Its handler never changes (read by setLogCallback on application threads).
  RtcEngineNotification notification;
  RtcParameters parameters;

 private:
  std::mutex profileLock_;
  std::unique_ptr<JsonWrapper> profile_;
  std::unique_ptr<IMediaEngineContext> mediaEngineContext_;
  std::unique_ptr<NetworkMonitor> networkMonitor_;
  std::unique_ptr<PluginManager> pluginManager_;

 public:
  IRtcEngineEx& engine;
  // Written by registerPacketObserver on an application thread, read by the
  // call session on the engine thread.
  std::atomic<IPacketObserver*> packetObserver{nullptr};
  // The start context's opaque pointer, kept unread.
  void* const startContext;
  // Has its own lock: application threads use it too.
  DataStreamManager dataStreamManager;

 private:
  std::unordered_map<int, ITaskContext*> taskContexts_;
};

}  // namespace rtc
}  // namespace kovra
