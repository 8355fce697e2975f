// Result codes, states and small helpers shared by the receive side's packet,
// frame buffer, decoding state and jitter buffer.
#pragma once

#include <cstdint>

namespace KovraRTC {

enum { kMaxPacketsInSession = 800 };
enum { kMaxJBFrameSizeBytes = 4000000 };
enum { kBufferIncStepSizeBytes = 30000 };
enum { kH264StartCodeLengthBytes = 4 };
enum { kMaxVP8Partitions = 9 };
enum { kStartNumberOfFrames = 6 };
enum { kMaxNumberOfFrames = 300 };
enum { kMaxConsecutiveOldPackets = 300 };
// Bytes one jitter buffer may hold across all its frames. Without it the
// frame-count and per-frame limits together would let a remote sender pin
// 1.2 GB per stream.
enum { kMaxJitterBufferBytes = 32 * 1024 * 1024 };

enum VCMFrameBufferEnum {
  kOutOfBoundsPacket = -7,
  kOldPacket = -5,
  kGeneralError = -4,
  kFlushIndicator = -3,
  kTimeStampError = -2,
  kSizeError = -1,
  kNoError = 0,
  kIncomplete = 1,
  kCompleteSession = 3,
  kDecodableSession = 4,
  kDuplicatePacket = 5
};

enum VCMFrameBufferStateEnum { kStateEmpty = 0, kStateIncomplete = 1, kStateComplete = 2, kStateDecodable = 3 };

enum VCMNaluCompleteness { kNaluUnset = 0, kNaluComplete = 1, kNaluStart = 2, kNaluIncomplete = 3, kNaluEnd = 4 };

enum VCMDecodeErrorMode { kNoErrors = 0, kSelectiveErrors = 1, kWithErrors = 2 };

struct FrameData {
  int rtt_ms = 0;
  float rolling_average_packets_per_frame = -1.0f;
};

// The trace id of a receive-side object: module id in the upper 16 bits,
// the object's own id below (unsigned, so -1 ids stay defined).
inline int32_t VCMId(int32_t vcm_id, int32_t receiver_id) {
  return static_cast<int32_t>((static_cast<uint32_t>(vcm_id) << 16) + static_cast<uint32_t>(receiver_id));
}

// Wrap-aware 16-bit sequence number order: a is newer than b.
inline bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  return a != b && static_cast<int16_t>(static_cast<uint16_t>(a - b)) >= 0;
}
inline uint16_t LatestSequenceNumber(uint16_t a, uint16_t b) { return IsNewerSequenceNumber(a, b) ? a : b; }
inline uint16_t OldestSequenceNumber(uint16_t a, uint16_t b) { return IsNewerSequenceNumber(a, b) ? b : a; }

// Wrap-aware 32-bit RTP timestamp order: a is newer than b.
inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  return a != b && static_cast<int32_t>(a - b) >= 0;
}
inline uint32_t LatestTimestamp(uint32_t a, uint32_t b) { return IsNewerTimestamp(a, b) ? a : b; }

}  // namespace KovraRTC
