// Small rules of the video engine's packet and capture paths that need no
// engine state: which codec a received packet carries, the rotation bits a
// private-mode packet travels with, and the size and bitrate of a shared
// screen or window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "media/video_engine/i_video_listener.h"

namespace kovra {
namespace media {

// A reused copy of one packet, so that a byte can be changed without
// writing into the caller's buffer. Grows only for a packet longer than any
// before; one per thread that uses it.
class VideoPacketScratch {
 public:
  explicit VideoPacketScratch(size_t reserve = 2048) : bytes_(reserve) {}
  // The copy; valid until the next Copy.
  uint8_t* Copy(const void* data, size_t length);
  size_t capacity() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Codec of a received video packet: 0 VP8, 1 H.264, -1 unknown.
enum ReceivedVideoCodec : int {
  kReceivedCodecUnknown = -1,
  kReceivedCodecVp8 = 0,
  kReceivedCodecH264 = 1,
};

// Payload type of RED and of H.264 after RED is taken off.
constexpr uint8_t kRedPayloadType = 127;
constexpr uint8_t kH264PayloadType = 107;
constexpr uint8_t kVp8PayloadType = 100;
// Senders up to this interop mode send RED that must be read as H.264.
constexpr int kRedRewriteMaxInteropMode = 9;

// Which packets of the other packet mode get their warning line: a peer in
// the other mode sends every packet so, and one line per packet floods the
// log. The first packet of each run of them from a uid is logged, then one
// in every kRepeatEvery, so the log still shows that the mismatch goes on.
// A packet of the right mode from the uid ends its run. Used on one thread
// (or under the caller's lock).
class PacketModeWarnings {
 public:
  static constexpr uint32_t kRepeatEvery = 1000;
  // Uids tracked at once; past that the table starts afresh.
  static constexpr size_t kMaxUids = 128;

  // Counts a packet of the other mode from uid; true when it is to be logged.
  bool ShouldLog(uint32_t uid);
  // A packet of the right mode from uid.
  void Clear(uint32_t uid) {
    if (!runs_.empty()) runs_.erase(uid);
  }

 private:
  std::unordered_map<uint32_t, uint32_t> runs_;  // uid -> packets in the run
};

struct ReceivedPacketView {
  // The bytes to pass on: the caller's buffer, or the scratch copy when
  // byte 1 had to be changed.
  const uint8_t* data = nullptr;
  size_t length = 0;
  int codec = kReceivedCodecUnknown;
  bool rewritten = false;
};

// Whether the packet's `codec` belongs to standard RTP (1, 2); anything
// else is the private packet mode.
inline bool IsStandardRtpCodec(int32_t codec) { return codec == 1 || codec == 2; }

// Mode check and codec sniffing of a received packet. 0, or -1 (with a
// warning) when the packet belongs to the other packet mode or is too short
// to carry byte 1. A RED packet from an old sender gets payload type 107 in
// the scratch copy. With `warnings`, the other mode's warning is logged as
// it decides; without, for every such packet.
int ClassifyReceivedVideoPacket(const char* caller, uint32_t uid,
                                const IVideoListener::PacketInfo& info, bool privateMode,
                                VideoPacketScratch* scratch, ReceivedPacketView* out,
                                PacketModeWarnings* warnings = nullptr);

// The codec byte 1 announces (see ReceivedVideoCodec), for a packet of the
// given mode.
int SniffVideoCodec(uint8_t byte1, bool privateMode);

// Bits 0-1 of byte 1 of a private-mode packet carry the rotation in quarter
// turns: the scratch copy with them set, or null for a packet under 2 bytes.
const uint8_t* StampRotationBits(const void* data, size_t length, int quarterTurns,
                                 VideoPacketScratch* scratch);

// Size and bitrate of a shared screen or window: the longer side is brought
// down to 1280 keeping the aspect, both sides to multiples of 4, and 300 kbps
// per 230 400 pixels. A window under 230 400 pixels still gets 300 kbps.
struct SharingSize {
  int width = 0;
  int height = 0;
  int bitrate = 0;
};
constexpr int kSharingMaxSide = 1280;
constexpr int kSharingPixelsPerStep = 230400;
constexpr int kSharingBitrateStep = 300000;
SharingSize ComputeSharingSize(int width, int height);

// Frame type of a packet record from the coding layer's frame type: 0 key
// (3), 2 other (7), 1 delta.
inline int32_t PacketFrameType(int codingFrameType) {
  return codingFrameType == 3 ? 0 : codingFrameType == 7 ? 2 : 1;
}

// The capture size to ask a camera for when the caller gives none.
void DefaultCaptureSize(int codecWidth, int codecHeight, int* width, int* height);

// Source rotation in quarter turns from the device's bar orientation (1 to
// 4), the camera's own orientation and the camera index (1 is the front
// camera, whose picture turns the other way).
int RotationFromBarOrientation(int barOrientation, int cameraOrientation, int cameraIndex);

}  // namespace media
}  // namespace kovra
