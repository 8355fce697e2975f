// Registered one-byte header extensions: id (1..14) to kind and element
// length. The sender writes its extension block from this table and the
// header parser reads elements through it.
#pragma once

#include <cstdint>
#include <map>

#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

// Each element the sender writes takes one 32-bit word: header byte, data,
// zero padding.
enum { kRtpOneByteHeaderLength = 4, kTransmissionTimeOffsetLength = 4, kAbsoluteSendTimeLength = 4,
       kVideoRotationLength = 4, kAudioLevelLength = 0 };
enum { kRtpMinExtensionId = 1, kRtpMaxExtensionId = 14 };

struct HeaderExtension {
  explicit HeaderExtension(RTPExtensionType extension_type);
  RTPExtensionType type;
  uint8_t length;
};

class RtpHeaderExtensionMap {
 public:
  RtpHeaderExtensionMap() = default;
  ~RtpHeaderExtensionMap() = default;

  void Erase();
  // 0, or -1 for an id outside 1..14 or one holding another type.
  int32_t Register(RTPExtensionType type, uint8_t id);
  int32_t Deregister(RTPExtensionType type);
  int32_t GetType(uint8_t id, RTPExtensionType* type) const;
  int32_t GetId(RTPExtensionType type, uint8_t* id) const;
  // 0 when nothing is written, else the elements plus the 4-byte block header.
  uint16_t GetTotalLengthInBytes() const;
  // Offset of the type's element from the block start (block header
  // counted); -1 when the type is not registered.
  int32_t GetLengthUntilBlockStartInBytes(RTPExtensionType type) const;
  void GetCopy(RtpHeaderExtensionMap* map) const;
  int32_t Size() const { return static_cast<int32_t>(extensionMap_.size()); }
  RTPExtensionType First() const;
  RTPExtensionType Next(RTPExtensionType type) const;

 private:
  std::map<uint8_t, HeaderExtension> extensionMap_;
};

}  // namespace KovraRTC
