// Records of the signalling layer that travel on the call's signals: the
// media edge link event, the link quality figures of a pong, and the video
// statistics message (the local record and one record per remote user) that
// the media adapter fills and the link controller and the event notification
// read. Plain values; the control-server event lives with its client
// (zelk_client.h).
#pragma once

#include <cstdint>
#include <vector>

namespace kovra {
namespace rtc {

class ZelClient;

namespace signal {

// A media edge link's event, as the link emits it on the call's link-event
// signal: 0 logged in, 106 link lost (nothing received for more than 4 s),
// 107 login refused (detail: the refusal code), 109 connection aborted
// (refusal code 2), 119 login refused with code 3 or 4.
struct ZelEventData {
  ZelClient* link = nullptr;  // the emitting link
  int32_t loginCount = 0;     // successful logins since the link last left
  uint32_t elapsed = 0;       // ms since the link's join was issued
  uint32_t event = 0;
  uint32_t detail = 0;
};

// The link quality figures that follow one keep-alive answer: the round-trip
// sample of that answer (ms, may be 0 or negative) and the losses (percent)
// of both directions for audio and video together, audio, and video.
struct ZelQosData {
  int32_t rtt = 0;
  int32_t allTxLoss = 0;
  int32_t allRxLoss = 0;
  int32_t audioTxLoss = 0;
  int32_t audioRxLoss = 0;
  int32_t videoTxLoss = 0;
  int32_t videoRxLoss = 0;
};

}  // namespace signal

namespace protocol {

// The local part of a video statistics message. Fields named by what the
// engine core reads; the rest keep the order in which the media adapter fills
// them.
struct PLocalVideoStat {
  uint16_t f1 = 0;
  uint16_t f2 = 0;
  uint32_t f3 = 0;
  int32_t sentBitrate = 0;    // kbit/s
  int32_t sentFrameRate = 0;  // frames per second
  uint32_t f6 = 0;
  int32_t f7 = 0;
  uint16_t f8 = 0;
  uint16_t f9 = 0;
  uint32_t f10 = 0;
  int32_t f11 = 0;
  int32_t f12 = 0;
  uint32_t f13 = 0;
  int32_t f14 = 0;
  uint32_t f15 = 0;
  uint32_t f16 = 0;
  uint32_t f17 = 0;
  uint32_t f18 = 0;
  uint32_t f19 = 0;
  uint32_t f20 = 0;
  uint16_t interval = 0;  // ms the figures were measured over
  uint16_t f22to28[7] = {};
  uint16_t f29 = 0;
  uint16_t f30 = 0;
  uint16_t f31 = 0;
};

// One remote user's part of a video statistics message.
struct PRemoteVideoStat {
  uint32_t uid = 0;
  uint32_t delay = 0;             // ms
  int32_t receivedBitrate = 0;    // kbit/s
  int32_t receivedFrameRate = 0;  // frames per second
  int32_t f5 = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t f8 = 0;
  uint32_t receivedBytes = 0;
  uint32_t flags = 0;
  uint32_t f11 = 0;
  uint32_t f12 = 0;
  uint32_t f13 = 0;
  int32_t rxStreamType = -1;  // the peer's actual video stream type; -1 unknown
  uint32_t interval = 0;      // ms
  uint16_t f16to26[11] = {};
};

// A video statistics message: the local part, then the remote users in the
// video engine's order.
struct PVideoStats {
  PLocalVideoStat local;
  std::vector<PRemoteVideoStat> remotes;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
