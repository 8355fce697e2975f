// Frames carried inside another packet's string field: the broadcast payload
// of PBroadcastPacket / PBroadcastPacket3 and the inner report of
// PUserReport. The string comes from the network like the outer packet, so
// its own length field is checked before anything in it is read, and the
// body is read only within that length.
#pragma once

#include <cstdint>
#include <string>

#include "engine/commons/packet.h"

namespace kovra {
namespace rtc {
namespace protocol {

// Reads the header of an inner frame: 0 with its service type and uri when
// the string holds a whole header and the declared length lies between 6 and
// the string's size (bytes after the declared length are ignored); -1 otherwise.
int peekInnerFrame(const std::string& frame, uint16_t& service_type, uint16_t& uri);

// Frames a packet into a string (length, service type, uri, body). 0, or -1
// when the frame would exceed 65,535 bytes (out is then emptied).
int packInnerFrame(const commons::packet& message, std::string& out);

// Decodes an inner frame as a P: 0 on success; -1 when the header is
// malformed, names another service type or uri than P's, or the body does
// not decode within the declared length. On failure out is unchanged.
template <class P>
int decodeInnerFrame(const std::string& frame, P& out) {
  uint16_t service_type = 0;
  uint16_t uri = 0;
  if (peekInnerFrame(frame, service_type, uri) != 0) return -1;
  P message;
  if (service_type != message.service_type || uri != message.uri) return -1;
  const uint16_t length = static_cast<uint16_t>(
      static_cast<uint8_t>(frame[0]) | (static_cast<uint8_t>(frame[1]) << 8));
  commons::unpacker u(frame.data(), length, 2);
  message.unmarshall(u);
  if (u.failed()) return -1;
  out = message;
  return 0;
}

namespace broadcast {

// Key of a received broadcast payload, (uri << 16) | service type: 0, or -1
// when the payload is not a whole frame.
int readPayloadKey(const std::string& frame, uint32_t& key);

}  // namespace broadcast
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
