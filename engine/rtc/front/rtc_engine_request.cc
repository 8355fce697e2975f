#include "engine/rtc/front/rtc_engine_request.h"

#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/packet.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/core/rtc_engine_commands.h"

namespace kovra {
namespace rtc {

namespace {
// The frame of a command, or false when it does not fit in one.
bool frameOf(const commons::packet& command, std::string& frame) {
  commons::packer p;
  if (command.pack(p) < 0) return false;
  frame.assign(p.data(), p.length());
  return true;
}
}  // namespace

int RtcEngineRequest::post(const commons::packet& command) {
  std::string frame;
  if (!frameOf(command, frame)) return -2;
  return queue_.push(std::move(frame), commons::steady_ms()) ? 0 : -1;
}

int RtcEngineRequest::post(commons::packer& frame) {
  if (frame.failed() || frame.position() < commons::kFrameHeaderLength) return -2;
  if (frame.seal() < 0) return -2;
  std::string bytes(frame.data(), frame.length());
  return queue_.push(std::move(bytes), commons::steady_ms()) ? 0 : -1;
}

int RtcEngineRequest::send(const commons::packet& command, commons::cjson::JsonWrapper& out,
                           int timeoutMs) {
  std::string frame;
  if (!frameOf(command, frame)) return -2;
  const int r = queue_.send_request(std::move(frame), out, timeoutMs);
  return r == -60 ? -10 : r;
}

int RtcEngineRequest::startService(const RtcEngineContextEx& context) {
  protocol::CmdStartService cmd;
  cmd.configDir = context.configDir;
  cmd.dataDir = context.dataDir;
  cmd.pluginDir = context.pluginDir;
  return post(cmd);
}

int RtcEngineRequest::joinChannel(const char* channelKey, const char* channelName,
                                  const char* info, uint32_t uid) {
  protocol::CmdJoinChannel cmd;
  cmd.requestTs = commons::steady_ms();
  if (channelKey != nullptr) cmd.channelKey = channelKey;
  if (channelName != nullptr) cmd.channelName = channelName;
  if (info != nullptr) cmd.info = info;
  cmd.uid = uid;
  return post(cmd);
}

int RtcEngineRequest::setParameters(std::string parameters) {
  if (parameters.empty()) return -2;
  protocol::CmdSetParameters cmd;
  cmd.parameters = std::move(parameters);
  return post(cmd);
}

int RtcEngineRequest::getParameters(std::string parameters, commons::cjson::JsonWrapper& out,
                                    int timeoutMs) {
  protocol::CmdGetParameters cmd;
  cmd.parameters = std::move(parameters);
  return send(cmd, out, timeoutMs);
}

int RtcEngineRequest::setProfile(std::string profile, bool merge) {
  protocol::CmdSetProfile cmd;
  cmd.profile = std::move(profile);
  cmd.merge = merge ? 1 : 0;
  return post(cmd);
}

int RtcEngineRequest::getProfile(commons::cjson::JsonWrapper& out, int timeoutMs) {
  return send(protocol::CmdGetProfile(), out, timeoutMs);
}

int RtcEngineRequest::notifyNetworkChange(commons::network::network_info_t&& info) {
  return post(protocol::CmdNetworkInfo(std::move(info)));
}

int RtcEngineRequest::reportCallRate(const char* callId, int rating, const char* description) {
  protocol::CmdCallRate cmd;
  if (callId != nullptr) cmd.callId = callId;
  cmd.rating = rating;
  if (description != nullptr) cmd.description = description;
  return post(cmd);
}

int RtcEngineRequest::sendStreamMessage(uint16_t streamId, uint32_t seq, const char* data,
                                        size_t length) {
  protocol::CmdStreamMessage cmd;
  cmd.streamId = streamId;
  cmd.seq = seq;
  if (data != nullptr) cmd.message.assign(data, length);
  return post(cmd);
}

int RtcEngineRequest::sendReportMessage(const char* data, size_t length, int type) {
  protocol::CmdReportMessage cmd;
  if (data != nullptr) cmd.data.assign(data, length);
  cmd.type = type;
  return post(cmd);
}

int RtcEngineRequest::setVideoCompositingLayout(const VideoCompositingLayout& layout) {
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = layout.canvasWidth;
  cmd.canvasHeight = layout.canvasHeight;
  // More regions than a frame can carry cannot be framed: refuse before copying.
  if (layout.regionCount > static_cast<int>(commons::kMaxFrameLength /
                                            commons::wire_min_size<protocol::PSeiRegion>::value))
    return -2;
  if (layout.backgroundColor != nullptr) cmd.backgroundColor = layout.backgroundColor;
  if (layout.appData != nullptr && layout.appDataLength > 0)
    cmd.appData.assign(layout.appData, static_cast<size_t>(layout.appDataLength));
  for (int i = 0; layout.regions != nullptr && i < layout.regionCount; ++i) {
    const VideoCompositingLayout::Region& r = layout.regions[i];
    if (r.uid == 0 || !(r.width > 0) || !(r.height > 0)) return -2;
    protocol::PSeiRegion region;
    region.uid = r.uid;
    region.x = r.x;
    region.y = r.y;
    region.width = r.width;
    region.height = r.height;
    region.zOrder = r.zOrder;
    region.alpha = r.alpha;
    region.renderMode = r.renderMode;
    cmd.regions.push_back(region);
  }
  return post(cmd);
}

int RtcEngineRequest::reportPimloCounters(const int* ids, const int* values, int count,
                                          uint32_t peerUid) {
  protocol::CmdReportPimloCounters cmd;
  cmd.peerUid = peerUid;
  if (count > static_cast<int>(commons::kMaxFrameLength /
                               commons::wire_min_size<protocol::PCounterItem>::value))
    return -2;
  for (int i = 0; ids != nullptr && values != nullptr && i < count; ++i)
    cmd.counters.push_back({ids[i], values[i]});
  return post(cmd);
}

}  // namespace rtc
}  // namespace kovra
