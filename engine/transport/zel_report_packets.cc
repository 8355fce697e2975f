/*
 * Writes and reads the bodies of the report and relay packets, after the part that packet itself
 * handles. Field order is the wire layout, so a marshall and its unmarshall have to change
 * together. The readers return nothing; a caller learns of a truncated frame from the unpacker's
 * failed state.
 */
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

void PUserReport::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << report;
}

// The inner frame stays as raw bytes in report; unpacking it is a separate step.
void PUserReport::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> report;
}

void PAudioReport_v4::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << peerUid << meta << delay << jitterDelay << jitterLost << jitterExtra;
}

void PAudioReport_v4::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid >> meta >> delay >> jitterDelay >> jitterLost >> jitterExtra;
}

// Shared by the audio and video listener reports, which differ in the uri given to the
// constructor, so a change here alters both.
void ListenerReportPacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << peerUid << addresses << stat;
}

void ListenerReportPacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid;
  // Leaves no entries from an earlier read when the packet object is reused.
  addresses.clear();
  p >> addresses >> stat;
}

void PSpeakerReport::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << stat;
}

// ZelQos::onSpeakerStat takes its loss level from this stat.
void PSpeakerReport::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> stat;
}

void PPresenterReport::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << reserved << stats;
}

void PPresenterReport::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> reserved;
  stats.clear();
  p >> stats;
}

void PVideoDownlinkStat::marshall(packer& p) const {
  packet::marshall(p);
  // The fields written here come to 25 bytes, the 8 of reserved included.
  p << cid << uid << peerUid << statByte << receivedBytes << reserved;
}

void PVideoDownlinkStat::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> peerUid >> statByte >> receivedBytes >> reserved;
}

void PVideoBilling_v2::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << profile << flags << peers;
}

void PVideoBilling_v2::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> profile >> flags;
  peers.clear();
  // Entries take 14 bytes each, so three peers need 42 after the count.
  p >> peers;
}

void RtcpRelayPacket::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << rtcp;
}

// Serves both relay directions; rtcp is carried without being interpreted.
void RtcpRelayPacket::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> rtcp;
}

void PTestCommand::marshall(packer& p) const {
  packet::marshall(p);
  p << cid << uid << parameters;
}

void PTestCommand::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  // The text is not parsed or checked as JSON here.
  p >> cid >> uid >> parameters;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
