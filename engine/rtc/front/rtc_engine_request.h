// The sending side of the engine thread's request queues: an API operation
// packs its internal command, frames it and pushes the frame onto a queue
// that wakes the engine loop. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/promise_async_queue2.h"

namespace kovra {
namespace commons {
class packet;
class packer;
}  // namespace commons

namespace rtc {

struct RtcEngineContextEx;
struct VideoCompositingLayout;

// Frames (strings) into the engine loop, with JSON answers for the two
// synchronous reads.
using RequestQueue = commons::promise_async_queue2<std::string, commons::cjson::JsonWrapper>;

class RtcEngineRequest {
 public:
  // Time-outs of the synchronous reads, in ms.
  static constexpr int kGetParametersTimeoutMs = 10000;
  static constexpr int kGetProfileTimeoutMs = 3000;

  explicit RtcEngineRequest(RequestQueue& queue) : queue_(queue) {}
  RtcEngineRequest(const RtcEngineRequest&) = delete;
  RtcEngineRequest& operator=(const RtcEngineRequest&) = delete;

  // Each returns 0 when the frame was queued and the engine loop woken, -1
  // when the wake-up failed (the frame stays queued), -2 when the command
  // cannot be framed (a frame holds at most 65,535 bytes) or, where noted,
  // for a bad argument; nothing is queued then.
  int startService(const RtcEngineContextEx& context);
  // Request time: now.
  int joinChannel(const char* channelKey, const char* channelName, const char* info,
                  uint32_t uid);
  // -2 for an empty text.
  int setParameters(std::string parameters);
  // 0 with out filled, -10 when no answer came within timeoutMs, -1.
  int getParameters(std::string parameters, commons::cjson::JsonWrapper& out, int timeoutMs);
  int setProfile(std::string profile, bool merge);
  int getProfile(commons::cjson::JsonWrapper& out, int timeoutMs);
  int notifyNetworkChange(commons::network::network_info_t&& info);
  // A null description leaves the string empty.
  int reportCallRate(const char* callId, int rating, const char* description);
  int sendStreamMessage(uint16_t streamId, uint32_t seq, const char* data, size_t length);
  int sendReportMessage(const char* data, size_t length, int type);
  // -2 (nothing queued) when a region has uid 0 or a width or height of at
  // most 0.
  int setVideoCompositingLayout(const VideoCompositingLayout& layout);
  int reportPimloCounters(const int* ids, const int* values, int count, uint32_t peerUid);

  // Frames and pushes any command.
  int post(const commons::packet& command);
  // A packer whose first two bytes are kept for the length and whose service
  // type, uri and fields run up to its position: fills in the length and
  // pushes the frame. -2 for a failed packer or one without a whole header.
  int post(commons::packer& frame);
  // Frames and pushes the command, then waits for its answer: 0 answered,
  // -10 timed out (a late answer is dropped), -1 wake-up failed.
  int send(const commons::packet& command, commons::cjson::JsonWrapper& out, int timeoutMs);

 private:
  RequestQueue& queue_;
};

}  // namespace rtc
}  // namespace kovra
