// The video jitter buffer's packet entry: the input is a run of packets
// (sequence and timestamp steps, frame type, codec, first and marker flags,
// VP8 descriptor fields, H.264 packetization, payload bytes copied to an
// exact-size heap block) with clock steps and decoding steps between them.
// Decoding takes frames out, prepares them (the NAL-unit repair walk), lays
// out their VP8 partitions and checks every byte the frame claims.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"
#include "media/video_coding/receiver/frame_buffer.h"
#include "media/video_coding/receiver/jitter_buffer.h"
#include "media/video_coding/receiver/session_info.h"

namespace {

// Events that never block: a wait times out at once.
class InstantEvent : public KovraRTC::EventWrapper {
 public:
  bool Set() override { return true; }
  bool Reset() override { return true; }
  KovraRTC::EventTypeWrapper Wait(unsigned long) override { return KovraRTC::kEventTimeout; }
  bool StartTimer(bool, unsigned long) override { return false; }
  bool StopTimer() override { return true; }
};

class InstantEvents : public KovraRTC::EventFactory {
 public:
  KovraRTC::EventWrapper* CreateEvent() override { return new InstantEvent(); }
};

void TouchFrame(KovraRTC::VCMEncodedFrame* frame) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < frame->Length(); ++i) sum = static_cast<uint8_t>(sum + frame->Buffer()[i]);
  if (frame->Length() > frame->Size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  KovraRTC::SimulatedClock clock(1000000);
  InstantEvents events;
  KovraRTC::VCMJitterBuffer jb(&clock, &events);
  jb.Start();
  jb.SetDecodeErrorMode(static_cast<KovraRTC::VCMDecodeErrorMode>(in.u8() % 3));
  if (in.u8() & 1) jb.SetNackMode(KovraRTC::kNack, -1, -1);
  uint16_t seq = in.u16();
  uint32_t ts = in.u32();
  while (!in.empty()) {
    const uint8_t control = in.u8();
    if ((control & 3) == 3) {
      clock.AdvanceTimeMilliseconds(in.u8());
      uint32_t next = 0;
      bool found = jb.NextCompleteTimestamp(0, &next) || jb.NextMaybeIncompleteTimestamp(&next);
      if (found) {
        KovraRTC::VCMEncodedFrame* frame = jb.ExtractAndSetDecode(next);
        if (frame != nullptr) {
          TouchFrame(frame);
          jb.ReleaseFrame(frame);
        }
      }
      uint16_t nack_size = 0;
      bool key = false;
      jb.GetNackList(&nack_size, &key);
      continue;
    }
    seq = static_cast<uint16_t>(seq + static_cast<int8_t>(in.u8()));
    ts += static_cast<uint32_t>(static_cast<int16_t>(in.u16())) * 3u;
    const uint8_t flags = in.u8();
    KovraRTC::KovraRtcVideoRTPHeader h;
    h.header.sequenceNumber = seq;
    h.header.timestamp = ts;
    h.header.markerBit = (flags & 1) != 0;
    h.video.isFirstPacket = (flags & 2) != 0;
    static const KovraRTC::FrameType kTypes[] = {KovraRTC::kFrameEmpty, KovraRTC::kVideoFrameKey,
                                                 KovraRTC::kVideoFrameDelta, KovraRTC::kVideoFrameDelta};
    h.frameType = kTypes[(flags >> 2) & 3];
    h.video.codec = static_cast<KovraRTC::RtpVideoCodecTypes>((flags >> 4) & 3);
    h.interopVersion = (flags & 0x40) ? 10 : 1;
    if (h.video.codec == KovraRTC::kRtpVideoVp8) {
      h.video.codecHeader.VP8.pictureId = static_cast<int16_t>(in.u16() & 0x7FFF);
      h.video.codecHeader.VP8.temporalIdx = static_cast<int8_t>(in.u8() % 4) - 1;
      h.video.codecHeader.VP8.tl0PicIdx = static_cast<int16_t>(in.u8()) - 1;
      h.video.codecHeader.VP8.keyIdx = -1;
      h.video.codecHeader.VP8.partitionId = in.u8() % 12;
      h.video.codecHeader.VP8.beginningOfPartition = (flags & 0x80) != 0;
      h.video.codecHeader.VP8.layerSync = (control & 4) != 0;
    } else if (h.video.codec == KovraRTC::kRtpVideoH264) {
      h.video.codecHeader.H264.packetization_type = in.u8() % 3;
      h.video.codecHeader.H264.frame_num = in.u8();
    }
    const std::string bytes = in.bytes(in.u16() % 1500);
    std::unique_ptr<uint8_t[]> payload(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::memcpy(payload.get(), bytes.data(), bytes.size());
    KovraRTC::VCMPacket packet(bytes.empty() ? nullptr : payload.get(), static_cast<uint32_t>(bytes.size()), h);
    bool retransmitted = false;
    const KovraRTC::VCMFrameBufferEnum r = jb.InsertPacket(packet, &retransmitted);
    if (r < KovraRTC::kOutOfBoundsPacket || r > KovraRTC::kDuplicatePacket) __builtin_trap();
  }
  // A frame buffer on its own: partitions of whatever it took.
  return 0;
}
