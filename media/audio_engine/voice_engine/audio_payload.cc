/*
 * Lays out the body of a coded audio frame, with or without a redundant copy of another block.
 * WriteRedundantBody validates the buffers and the fragmentation header, then either writes a
 * two-block body or falls back to WriteOneFragment for a lone primary. Nothing is written to the
 * output until the sizes have been checked, so a result of -1 leaves it untouched.
 */
#include "media/audio_engine/voice_engine/audio_payload.h"

#include <cstring>

#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace audio_payload {

namespace {

// Subtracts instead of adding offset and length, so that large values cannot wrap around. With a
// 100-byte payload, offset 90 and length 20, the test is 20 <= 10 and the fragment is refused.
bool FragmentInside(const acm::RTPFragmentationHeader& fragmentation, int index, size_t payload_length) {
  const size_t offset = fragmentation.fragmentation_offset[index];
  const size_t length = fragmentation.fragmentation_length[index];
  return offset <= payload_length && length <= payload_length - offset;
}

// Needs one byte more than the block: 160 bytes of audio return 161 and do not fit a capacity of
// 160.
int WriteOneFragment(const uint8_t* block, size_t length, uint8_t type, uint8_t* out,
                     size_t capacity) {
  if (length + 1 > capacity) {
    Trace::Add(kTraceError, kTraceVoice, -1,
               "WriteRedundantBody() primary block of %d bytes does not fit %d bytes",
               static_cast<int>(length), static_cast<int>(capacity));
    return -1;
  }
  // The cleared top bit tells the reader that this is the last block header and that audio
  // follows.
  out[0] = type & 0x7F;
  if (length > 0) std::memcpy(out + 1, block, length);
  return static_cast<int>(length + 1);
}

}  // namespace

int WriteRedundantBody(const uint8_t* payload, size_t payload_length,
                       const acm::RTPFragmentationHeader* fragmentation, uint8_t payload_type,
                       uint8_t* out, size_t capacity) {
  if (out == nullptr || (payload == nullptr && payload_length > 0)) {
    Trace::Add(kTraceError, kTraceVoice, -1, "WriteRedundantBody() null buffer");
    return -1;
  }
  if (fragmentation == nullptr || fragmentation->fragmentation_vector_size == 0) {
    // Nothing says which codec the bytes belong to except the payload type
    // itself, and the redundancy type cannot name its own primary.
    if ((payload_type & 0x7F) == kRedundantPayloadType) {
      Trace::Add(kTraceError, kTraceVoice, -1,
                 "WriteRedundantBody() redundant payload without fragmentation");
      return -1;
    }
    return WriteOneFragment(payload, payload_length, payload_type, out, capacity);
  }
  const int count = fragmentation->fragmentation_vector_size;
  // Only the first two fragments are checked because only those are copied; further ones, up to
  // kMaxFragments, are ignored.
  if (count > acm::RTPFragmentationHeader::kMaxFragments ||
      !FragmentInside(*fragmentation, 0, payload_length) ||
      (count >= 2 && !FragmentInside(*fragmentation, 1, payload_length))) {
    Trace::Add(kTraceError, kTraceVoice, -1,
               "WriteRedundantBody() fragmentation of %d blocks outside the %d-byte payload", count,
               static_cast<int>(payload_length));
    return -1;
  }

  const uint8_t* primary = payload + fragmentation->fragmentation_offset[0];
  const size_t primary_length = fragmentation->fragmentation_length[0];
  const uint8_t primary_type = fragmentation->fragmentation_pl_type[0] & 0x7F;
  if (count == 1) return WriteOneFragment(primary, primary_length, primary_type, out, capacity);

  const size_t redundant_length = fragmentation->fragmentation_length[1];
  const uint32_t time_diff = fragmentation->fragmentation_time_diff[1];
  if (redundant_length > kMaxRedundantLength || time_diff > kMaxRedundantTimeDiff) {
    // The block header has 10 bits for the length and 14 for the offset;
    // larger values would spill into the neighbouring field. The primary
    // alone still plays.
    Trace::Add(kTraceWarning, kTraceVoice, -1,
               "WriteRedundantBody() redundant block of %d bytes at offset %d does not fit its "
               "header, sending the primary alone",
               static_cast<int>(redundant_length), static_cast<int>(time_diff));
    return WriteOneFragment(primary, primary_length, primary_type, out, capacity);
  }

  // Four bytes of redundant block header plus the one-byte primary header come before the audio.
  const size_t total = 5 + redundant_length + primary_length;
  if (total > capacity) {
    Trace::Add(kTraceError, kTraceVoice, -1,
               "WriteRedundantBody() body of %d bytes does not fit %d bytes",
               static_cast<int>(total), static_cast<int>(capacity));
    return -1;
  }
  const uint8_t redundant_type = fragmentation->fragmentation_pl_type[1] & 0x7F;
  // A time difference of 960 and a length of 50 give 960 * 1024 + 50 = 983090, or 0x0F0032,
  // written as the bytes 0F 00 32. The limits checked above keep the value within 24 bits.
  const uint32_t block_header = (time_diff << 10) | static_cast<uint32_t>(redundant_length);
  // The set top bit announces that another block header follows this one.
  out[0] = static_cast<uint8_t>(0x80 | redundant_type);
  out[1] = static_cast<uint8_t>(block_header >> 16);
  out[2] = static_cast<uint8_t>(block_header >> 8);
  out[3] = static_cast<uint8_t>(block_header);
  out[4] = primary_type;
  size_t written = 5;
  if (redundant_length > 0) {
    // Audio follows in header order, redundant block first. The primary carries no length field,
    // so it has to come last and take whatever remains of the body.
    std::memcpy(out + written, payload + fragmentation->fragmentation_offset[1], redundant_length);
    written += redundant_length;
  }
  if (primary_length > 0) {
    std::memcpy(out + written, primary, primary_length);
    written += primary_length;
  }
  return static_cast<int>(written);
}

}  // namespace audio_payload
}  // namespace KovraRTC
