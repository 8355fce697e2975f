// Records RTP and RTCP packets into an "rtpplay" dump file for offline
// analysis. File names are confined to the engine's data directory (the
// audio files' path helper): a name may come from a media parameter.
#pragma once

#include <cstdint>

namespace KovraRTC {

class Clock;

class RtpDump {
 public:
  // clock null: the real-time clock.
  static RtpDump* CreateRtpDump(Clock* clock = nullptr);
  static void DestroyRtpDump(RtpDump* object);

  // 0, or -1 (no name, a name outside the data directory, open or write
  // failure; no file is left open).
  virtual int32_t Start(const char* fileNameUTF8) = 0;
  virtual int32_t Stop() = 0;
  virtual bool IsActive() const = 0;
  // 0 (also when not active), -1 for no packet or a failed write.
  virtual int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) = 0;

  virtual ~RtpDump() {}
};

}  // namespace KovraRTC
