#include "media/audio_engine/voice_engine/packet_assembler.h"

#include <algorithm>
#include <cstring>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Frame kinds as handed to the transport beside the payload.
const int16_t kKindSilence = 0;
const int16_t kKindSpeech = 1;
const int16_t kKindComfortNoise = 2;

// The coding module's silence-packet frame types.
const int kFrameTypeSilentFrame = 8;
const int kFrameTypeNoiseUpdate = 9;

// Comfort-noise payload types of the codec table (8, 16 and 32 kHz); they may
// sit between the frames of any codec without meaning a codec change.
bool IsComfortNoiseType(uint8_t payload_type) {
  return payload_type == 13 || payload_type == 98 || payload_type == 99;
}

}  // namespace

PacketAssembler::PacketAssembler()
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      frames_per_packet_(1),
      removed_(1),
      stride_(1),
      previous_kind_(kKindSpeech) {}

PacketAssembler::~PacketAssembler() = default;

int PacketAssembler::InsertFrame(int frame_type, uint8_t payload_type, uint32_t timestamp,
                                 const uint8_t* data, uint32_t length) {
  if (data == nullptr && length > 0) {
    Trace::Add(kTraceError, kTraceVoice, -1,
               "PacketAssembler::InsertFrame() null frame of %u bytes", length);
    return -1;
  }
  CriticalSectionScoped cs(lock_.get());
  Frame frame;
  if (length > 0) frame.data.assign(data, data + length);
  frame.timestamp = timestamp;
  frame.payload_type = payload_type;
  if (frame_type == kFrameTypeNoiseUpdate) {
    frame.kind = kKindComfortNoise;
  } else if (frame_type == kFrameTypeSilentFrame) {
    frame.kind = kKindSilence;
  } else {
    frame.kind = kKindSpeech;
  }
  frames_.push_back(std::move(frame));
  if (frames_.size() > kMaxQueuedFrames) {
    frames_.clear();
    Trace::Add(kTraceWarning, kTraceVoice, -1,
               "PacketAssembler::InsertFrame() more than %d frames queued, queue emptied",
               static_cast<int>(kMaxQueuedFrames));
    return -1;
  }
  return 0;
}

int PacketAssembler::GetPacketToSend(uint8_t* buffer, uint32_t capacity, uint8_t& payload_type,
                                     int16_t& kind, uint32_t& timestamp) {
  CriticalSectionScoped cs(lock_.get());
  const size_t needed = static_cast<size_t>(stride_) * (frames_per_packet_ - 1) + 1;
  if (frames_.size() < needed) return 0;

  // Size check first, so that a refused packet leaves the queue as it was.
  // A frame longer than its length byte can say is refused the same way:
  // its length would be written modulo 256 and the receiver would split the
  // packet at the wrong places.
  size_t total = 0;
  bool block_too_long = false;
  for (int i = 0; i < frames_per_packet_; ++i) {
    const Frame& frame = frames_[static_cast<size_t>(i) * stride_];
    total += frame.data.size() + 1;
    if (frame.data.size() > kMaxBlockLength) block_too_long = true;
  }
  if (buffer == nullptr || total > capacity || block_too_long) {
    Trace::Add(kTraceError, kTraceVoice, -1, "Packing too many data (%d) in a packet (%d)!",
               static_cast<int>(total), static_cast<int>(capacity));
    return -1;
  }

  uint8_t running_type = frames_.front().payload_type;
  timestamp = frames_.front().timestamp;
  bool any_speech = false;
  bool any_noise = false;
  size_t written = 0;
  for (int i = 0; i < frames_per_packet_; ++i) {
    const Frame& frame = frames_[static_cast<size_t>(i) * stride_];
    buffer[written++] = static_cast<uint8_t>(frame.data.size());
    if (!frame.data.empty()) {
      std::memcpy(buffer + written, frame.data.data(), frame.data.size());
      written += frame.data.size();
    }
    if (frame.kind == kKindSpeech) any_speech = true;
    if (frame.kind == kKindComfortNoise) any_noise = true;
    const bool frame_is_noise = IsComfortNoiseType(frame.payload_type);
    const bool running_is_noise = IsComfortNoiseType(running_type);
    if (!frame_is_noise && !running_is_noise && frame.payload_type != running_type) {
      // The frames of one packet are decoded by one decoder: a new send
      // codec starts from an empty queue.
      frames_.clear();
      Trace::Add(kTraceInfo, kTraceVoice, -1, "Codec changed, reset packet assembler");
      return 0;
    }
    if (!frame_is_noise && running_is_noise) running_type = frame.payload_type;
  }
  payload_type = running_type;

  int16_t accumulated = any_speech ? kKindSpeech : (any_noise ? kKindComfortNoise : kKindSilence);
  // Only the first of several noise-update packets in a row is reported as
  // an update; a silent packet right after speech is reported as an update
  // so the receiver starts its comfort noise.
  if (accumulated == kKindComfortNoise && previous_kind_ == kKindComfortNoise) {
    kind = kKindSilence;
  } else {
    if (accumulated == kKindSilence && previous_kind_ == kKindSpeech)
      accumulated = kKindComfortNoise;
    kind = accumulated;
    previous_kind_ = accumulated;
  }

  const size_t remove = std::min(static_cast<size_t>(removed_), frames_.size());
  frames_.erase(frames_.begin(), frames_.begin() + remove);
  return static_cast<int>(written);
}

int PacketAssembler::SetAssemblerPara(int frames_per_packet, int removed, int stride) {
  if (frames_per_packet < 1 || removed < 1 || stride < 1) {
    Trace::Add(kTraceError, kTraceVoice, -1,
               "PacketAssembler::SetAssemblerPara() invalid (%d, %d, %d)", frames_per_packet,
               removed, stride);
    return -1;
  }
  CriticalSectionScoped cs(lock_.get());
  frames_per_packet_ = frames_per_packet;
  removed_ = removed;
  stride_ = stride;
  return 0;
}

void PacketAssembler::FlushFrameList() {
  CriticalSectionScoped cs(lock_.get());
  frames_.clear();
}

size_t PacketAssembler::QueuedFrames() const {
  CriticalSectionScoped cs(lock_.get());
  return frames_.size();
}

}  // namespace KovraRTC
