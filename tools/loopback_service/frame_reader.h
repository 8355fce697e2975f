// Checks of a frame received from outside before any field is read, and the
// packing of an answer, shared by the control and the media edge server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovra {
namespace commons {
class packet;
}  // namespace commons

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

// The packet's complete frame; empty when it cannot be packed.
std::string packFrame(const commons::packet& message);

}  // namespace loopback
}  // namespace kovra
