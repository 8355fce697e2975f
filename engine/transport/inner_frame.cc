#include "engine/transport/inner_frame.h"

#include "engine/transport/broadcast_packets.h"

namespace kovra {
namespace rtc {
namespace protocol {

int peekInnerFrame(const std::string& frame, uint16_t& service_type, uint16_t& uri) {
  if (frame.size() < commons::kFrameHeaderLength) return -1;
  commons::unpacker u(frame.data(), commons::kFrameHeaderLength);
  const uint16_t length = u.pop_uint16();
  const uint16_t st = u.pop_uint16();
  const uint16_t id = u.pop_uint16();
  if (u.failed() || length < commons::kFrameHeaderLength || length > frame.size()) return -1;
  service_type = st;
  uri = id;
  return 0;
}

int packInnerFrame(const commons::packet& message, std::string& out) {
  commons::packer p;
  const int length = message.pack(p);
  if (length < 0) {
    out.clear();
    return -1;
  }
  out.assign(p.data(), static_cast<size_t>(length));
  return 0;
}

namespace broadcast {

int readPayloadKey(const std::string& frame, uint32_t& key) {
  uint16_t service_type = 0;
  uint16_t uri = 0;
  if (peekInnerFrame(frame, service_type, uri) != 0) return -1;
  key = payloadKey(service_type, uri);
  return 0;
}

}  // namespace broadcast
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
