// The voice engine's audio payload: a level byte, a noise byte, a packing
// byte and the body. For payload type 127 the packing byte becomes the first
// byte of an RFC 2198 redundant-audio header, which this file writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

namespace acm {
struct RTPFragmentationHeader;
}  // namespace acm

namespace audio_payload {

constexpr size_t kSendBufferSize = 2048;
constexpr size_t kHeaderSize = 3;
constexpr size_t kMaxBody = kSendBufferSize - kHeaderSize;  // 2045
// Where the redundant body starts inside the payload: it replaces the
// packing byte.
constexpr size_t kRedundantBodyOffset = 2;
constexpr uint8_t kRedundantPayloadType = 127;
// The 24-bit block header holds a 14-bit time offset and a 10-bit length.
constexpr uint32_t kMaxRedundantLength = 1023;
constexpr uint32_t kMaxRedundantTimeDiff = 16383;

// Writes the redundant-audio body for one coded frame, to be placed at
// payload offset 2 (out points there). The first fragment is the primary
// block, the second the redundant one:
//   two fragments: [0x80 | redundant type][offset << 10 | length, 24-bit BE]
//                  [primary type][redundant bytes][primary bytes]
//   one fragment:  [primary type][primary bytes]
// The one-fragment form is used when there is a single fragment or when the
// redundant block does not fit its header fields (over 1023 bytes or a time
// difference over 16383). Without a fragmentation header the whole payload
// is the primary block of payload_type (which must not be 127 itself).
// Returns the bytes written from out on (the payload is 2 + that long), or
// -1 when it does not fit capacity or the fragments lie outside the payload.
int WriteRedundantBody(const uint8_t* payload, size_t payload_length,
                       const acm::RTPFragmentationHeader* fragmentation, uint8_t payload_type,
                       uint8_t* out, size_t capacity);

}  // namespace audio_payload
}  // namespace KovraRTC
