// The call's media packet records and the wire media packets of the edge
// server and the peer-to-peer path, one into the other: the fields every
// received record shares, the video header both directions, and the
// outgoing messages that both links send.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

// Sender, sequence, send time, arrival, payload (its length first) and the
// link that delivered it. Inline: it runs for every received datagram.
inline void fillReceivedPacket(rtc_packet_t& packet, uint32_t uid, uint32_t seq, uint64_t sentTs,
                               uint64_t receiveTs, std::string&& payload, int linkId) {
  packet.uid = uid;
  packet.seq = seq;
  packet.ts = sentTs;
  packet.receiveTs = receiveTs;
  packet.payloadLength = static_cast<uint16_t>(payload.size());
  packet.payload = std::move(payload);
  packet.linkId = linkId;
}

// The received video header onto the record: frameTs -> frameId, the frame
// type nibble -> packetKind, the stream nibble -> streamType, tag1 and tag2 ->
// frameInfo1 and frameInfo2, codecKind -> codecMode, sizeFlags -> videoFlags,
// interop -> codecInfo. Inline as well: every received video datagram.
inline void fillVideoPacket(video_packet_t& packet, const protocol::Video3Header& header) {
  packet.frameId = header.frameTs;
  packet.packetKind = header.frameType();
  packet.streamType = header.streamType();
  packet.frameInfo1 = header.tag1;
  packet.frameInfo2 = header.tag2;
  packet.codecMode = header.codecKind;
  packet.videoFlags = header.sizeFlags;
  packet.codecInfo = header.interop;
}
// And back; bit 1 of the size flags is never sent.
protocol::Video3Header videoHeaderOf(const video_packet_t& packet);

// Outgoing messages from their records, without the payload (see
// sendBorrowingPayload); sequence and time stamp are cut to the wire widths.
protocol::PVideoData3 videoData3Of(uint32_t cid, uint32_t uid, const video_packet_t& packet);
protocol::PBroadcastPacket3 broadcast3Of(uint32_t cid, uint32_t uid,
                                         const broadcast_packet_t& packet);
protocol::PStreamMessage streamMessageOf(uint32_t cid, uint32_t uid,
                                         const data_stream_packet_t& packet);
protocol::PStreamMessageSync streamMessageSyncOf(uint32_t cid, uint32_t uid,
                                                 const data_stream_sync_packet_t& packet);

// Sends message with the record's payload borrowed for the send and given
// back, so that the caller's record is unchanged; send's result.
template <typename Message, typename Send>
auto sendBorrowingPayload(Message& message, std::string& payload, Send&& send) {
  message.payload.swap(payload);
  auto result = std::forward<Send>(send)(message);
  payload.swap(message.payload);
  return result;
}

}  // namespace rtc
}  // namespace kovra
