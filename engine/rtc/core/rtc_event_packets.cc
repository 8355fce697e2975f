/*
 * Converts event structs to and from the byte payloads that accompany an event id. packEvent lets
 * the packet write its fields and then seals the length in front of them; unpackEvent checks that
 * length and lets the packet read the same fields back. The bytes carry no field names or type
 * tags, so each marshall and unmarshall pair must name the same fields in the same order, and a
 * change to one needs the same change in the other.
 */
#include "engine/rtc/core/rtc_event_packets.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace evt {

using commons::packer;
using commons::unpacker;

void PError::marshall(packer& p) const { p << code << message; }
void PError::unmarshall(unpacker& p) { p >> code >> message; }

void PTransportQuality::marshall(packer& p) const {
  p << audio << uid << bitrate << delay << lost;
}
void PTransportQuality::unmarshall(unpacker& p) {
  p >> audio >> uid >> bitrate >> delay >> lost;
}

void PAudioQuality::marshall(packer& p) const { p << uid << quality << delay << lost; }
void PAudioQuality::unmarshall(unpacker& p) { p >> uid >> quality >> delay >> lost; }

void PMediaEngineEvent::marshall(packer& p) const { p << code; }
void PMediaEngineEvent::unmarshall(unpacker& p) { p >> code; }

void PMediaDeviceStateChanged::marshall(packer& p) const {
  p << deviceId << deviceType << deviceState;
}
void PMediaDeviceStateChanged::unmarshall(unpacker& p) {
  p >> deviceId >> deviceType >> deviceState;
}

void PApiCallExecuted::marshall(packer& p) const { p << api << error; }
void PApiCallExecuted::unmarshall(unpacker& p) { p >> api >> error; }

void PJoinChannel::marshall(packer& p) const { p << channel << uid << elapsed << firstJoin; }
void PJoinChannel::unmarshall(unpacker& p) { p >> channel >> uid >> elapsed >> firstJoin; }

// The three filler words take 12 bytes between the video bitrates and users. Reading must skip
// exactly as many: without the skip, users would be taken from the first filler word and come out
// as 0.
void PCallStats::marshall(packer& p) const {
  p << duration << txBytes << rxBytes << txKBitrate << rxKBitrate << txAudioKBitrate
    << rxAudioKBitrate << txVideoKBitrate << rxVideoKBitrate;
  // Three words that no reader uses; kept so the layout stays as receivers expect.
  p << uint32_t{0} << uint32_t{0} << uint32_t{0};
  p << users;
}
void PCallStats::unmarshall(unpacker& p) {
  p >> duration >> txBytes >> rxBytes >> txKBitrate >> rxKBitrate >> txAudioKBitrate >>
      rxAudioKBitrate >> txVideoKBitrate >> rxVideoKBitrate;
  p.skip(3 * sizeof(uint32_t));
  p >> users;
}

void PNetworkQuality::marshall(packer& p) const { p << uid << txQuality << rxQuality; }
void PNetworkQuality::unmarshall(unpacker& p) { p >> uid >> txQuality >> rxQuality; }

void PPeerDropped::marshall(packer& p) const { p << uid << reason; }
void PPeerDropped::unmarshall(unpacker& p) { p >> uid >> reason; }

void PPeerJoined::marshall(packer& p) const { p << uid << elapsed; }
void PPeerJoined::unmarshall(unpacker& p) { p >> uid >> elapsed; }

void PPeerState::marshall(packer& p) const { p << uid << state; }
void PPeerState::unmarshall(unpacker& p) { p >> uid >> state; }

void PLastmileQuality::marshall(packer& p) const { p << quality; }
void PLastmileQuality::unmarshall(unpacker& p) { p >> quality; }

void PRecap::marshall(packer& p) const { p << recap; }
void PRecap::unmarshall(unpacker& p) { p >> recap; }

