// Field-by-field conversions between the video engine's packet description
// and the call session's video packet record, and the frame a video RTCP
// message travels in. The adapter's packet paths (media_packet_bridge.cc)
// use them in both directions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/rtc/packets/rtc_packet.h"
#include "media/video_engine/i_video_listener.h"

namespace kovra {
namespace rtc {
namespace che {

// Outgoing: copies the payload and keeps the low 24 bits of the frame
// number and the low 8 bits of every other field. Leaves uid, seq, times,
// link and the receive-only fields as they are.
void fromVideoPacketInfo(const media::IVideoListener::PacketInfo& info, video_packet_t& packet);

// Received: a description over the record's payload (valid while the record
// lives). False, with info untouched, when the payload does not fit the
// description's 16-bit length.
bool toVideoPacketInfo(const video_packet_t& packet, media::IVideoListener::PacketInfo& info);

// The peer broadcast that carries a video RTCP message: u16 total length,
// u16 service type 3, u16 uri 0, u32 target uid, u16 payload length, the
// payload (little-endian). Empty when the message cannot be framed.
std::string packVideoRtcp(uint32_t uid, const void* data, uint16_t length);

}  // namespace che
}  // namespace rtc
}  // namespace kovra
