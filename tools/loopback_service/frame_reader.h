// Checks of a frame received from outside before any field is read, and the
// packing of an answer, shared by the control and the media edge server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/commons/packet.h"

namespace kovra {
namespace loopback {

struct FrameHeader {
  uint16_t length = 0;  // the declared frame length, at least 6
  uint16_t serviceType = 0;
  uint16_t uri = 0;
};

// True when the bytes hold a whole frame: at least the 6 header bytes and a
// declared length of at least 6 that the bytes cover. Bytes beyond the
// declared length are not part of the frame.
bool readFrameHeader(const char* data, size_t length, FrameHeader& header);

// Decodes P from a whole frame that readFrameHeader accepted; false when the
// body does not fit.
template <class P>
bool decodeFrame(const char* frame, const FrameHeader& header, P& out) {
  commons::unpacker u(frame, header.length, 2);
  out.unmarshall(u);
  return !u.failed();
}

// The packet's complete frame; empty when it cannot be packed.
std::string packFrame(const commons::packet& message);

}  // namespace loopback
}  // namespace kovra
