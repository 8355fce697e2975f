// Records and small enumerations that the engine hands to the application's
// callbacks. Part of the engine's public interface: plain data, no engine
// internals.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {

// Why a remote user left the channel. Fixed to int: the value travels as a
// plain number in the event payload.
enum USER_OFFLINE_REASON_TYPE : int {
  USER_OFFLINE_QUIT = 0,
  // Silent for longer than the offline period.
  USER_OFFLINE_DROPPED = 1,
  USER_OFFLINE_BECOME_AUDIENCE = 2,
};

// Call statistics. Bit rates in kilobits per second. Audio and video figures
// stand receive before transmit.
struct RtcStats {
  uint32_t duration = 0;  // seconds of the call
  uint32_t txBytes = 0;
  uint32_t rxBytes = 0;
  uint16_t txKBitrate = 0;
  uint16_t rxKBitrate = 0;
  uint16_t rxAudioKBitrate = 0;
  uint16_t txAudioKBitrate = 0;
  uint16_t rxVideoKBitrate = 0;
  uint16_t txVideoKBitrate = 0;
  uint32_t users = 0;
  double cpuAppUsage = 0;    // percent of the machine used by this process
  double cpuTotalUsage = 0;  // percent of the machine in use
};

struct LocalVideoStats {
  int32_t sentBitrate = 0;
  int32_t sentFrameRate = 0;
};

struct RemoteVideoStats {
  uint32_t uid = 0;
  int32_t delay = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t receivedBitrate = 0;
  int32_t receivedFrameRate = 0;
  int32_t rxStreamType = 0;
};

struct AudioVolumeInfo {
  uint32_t uid = 0;
  uint32_t volume = 0;
};

}  // namespace rtc
}  // namespace kovra
