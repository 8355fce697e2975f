// The per-frame record the VP8 wrapper and its encoder library exchange, one
// behind each encoder context. The wrapper writes the control values before
// a frame and reads what the library reports after it.
#pragma once

#include <cstdint>

namespace KovraRTC {

// Init flags beyond libvpx's own partition-output flag (0x20000). The
// library bridge keeps them to itself: libvpx never sees them.
enum : long {
  kVp8InitRtpMode = 0x80000,         // the private-mode behaviour is off
  kVp8InitPrivateMode = 0x100000,    // the private-mode behaviour is on
  kVp8InitStreamType1 = 0x200000,    // the video engine's stream type 1
};

enum { kVp8MaxAckedFrames = 16, kVp8FrameTimeHistory = 72, kVp8RefKindRefresh = 4 };

struct CodecContextExtension {
  int32_t rateHint;
  int32_t ackedCount;
  uint32_t ackedFrames[kVp8MaxAckedFrames];
  int32_t targetKbps;
  int32_t modeValue;
  int32_t width;
  int32_t height;
  double frameRate;
  int32_t lastPassTimeMs;
  int32_t goodCount;
  int32_t reportCount;
  int32_t goodPercent;
  int32_t windowStartMs;
  int32_t reserved;
  int32_t rttMs;
  uint32_t frameNumber;
  uint32_t refNumberA;
  uint32_t refNumberB;
  int32_t streamIndex;
  int32_t nonReference;
  uint32_t lastKeyFrameNumber;
  uint32_t lastKeyTimeMs;
  int32_t dropped;
  int32_t encodedSize;
  int32_t frameQp;
  int32_t frameKind;
  int32_t refKind;
  int32_t savedFrameKind;
  int32_t fecLevel;
  int32_t savedFecLevel;
  int32_t lossValue;
  int32_t connected;
  int32_t resizeRequest;
  int32_t evalCount;
  int32_t qpRing[4];
  int32_t dropRing[4];
  int32_t prevBufferLevel;
  uint32_t frameTimes[kVp8FrameTimeHistory][2];
  int32_t ladderOn;
  uint32_t ladderWidths[4];
  uint32_t ladderHeights[4];
};

}  // namespace KovraRTC
