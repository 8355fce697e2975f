// Drives a video engine's receive path with a script of steps, video packets
// and RTCP packets of remote users, as the video_receive fuzz harness reads
// them from its input (the regression tests replay the harness's findings
// through the same steps).
//
// Each step's first byte chooses a video packet (below 224) or an RTCP
// packet; the next byte gives the user (1 to 48). A video packet then takes
// codec, stream type, frame type, a four-byte frame number, packet count and
// index, flags, the interop mode (low bit), a two-byte length and the bytes;
// an RTCP packet a two-byte length and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "media/video_engine/video_engine.h"

namespace kovra_test {

inline void RunVideoReceiveSteps(kovra::media::VideoEngine& engine, const uint8_t* data,
                                 size_t size) {
  kovra::fuzz::Input in(data, size);
  for (int step = 0; step < 32 && !in.empty(); ++step) {
    const uint8_t op = in.u8();
    const unsigned uid = 1u + in.u8() % 48u;
    if (op < 224) {
      kovra::media::IVideoListener::PacketInfo info;
      info.codec = in.u8() % 5;
      info.streamType = in.u8() % 3;
      info.frameType = in.u8() % 3;
      info.frameNumber = in.u32();
      info.packetCount = in.u8();
      info.packetIndex = in.u8();
      info.flags = in.u8();
      info.interopMode = (in.u8() & 1) ? 10 : 1;
      const std::string bytes = in.bytes(in.u16() % 1500);
      info.buffer = bytes.empty() ? nullptr : bytes.data();
      info.length = static_cast<uint16_t>(bytes.size());
      engine.receiveNetPacket(uid, info);
    } else {
      const std::string bytes = in.bytes(in.u16() % 1500);
      engine.receiveRtcpPacket(uid, bytes.empty() ? nullptr : bytes.data(),
                               static_cast<unsigned int>(bytes.size()), false);
    }
  }
}

}  // namespace kovra_test
