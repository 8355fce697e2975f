/*
 * Copies the call's outgoing media records field by field into wire messages and leaves the
 * payload out; the sending link lends it to the message later through sendBorrowingPayload. The
 * functions keep no state, so each link passes its own cid and uid. Only videoData3Of builds on
 * another of them, taking its header from videoHeaderOf.
 */
#include "engine/transport/media_packet_records.h"

namespace kovra {
namespace rtc {

protocol::Video3Header videoHeaderOf(const video_packet_t& packet) {
  protocol::Video3Header header;
  header.frameTs = packet.frameId;
  header.tag1 = packet.frameInfo1;
  header.tag2 = packet.frameInfo2;
  header.setTypeAndStream(packet.packetKind, packet.streamType);
  header.codecKind = packet.codecMode;
  // Clears bit 1 and keeps the rest: videoFlags 0x07 goes out as 0x05.
  header.sizeFlags = static_cast<uint8_t>(packet.videoFlags & ~0x02);
  header.interop = packet.codecInfo;
  return header;
}

protocol::PVideoData3 videoData3Of(uint32_t cid, uint32_t uid, const video_packet_t& packet) {
  protocol::PVideoData3 data;
  data.cid = cid;
  data.uid = uid;
  // Keeps the low 16 bits, so seq 65537 goes out as 1.
  data.seq = static_cast<uint16_t>(packet.seq);
  data.sentTs = static_cast<uint16_t>(packet.ts);
  data.header = videoHeaderOf(packet);
  return data;
}

protocol::PBroadcastPacket3 broadcast3Of(uint32_t cid, uint32_t uid,
                                         const broadcast_packet_t& packet) {
  protocol::PBroadcastPacket3 message;
  message.cid = cid;
  message.uid = uid;
  message.seq = static_cast<uint16_t>(packet.seq);
  message.sentTs = static_cast<uint16_t>(packet.ts);
  return message;
}

protocol::PStreamMessage streamMessageOf(uint32_t cid, uint32_t uid,
                                         const data_stream_packet_t& packet) {
  protocol::PStreamMessage message;
  message.cid = cid;
  message.uid = uid;
  message.streamId = packet.streamId;
  // Unlike video and broadcast, the sequence is not cut by a cast here, and the time below keeps
  // 32 bits.
  message.seq = packet.seq;
  message.sentTs = static_cast<uint32_t>(packet.ts);
  return message;
}

protocol::PStreamMessageSync streamMessageSyncOf(uint32_t cid, uint32_t uid,
                                                 const data_stream_sync_packet_t& packet) {
  protocol::PStreamMessageSync sync;
  sync.cid = cid;
  sync.uid = uid;
  sync.streamId = packet.streamId;
  sync.syncSeq = packet.seq;
  sync.sentTs = static_cast<uint32_t>(packet.ts);
  sync.lastSeq = packet.lastSeq;
  return sync;
}

}  // namespace rtc
}  // namespace kovra
