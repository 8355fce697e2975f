// A C++ application built against the installed engine only: it creates the
// engine, initialises it, points it at the loopback service whose control
// port it is given, joins a channel, leaves it and releases the engine.
// Prints one line per step; exits 0 when every step answered as it should.
#include <engine/commons/auto_ptr.h>
#include <engine/rtc/api/i_rtc_engine.h>
#include <engine/rtc/api/i_rtc_engine_event_handler.h>
#include <engine/rtc/api/i_rtc_engine_parameter.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

class Handler : public kovra::rtc::IRtcEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char* channel, uint32_t uid, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    joined_ = channel != nullptr && std::strcmp(channel, "install-room") == 0;
    uid_ = uid;
    changed_.notify_all();
  }
  // Printed, so that a failing run says why.
  void onError(int code, const char* message) override {
    std::printf("error %d %s\n", code, message != nullptr ? message : "");
  }
  void onWarning(int code, const char* message) override {
    std::printf("warning %d %s\n", code, message != nullptr ? message : "");
  }
  void onApiCallExecuted(const char* api, int error) override {
    if (error != 0) std::printf("%s answered %d\n", api != nullptr ? api : "?", error);
  }
  void onLeaveChannel(const kovra::rtc::RtcStats&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    left_ = true;
    changed_.notify_all();
  }
  bool waitJoined(uint32_t* uid) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ok = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return joined_; });
    *uid = uid_;
    return ok;
  }
  bool waitLeft() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return left_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool joined_ = false;
  bool left_ = false;
  uint32_t uid_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONTROL_PORT\n", argv[0]);
    return 2;
  }
  // The call comes first: the order in which a call's arguments are
  // evaluated is unspecified, so "build" read beside it could be the 0 above.
  int build = 0;
  const char* version = getKovraRtcEngineVersion(&build);
  std::printf("version %s build %d\n", version, build);
  if (version == nullptr || build <= 0) return 1;
  kovra::rtc::IRtcEngine* engine = createKovraRtcEngine();
  if (engine == nullptr) return 1;
  Handler handler;
  kovra::rtc::RtcEngineContext context;
  context.eventHandler = &handler;
  context.appId = "install-test";
  int result = engine->initialize(context);
  std::printf("initialize %d\n", result);
  if (result != 0) return 1;
  {
    kovra::rtc::RtcEngineParameters parameters(*engine);
    result = parameters.setParameters("{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":%d}",
                                      std::atoi(argv[1]));
    std::printf("control server %d\n", result);
    if (result != 0) return 1;
  }
  result = engine->joinChannel(nullptr, "install-room", nullptr, 0);
  std::printf("joinChannel %d\n", result);
  uint32_t uid = 0;
  if (result != 0 || !handler.waitJoined(&uid)) return 1;
  std::printf("joined uid %u\n", uid);
  kovra::util::AutoPtr<kovra::util::IString> callId;
  std::printf("getCallId %d\n", engine->getCallId(callId));
  result = engine->leaveChannel();
  std::printf("leaveChannel %d\n", result);
  if (result != 0 || !handler.waitLeft()) return 1;
  std::printf("left\n");
  engine->release(true);
  std::printf("released\n");
  return 0;
}
