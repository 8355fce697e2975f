/*
 * Checks and reads the little-endian header of a received frame, and packs an outgoing packet into
 * a string.
 */
#include "tools/loopback_service/frame_reader.h"

#include "engine/commons/packet.h"

namespace kovra {
namespace loopback {

namespace {
uint16_t getU16le(const char* p) {
  // Without the uint8_t casts a byte of 0x80 or more would sign-extend where char is signed; 0x34
  // 0x12 gives 0x1234.
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) |
                               (static_cast<uint16_t>(static_cast<uint8_t>(p[1])) << 8));
}
}  // namespace

bool readFrameHeader(const char* data, size_t length, FrameHeader& header) {
  if (data == nullptr || length < commons::kFrameHeaderLength) return false;
  const uint16_t declared = getU16le(data);
  // Of 20 received bytes, a declared 5 or 21 fails; 12 passes.
  if (declared < commons::kFrameHeaderLength || declared > length) return false;
  header.length = declared;
  header.serviceType = getU16le(data + 2);
  header.uri = getU16le(data + 4);
  return true;
}

std::string packFrame(const commons::packet& message) {
  commons::packer p;
  const int length = message.pack(p);
  if (length <= 0) return std::string();
  return std::string(p.data(), static_cast<size_t>(length));
}

}  // namespace loopback
}  // namespace kovra
