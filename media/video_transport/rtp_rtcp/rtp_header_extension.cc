/*
 * Maps RTP header extension ids to their types and stored lengths, and works out where an
 * extension lies in the header block. Register() fills the map; the length and offset queries and
 * the First()/Next() walk rely on its ascending id order. Lookups by type scan the entries, since
 * the id is the key.
 */
#include "media/video_transport/rtp_rtcp/rtp_header_extension.h"

namespace KovraRTC {

HeaderExtension::HeaderExtension(RTPExtensionType extension_type) : type(extension_type), length(0) {
  switch (type) {
    case kRtpExtensionTransmissionTimeOffset:
      length = kTransmissionTimeOffsetLength;
      break;
    case kRtpExtensionAbsoluteSendTime:
      length = kAbsoluteSendTimeLength;
      break;
    case kRtpExtensionVideoRotation:
      length = kVideoRotationLength;
      break;
    // Types not named above get the audio level length, so a new type needs its own case.
    default:
      length = kAudioLevelLength;
      break;
  }
}

void RtpHeaderExtensionMap::Erase() { extensionMap_.clear(); }

int32_t RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id) {
  if (id < kRtpMinExtensionId || id > kRtpMaxExtensionId) return -1;
  auto it = extensionMap_.find(id);
  // Registering the same pair again succeeds without change, but an id in use by another type is
  // refused rather than overwritten.
  if (it != extensionMap_.end()) return it->second.type == type ? 0 : -1;
  extensionMap_.emplace(id, HeaderExtension(type));
  return 0;
}

int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  uint8_t id;
  // A type that is not registered counts as already removed, hence 0.
  if (GetId(type, &id) != 0) return 0;
  extensionMap_.erase(id);
  return 0;
}

int32_t RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const {
  auto it = extensionMap_.find(id);
  if (it == extensionMap_.end()) return -1;
  *type = it->second.type;
  return 0;
}

// Scans in ascending id order, so the lowest id wins if a type was registered under two. On a miss
// *id stays unwritten.
int32_t RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const {
  for (const auto& entry : extensionMap_) {
    if (entry.second.type == type) {
      *id = entry.first;
      return 0;
    }
  }
  return -1;
}

uint16_t RtpHeaderExtensionMap::GetTotalLengthInBytes() const {
  uint16_t length = 0;
  for (const auto& entry : extensionMap_) length += entry.second.length;
  // With no extensions the block is left out entirely, so its header is not counted either.
  if (length == 0) return 0;
  return length + kRtpOneByteHeaderLength;
}

int32_t RtpHeaderExtensionMap::GetLengthUntilBlockStartInBytes(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return -1;
  int32_t length = kRtpOneByteHeaderLength;
  for (const auto& entry : extensionMap_) {
    // Only lower ids lie in front. With ids 2, 5 and 9, the type at 5 starts after the block
    // header and the entry of id 2.
    if (entry.first >= id) break;
    length += entry.second.length;
  }
  return length;
}

// Adds to the target without clearing it. Where the target already uses an id for another type,
// Register() refuses and the target's entry stays.
void RtpHeaderExtensionMap::GetCopy(RtpHeaderExtensionMap* map) const {
  for (const auto& entry : extensionMap_) map->Register(entry.second.type, entry.first);
}

RTPExtensionType RtpHeaderExtensionMap::First() const {
  if (extensionMap_.empty()) return kRtpExtensionNone;
  return extensionMap_.begin()->second.type;
}

// Continues from the id of the given type, which must still be registered: if it was removed
// during the walk, the answer is kRtpExtensionNone and the walk ends early.
RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return kRtpExtensionNone;
  auto it = extensionMap_.upper_bound(id);
  if (it == extensionMap_.end()) return kRtpExtensionNone;
  return it->second.type;
}

}  // namespace KovraRTC
