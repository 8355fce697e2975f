/*
 * Gathers the packets of one timestamp into a single growing bitstream buffer and turns the
 * session's results into jitter buffer codes. InsertPacket checks the packet, claims an empty
 * frame for its timestamp, grows the buffer and lets session_ place the payload. The packets kept
 * in session_ point into that buffer, so a step that moves the buffer must also rebase them.
 * PrepareForDecode settles length and flags before decoding, and Reset makes the frame reusable.
 */
#include "media/video_coding/receiver/frame_buffer.h"

#include <cstring>

namespace KovraRTC {

VCMFrameBuffer::VCMFrameBuffer() = default;

VCMFrameBuffer::VCMFrameBuffer(const VCMFrameBuffer& rhs)
    : VCMEncodedFrame(rhs),
      state_(rhs.state_),
      counted_(rhs.counted_),
      session_(rhs.session_),
      nack_count_(rhs.nack_count_),
      latest_packet_time_ms_(rhs.latest_packet_time_ms_) {
  // The copied packets still point into rhs's buffer; move them to ours.
  session_.UpdateDataPointers(rhs.buffer, buffer);
}

VCMFrameBuffer::~VCMFrameBuffer() = default;

void VCMFrameBuffer::Reset() {
  length = 0;
  timeStamp = 0;
  session_.Reset();
  counted_ = false;
  _payloadType = 0;
  nack_count_ = 0;
  latest_packet_time_ms_ = -1;
  state_ = kStateEmpty;
  VCMEncodedFrame::Reset();
}

// Rounds length plus the new bytes up to whole steps; InsertPacket adds the result to the present
// size instead of taking it as the new size. With a step of 1000 for illustration, size 1000,
// length 900 and 200 bytes needed give 1100, so the growth is 2000 and the buffer becomes 3000. A
// requirement equal to size grows too.
int64_t VCMFrameBuffer::GrowthFor(const VCMPacket& packet) const {
  int64_t needed = VCMSessionInfo::BytesNeeded(packet);
  if (needed < 0) return -1;
  int64_t required = static_cast<int64_t>(length) + needed;
  if (required < static_cast<int64_t>(size)) return 0;
  int64_t steps = (required + kBufferIncStepSizeBytes - 1) / kBufferIncStepSizeBytes;
  return steps * kBufferIncStepSizeBytes;
}

VCMFrameBufferEnum VCMFrameBuffer::InsertPacket(const VCMPacket& packet, int64_t time_in_ms,
                                                VCMDecodeErrorMode decode_error_mode, const FrameData& frame_data) {
  // Zero stands for a timestamp not set yet, so the first packet passes whatever its own timestamp
  // is.
  if (timeStamp != 0 && timeStamp != packet.timestamp) return kTimeStampError;
  // A payload whose own fields do not fit is refused before anything
  // changes; the frame keeps what it had.
  const int64_t needed = VCMSessionInfo::BytesNeeded(packet);
  if (needed < 0) return kOutOfBoundsPacket;
  if (static_cast<int64_t>(size) + needed > kMaxJBFrameSizeBytes) return kSizeError;
  if (packet.sizeBytes > 0 && packet.dataPtr == nullptr) return kSizeError;
  if (packet.dataPtr != nullptr) _payloadType = packet.payloadType;

  if (state_ == kStateEmpty) {
    timeStamp = packet.timestamp;
    opaque64 = static_cast<uint64_t>(packet.timeValue);
    _codec = packet.codec;
    rotation = packet.rotationIndex * 90;
    // Padding leaves the state empty, so the next packet sets the fields above again and can still
    // start the frame.
    if (packet.frameType != kFrameEmpty) SetState(kStateIncomplete);
  }

  const int64_t growth = GrowthFor(packet);
  if (growth > 0) {
    const int64_t new_size = static_cast<int64_t>(size) + growth;
    if (new_size > kMaxJBFrameSizeBytes) return kSizeError;
    const uint8_t* old_buffer = buffer;
    VerifyAndAllocate(static_cast<uint32_t>(new_size));
    // Growing can move the buffer; without this, packets stored earlier would keep pointing at the
    // old block.
    session_.UpdateDataPointers(old_buffer, buffer);
  }

  if (packet.width > 0 && packet.height > 0) {
    encodedWidth = static_cast<uint32_t>(packet.width);
    encodedHeight = static_cast<uint32_t>(packet.height);
  }

  CopyCodecSpecific(&packet.codecSpecificHeader);

  // Negative results are refusals and leave length and the latest packet time as they were;
  // otherwise the result is the number of bytes added.
  int ret = session_.InsertPacket(packet, buffer, decode_error_mode, frame_data);
  if (ret == -1) return kSizeError;
  if (ret == -2) return kDuplicatePacket;
  if (ret == -3) return kOutOfBoundsPacket;
  length += static_cast<uint32_t>(ret);
  latest_packet_time_ms_ = time_in_ms;

  if (session_.complete()) {
    SetState(kStateComplete);
    return kCompleteSession;
  }
  if (session_.decodable()) {
    SetState(kStateDecodable);
    return kDecodableSession;
  }
  return kIncomplete;
}

void VCMFrameBuffer::PrepareForDecode(bool continuous) {
  // Bytes the session drops must also leave length, or the decoder would be told of more data than
  // the frame holds.
  int bytes_removed = session_.MakeDecodable();
  length -= static_cast<uint32_t>(bytes_removed);
  frameType = ConvertFrameType(session_.frame_type());
  completeFrame = session_.complete();
  _missingFrame = !continuous;
}

}  // namespace KovraRTC
