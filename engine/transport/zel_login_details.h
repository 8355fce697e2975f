// The `details` map of PLoginZel_v6: numbered texts that describe the
// client to the media edge server. The caller gathers the call's values; this
// turns them into the keys and texts the server expects, leaving out the
// optional ones that have nothing to say.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kovra {
namespace rtc {
namespace protocol {

enum LoginDetailKey : uint32_t {
  kLoginDetailVersion = 1,        // engine version text; always
  kLoginDetailNetworkType = 2,    // when the network type is known
  kLoginDetailDeviceId = 3,       // always
  kLoginDetailLocalAddress = 4,   // when not empty
  kLoginDetailSessionId = 5,      // always
  kLoginDetailBitrateLimit = 10,  // when the limit is positive
  kLoginDetailStreamFlags = 11,   // always
  kLoginDetailMode = 12,          // always
  kLoginDetailFormat = 13,        // always "8"
  kLoginDetailChannelName = 14,   // always
  kLoginDetailInfo = 15,          // always
  kLoginDetailRoleKey = 17,       // when not empty
};

struct LoginDetailsInput {
  std::string version;
  // 0 disconnected, 1 LAN, 2 Wi-Fi, 3 2G, 4 3G, 5 4G, other values unknown,
  // -1 not known (no entry).
  int networkType = -1;
  std::string deviceId;
  std::string localAddress;  // the IPv6 one on an IPv6-only network
  std::string sessionId;
  int bitrateLimit = 0;      // video bitrate limit, kbit/s
  uint32_t streamFlags = 0;  // the link's stream flags
  int channelProfile = 0;    // "rtc.channel_profile": 0 communication, 1 live, 2
  int clientRole = 0;        // "rtc.client_role": 1 broadcaster, 2 audience
  bool dualStreamMode = false;
  std::string channelName;
  std::string info;
  std::string roleKey;
};

// "DISCONNECTED", "LAN", "WIFI", "2G", "3G", "4G", or "NETWORK_UNKOWN" for
// any other value.
const char* loginNetworkTypeText(int network_type);

// "0" outside live broadcasting; in live broadcasting "1" broadcaster, "3"
// broadcaster with dual streams, "2" audience, "4" audience with dual
// streams (any role other than broadcaster counts as audience).
std::string loginModeText(int channel_profile, int client_role, bool dual_stream_mode);

std::map<uint32_t, std::string> buildLoginDetails(const LoginDetailsInput& in);

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
