// The fields of a received RTP header that the receive side reads: the
// jitter buffer, the video receive path and the bandwidth estimators share
// this one record, and the RTP header parser fills it.
#pragma once

#include <cstdint>

namespace KovraRTC {

enum { kRtpCsrcSize = 15 };

// Header extension kinds the one-byte extension map knows.
enum RTPExtensionType {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionVideoRotation = 4
};

struct RTPHeaderExtension {
  // The sender stamped the absolute-send-time extension on this packet.
  bool hasAbsoluteSendTime = false;
  // 24-bit fixed point seconds (6.18), valid when hasAbsoluteSendTime.
  uint32_t absoluteSendTime = 0;
};

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  uint32_t arrOfCSRCs[kRtpCsrcSize] = {};
  // Last byte of the packet when the P bit is set, else 0.
  uint8_t paddingLength = 0;
  // Fixed header, CSRCs and extension block: where the payload starts.
  uint16_t headerLength = 0;
  // Clock rate, filled by the receiver from its payload registry.
  int payload_type_frequency = 0;
  // Sign-extended 24-bit transmission time offset; 0 when absent.
  int transmissionTimeOffset = 0;
  // 24-bit absolute send time; 0 when absent (see extension for presence).
  uint32_t absoluteSendTime = 0;
  // Capture rotation in quarter turns (0..3).
  uint8_t cvo = 0;
  RTPHeaderExtension extension;
};

}  // namespace KovraRTC
