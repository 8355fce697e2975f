#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

namespace {

// The codec's container reads add to what the container holds; a decoded
// packet must hold only what the frame says.
template <class C>
unpacker& read_fresh(unpacker& u, C& c) {
  c.clear();
  u >> c;
  return u;
}

}  // namespace

// ---------------------------------------------------------------- login and keep-alive

void PLoginZel_v6::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << proto << ts << details << ticket;
}

void PLoginZel_v6::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> proto >> ts;
  read_fresh(p, details) >> ticket;
}

void PLoginZelRes_v2::marshall(packer& p) const {
  packet::marshall(p);
  p << code << cid << uid << serverTs;
}

void PLoginZelRes_v2::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> code >> cid >> uid >> serverTs;
}

void PPing1_v4::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << audioSent << videoSent << ts;
}

void PPing1_v4::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> audioSent >> videoSent >> ts;
}

void PPong1_v4::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << audio << video << ts << serverTs << peerDelays;
}

void PPong1_v4::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> audio >> video >> ts >> serverTs;
  read_fresh(p, peerDelays);
}

void PPing2_v2::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << ts;
}

void PPing2_v2::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> ts;
}

void PQuitZel::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid;
}

void PQuitZel::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid;
}

// ---------------------------------------------------------------- audio

void AudioDataPacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << sentTs;
  // A payload whose length word would not fit cannot be framed anyway.
  if (payload.size() > commons::kMaxFrameLength - kLengthOverhead) {
    p.set_failed();
    return;
  }
  p << static_cast<uint16_t>(payload.size() + kLengthOverhead) << payloadFlags << mediaTs
    << payload;
}

void AudioDataPacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> sentTs >> length >> payloadFlags >> mediaTs >> payload;
}

void PAudioRexferReq_v2::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << peerUid << seqs;
}

void PAudioRexferReq_v2::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid;
  read_fresh(p, seqs);
}

// ---------------------------------------------------------------- video

void PVideoData3::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << sentTs << header << payload;
}

void PVideoData3::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> sentTs >> header >> payload;
}

uint8_t VideoDataPacket::streamType() const {
  switch (uri) {
    case PVideoDataLow::URI:
      return 1;
    case PVideoDataMedium::URI:
      return 2;
    default:
      return 0;
  }
}

void VideoDataPacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << sentTs << payload << frameTs << flags;
}

void VideoDataPacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> sentTs >> payload >> frameTs >> flags;
}

void PVideoRexferReq4::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << peerUid << seqs << requestTag << streamType;
}

void PVideoRexferReq4::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid;
  read_fresh(p, seqs) >> requestTag >> streamType;
}

void PVideoRexferRes4::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << sentTs << requestTag << header << payload;
}

void PVideoRexferRes4::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> sentTs >> requestTag >> header >> payload;
}

// ---------------------------------------------------------------- video stream selection

void PVideoStreamSwitchReq::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << peerUid << requestId << streamType;
}

void PVideoStreamSwitchReq::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid >> requestId >> streamType;
}

void PVideoStreamSwitchRes::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << peerUid << reserved << requestId << code << streamType;
}

void PVideoStreamSwitchRes::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> peerUid >> reserved >> requestId >> code >> streamType;
}

void VideoBitratePacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << peerUid << streamType;
}

void VideoBitratePacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid >> streamType;
}

void StreamSubscriptionPacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << reserved << streamFlags;
}

void StreamSubscriptionPacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> reserved >> streamFlags;
}

void PVideoSwitchStreamReq::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << requesterUid << targetUid << streamType;
}

void PVideoSwitchStreamReq::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> requesterUid >> targetUid >> streamType;
}

// ---------------------------------------------------------------- data-stream messages

void StreamMessagePacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << streamId << seq << sentTs << payload;
}

void StreamMessagePacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> streamId >> seq >> sentTs >> payload;
}

void PStreamMessageRexferred::marshall(packer& p) const {
  StreamMessagePacket::marshall(p);
  p << nakTs;
}

void PStreamMessageRexferred::unmarshall(unpacker& p) {
  StreamMessagePacket::unmarshall(p);
  p >> nakTs;
}

void PStreamMessageNak::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << peerUid << streamId << seqs << nakTs;
}

void PStreamMessageNak::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid >> streamId;
  read_fresh(p, seqs) >> nakTs;
}

void PStreamMessageSync::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << streamId << syncSeq << sentTs << lastSeq;
}

void PStreamMessageSync::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> streamId >> syncSeq >> sentTs >> lastSeq;
}

// ---------------------------------------------------------------- broadcasts

void PBroadcastPacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << payload;
}

void PBroadcastPacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> payload;
}

void PBroadcastPacket3::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << sentTs << payload;
}

void PBroadcastPacket3::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> sentTs >> payload;
}

// ---------------------------------------------------------------- client role

void PClientRoleChangeReq::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << ts << seq << role << roleKey;
}

void PClientRoleChangeReq::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> ts >> seq >> role >> roleKey;
}

void PClientRoleChangeRes::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << seq << role << code;
}

void PClientRoleChangeRes::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> role >> code;
}

// ---------------------------------------------------------------- last-mile test

void PPing2ET::marshall(packer& p) const {
  packet::marshall(p);
  p << seq << ts << padding;
}

void PPing2ET::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> seq >> ts >> padding;
}

void PPongET::marshall(packer& p) const {
  packet::marshall(p);
  p << seq << ts;
}

void PPongET::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> seq >> ts;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
