// Numbers the call session's sources share: the channel profile and client
// role as the call stores them (those of CHANNEL_PROFILE_TYPE and
// CLIENT_ROLE_TYPE in engine/rtc/api/i_rtc_engine.h), and the peer state
// bits of the local user's state broadcast. Internal to engine/rtc/call.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {

constexpr int kProfileCommunication = 0;
constexpr int kProfileLiveBroadcasting = 1;
constexpr int kProfileGame = 2;
constexpr int kRoleBroadcaster = 1;
constexpr int kRoleAudience = 2;

constexpr uint32_t kStateAudioMuted = 0x01;
constexpr uint32_t kStateVideoMuted = 0x02;
constexpr uint32_t kStateVideoEnabled = 0x10;
constexpr uint32_t kStateWebSdkPeer = 0x20;
constexpr uint32_t kStateLiveAudience = 0x80;

}  // namespace rtc
}  // namespace kovra