// These two operators let a PVolumeInfo be an element of the speakers vector in PPeerVolume. The
// wire_min_size of 8 in the header is the size of these two u32 fields and has to follow any
// change to them.
packer& operator<<(packer& p, const PVolumeInfo& v) { return p << v.uid << v.volume; }
unpacker& operator>>(unpacker& p, PVolumeInfo& v) { return p >> v.uid >> v.volume; }

void PPeerVolume::marshall(packer& p) const { p << totalVolume << speakers; }
void PPeerVolume::unmarshall(unpacker& p) {
  // Emptied first so that a packet used for a second read does not keep speakers from the earlier
  // one.
  speakers.clear();
  p >> totalVolume >> speakers;
}

void PPeerFirstVideoFrame::marshall(packer& p) const { p << uid << width << height << elapsed; }
void PPeerFirstVideoFrame::unmarshall(unpacker& p) { p >> uid >> width >> height >> elapsed; }

void PLocalVideoStats::marshall(packer& p) const { p << sentBitrate << sentFrameRate; }
void PLocalVideoStats::unmarshall(unpacker& p) { p >> sentBitrate >> sentFrameRate; }

void PPeerVideoStats::marshall(packer& p) const {
  p << uid << delay << width << height << receivedBitrate << receivedFrameRate << rxStreamType;
}
void PPeerVideoStats::unmarshall(unpacker& p) {
  p >> uid >> delay >> width >> height >> receivedBitrate >> receivedFrameRate >> rxStreamType;
}

void PFirstVideoFrame::marshall(packer& p) const { p << width << height << elapsed; }
void PFirstVideoFrame::unmarshall(unpacker& p) { p >> width >> height >> elapsed; }

void PStreamMessage::marshall(packer& p) const { p << uid << streamId << data; }
void PStreamMessage::unmarshall(unpacker& p) { p >> uid >> streamId >> data; }

void PRecordingServiceStatus::marshall(packer& p) const { p << status; }
void PRecordingServiceStatus::unmarshall(unpacker& p) { p >> status; }

void PStreamMessageError::marshall(packer& p) const {
  p << uid << streamId << error << missed << cached;
}
void PStreamMessageError::unmarshall(unpacker& p) {
  p >> uid >> streamId >> error >> missed >> cached;
}

void PVideoSizeChanged::marshall(packer& p) const { p << uid << width << height << rotation; }
void PVideoSizeChanged::unmarshall(unpacker& p) { p >> uid >> width >> height >> rotation; }

bool packEvent(const EventPacket& packet, std::string* out) {
  out->clear();
  packer p;
  packet.marshall(p);
  // Sealing has to follow marshall, because the length it writes is the final position. A
  // PVideoSizeChanged has four 4-byte fields, so it seals at 2 + 16 = 18.
  const int length = p.seal();
  if (length < 0) return false;
  // The explicit length matters: a payload may contain zero bytes, at which a copy of a C string
  // would stop.
  out->assign(p.data(), static_cast<size_t>(length));
  return true;
}

// The caller must choose the packet type from the event id, as a wrong choice can go unnoticed. A
// PPeerJoined payload of 10 bytes read as a PPeerState needs only 7 of them and still returns
// true.
bool unpackEvent(const std::string& payload, EventPacket* packet) {
  if (payload.size() < sizeof(uint16_t)) return false;
  unpacker header(payload.data(), payload.size() > commons::kMaxFrameLength
                                      ? commons::kMaxFrameLength
                                      : payload.size());
  const uint16_t declared = header.pop_uint16();
  // For a 20-byte payload, a declared length of 18 is accepted and the last two bytes stay out of
  // reach, while 30 or 1 is refused.
  if (declared < sizeof(uint16_t) || declared > payload.size()) return false;
  // Reading starts at offset 2, behind the length word, and is bounded by the declared length
  // rather than by the payload's size.
  unpacker p(payload.data(), declared, sizeof(uint16_t));
  packet->unmarshall(p);
  // The packet has been filled in place by now, so after a false result its contents must not be
  // used.
  return !p.failed();
}

}  // namespace evt
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
