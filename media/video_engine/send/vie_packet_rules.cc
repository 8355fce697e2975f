#include "media/video_engine/send/vie_packet_rules.h"

#include <cstring>

#include "media/base/system/trace/trace.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;

uint8_t* VideoPacketScratch::Copy(const void* data, size_t length) {
  if (length > bytes_.size()) bytes_.resize(length);
  if (length > 0) std::memcpy(bytes_.data(), data, length);
  return bytes_.data();
}

int SniffVideoCodec(uint8_t byte1, bool privateMode) {
  const uint8_t pt = byte1 & 0x7F;
  if (pt == kVp8PayloadType || (byte1 & 0x7C) == 0x24) return kReceivedCodecVp8;
  if ((byte1 & 0x7C) == 0x28 || pt == kRedPayloadType || (pt == kH264PayloadType && !privateMode))
    return kReceivedCodecH264;
  return kReceivedCodecUnknown;
}

bool PacketModeWarnings::ShouldLog(uint32_t uid) {
  auto it = runs_.find(uid);
  if (it == runs_.end()) {
    if (runs_.size() >= kMaxUids) runs_.clear();
    runs_.emplace(uid, 1);
    return true;
  }
  return it->second++ % kRepeatEvery == 0;
}

int ClassifyReceivedVideoPacket(const char* caller, uint32_t uid,
                                const IVideoListener::PacketInfo& info, bool privateMode,
                                VideoPacketScratch* scratch, ReceivedPacketView* out,
                                PacketModeWarnings* warnings) {
  const bool standard = IsStandardRtpCodec(info.codec);
  if (standard == privateMode) {
    if (warnings == nullptr || warnings->ShouldLog(uid)) {
      if (standard)
        Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceVideo, -1,
                   "%s: recv standard codec pkgs from %u but engine configured for evp codec",
                   caller, uid);
      else
        Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceVideo, -1,
                   "%s: recv evp pkgs from %u but engine configured for standard codec", caller,
                   uid);
    }
    return -1;
  }
  if (warnings != nullptr) warnings->Clear(uid);
  // Byte 1 carries the payload type; a shorter packet is malformed.
  if (info.buffer == nullptr || info.length < 2) {
    Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceVideo, -1,
               "%s: video packet of %u bytes from %u dropped", caller,
               static_cast<unsigned>(info.length), uid);
    return -1;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(info.buffer);
  const uint8_t b1 = bytes[1];
  out->data = bytes;
  out->length = info.length;
  out->rewritten = false;
  out->codec = SniffVideoCodec(b1, privateMode);
  if ((b1 & 0x7F) == kRedPayloadType && info.interopMode <= kRedRewriteMaxInteropMode) {
    uint8_t* copy = scratch->Copy(bytes, info.length);
    copy[1] = static_cast<uint8_t>((b1 & 0x80) | kH264PayloadType);
    out->data = copy;
    out->rewritten = true;
  }
  return 0;
}

const uint8_t* StampRotationBits(const void* data, size_t length, int quarterTurns,
                                 VideoPacketScratch* scratch) {
  if (data == nullptr || length < 2) return nullptr;
  uint8_t* copy = scratch->Copy(data, length);
  copy[1] = static_cast<uint8_t>((copy[1] & ~0x03) | (quarterTurns & 0x03));
  return copy;
}

SharingSize ComputeSharingSize(int width, int height) {
  SharingSize s;
  s.width = width;
  s.height = height;
  if (width < height) {
    if (height > kSharingMaxSide) {
      s.width = static_cast<int>(static_cast<float>(width) / static_cast<float>(height) *
                                 static_cast<float>(kSharingMaxSide));
      s.height = kSharingMaxSide;
    }
  } else if (width > kSharingMaxSide) {
    s.height = static_cast<int>(static_cast<float>(height) / static_cast<float>(width) *
                                static_cast<float>(kSharingMaxSide));
    s.width = kSharingMaxSide;
  }
  s.width &= ~3;
  s.height &= ~3;
  if (s.width < 0) s.width = 0;
  if (s.height < 0) s.height = 0;
  const int64_t steps = static_cast<int64_t>(s.width) * s.height / kSharingPixelsPerStep;
  // A small window would otherwise be sent at 0 bps.
  s.bitrate = static_cast<int>((steps < 1 ? 1 : steps) * kSharingBitrateStep);
  return s;
}

void DefaultCaptureSize(int codecWidth, int codecHeight, int* width, int* height) {
  const int64_t pixels = static_cast<int64_t>(codecWidth) * codecHeight;
  if (pixels > 921600) {
    *width = 1920;
    *height = 1080;
  } else if (pixels < 307201) {
    *width = 640;
    *height = 480;
  } else {
    *width = 1280;
    *height = 720;
  }
}

int RotationFromBarOrientation(int barOrientation, int cameraOrientation, int cameraIndex) {
  int angle = 0;
  switch (barOrientation) {
    case 2: angle = 180; break;
    case 3: angle = 270; break;
    case 4: angle = 90; break;
    default: angle = 0; break;
  }
  const int degrees = (cameraOrientation + (cameraIndex == 1 ? 360 - angle : angle)) % 360;
  return (degrees / 90) & 3;
}

}  // namespace media
}  // namespace kovra
