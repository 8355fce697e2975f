#include "engine/transport/broadcast_packets.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace broadcast {

using commons::packer;
using commons::unpacker;

void PVideoRtcp::marshall(packer& p) const {
  packet::marshall(p);
  p << peerUid << rtcp;
}

void PVideoRtcp::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> peerUid >> rtcp;
}

void PNetOb::marshall(packer& p) const {
  packet::marshall(p);
  p << payload;
}

void PNetOb::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> payload;
}

void PUnsupportedAudioCodec::marshall(packer& p) const {
  packet::marshall(p);
  p << codecs;
}

void PUnsupportedAudioCodec::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  codecs.clear();
  p >> codecs;
}

void PUnsupportedVideoCodec::marshall(packer& p) const {
  packet::marshall(p);
  p << codecs;
}

void PUnsupportedVideoCodec::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  codecs.clear();
  p >> codecs;
}

void PPeerState::marshall(packer& p) const {
  packet::marshall(p);
  p << state << networkType << reserved;
}

void PPeerState::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> state >> networkType >> reserved;
}

}  // namespace broadcast
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
