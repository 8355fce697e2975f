#include "engine/transport/zel_login_details.h"

#include <cstdio>

namespace kovra {
namespace rtc {
namespace protocol {

namespace {
constexpr int kLiveBroadcasting = 1;
constexpr int kBroadcaster = 1;
}  // namespace

const char* loginNetworkTypeText(int network_type) {
  switch (network_type) {
    case 0:
      return "DISCONNECTED";
    case 1:
      return "LAN";
    case 2:
      return "WIFI";
    case 3:
      return "2G";
    case 4:
      return "3G";
    case 5:
      return "4G";
    default:
      // The server knows this spelling.
      return "NETWORK_UNKOWN";
  }
}

std::string loginModeText(int channel_profile, int client_role, bool dual_stream_mode) {
  if (channel_profile != kLiveBroadcasting) return "0";
  if (client_role == kBroadcaster) return dual_stream_mode ? "3" : "1";
  return dual_stream_mode ? "4" : "2";
}

std::map<uint32_t, std::string> buildLoginDetails(const LoginDetailsInput& in) {
  std::map<uint32_t, std::string> d;
  d[kLoginDetailVersion] = in.version;
  if (in.networkType != -1) d[kLoginDetailNetworkType] = loginNetworkTypeText(in.networkType);
  d[kLoginDetailDeviceId] = in.deviceId;
  if (!in.localAddress.empty()) d[kLoginDetailLocalAddress] = in.localAddress;
  d[kLoginDetailSessionId] = in.sessionId;
  if (in.bitrateLimit > 0) {
    char text[48];
    std::snprintf(text, sizeof(text), "{\"bitrateLimit\":%d}", in.bitrateLimit);
    d[kLoginDetailBitrateLimit] = text;
  }
  d[kLoginDetailStreamFlags] = std::to_string(in.streamFlags);
  d[kLoginDetailMode] = loginModeText(in.channelProfile, in.clientRole, in.dualStreamMode);
  d[kLoginDetailFormat] = "8";
  d[kLoginDetailChannelName] = in.channelName;
  d[kLoginDetailInfo] = in.info;
  if (!in.roleKey.empty()) d[kLoginDetailRoleKey] = in.roleKey;
  return d;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
