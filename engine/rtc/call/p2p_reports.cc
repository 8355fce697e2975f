/*
 * Turns signals of the peer-to-peer path into packets and hands them to a callback. The
 * constructor subscribes one handler per signal; a handler copies the signal's arguments, where it
 * has any, into a record on its own stack and calls the sender with it. On serialization, marshall
 * writes the base packet's part first and the record's fields after it, and unmarshall reads them
 * back in the same order. Nothing is remembered between signals: the times of earlier stages
 * arrive as arguments, so a record can be read without the ones before it.
 */
#include "engine/rtc/call/p2p_reports.h"

#include <utility>

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

void PP2PJoinIce::marshall(packer& p) const {
  packet::marshall(p);
  // Fields are told apart by position alone, so a change of order or type here has to be made in
  // unmarshall too.
  p << peerUid << openTs << externalAddresses << localAddress;
}
void PP2PJoinIce::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> peerUid >> openTs >> externalAddresses >> localAddress;
}

void PP2PStartStun::marshall(packer& p) const {
  packet::marshall(p);
  p << peerUid << openTs << joinIceTs;
}
void PP2PStartStun::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> peerUid >> openTs >> joinIceTs;
}

void PP2PSuccStun::marshall(packer& p) const {
  packet::marshall(p);
  p << peerUid << openTs << joinIceTs << startStunTs << peerAddr;
}
void PP2PSuccStun::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> peerUid >> openTs >> joinIceTs >> startStunTs >> peerAddr;
}

void PP2PSendData::marshall(packer& p) const {
  packet::marshall(p);
  p << peerUid << openTs << joinIceTs << startStunTs << succStunTs;
}
void PP2PSendData::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> peerUid >> openTs >> joinIceTs >> startStunTs >> succStunTs;
}

void PP2PSwitch::marshall(packer& p) const {
  packet::marshall(p);
  p << status << reportTs;
}
void PP2PSwitch::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> status >> reportTs;
}

void PP2PStunStat::marshall(packer& p) const {
  packet::marshall(p);
  p << code << stunId << resource << fromId << toId << sourceIp << destIp;
}
void PP2PStunStat::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  // Six strings in a row: swapping two of them would still compile and decode, only into the wrong
  // fields.
  p >> code >> stunId >> resource >> fromId >> toId >> sourceIp >> destIp;
}

}  // namespace protocol

P2PReports::P2PReports(CallSignals& signals, Sender sender, Clock clock)
    : sender_(std::move(sender)), clock_(std::move(clock)) {
  // Subscribing comes last, once sender_ and clock_ are set, because a handler may run as soon as
  // its signal is connected.
  signals.openP2P.connect(this, &P2PReports::onOpen);
  signals.joinIce.connect(this, &P2PReports::onJoinIce);
  signals.startStun.connect(this, &P2PReports::onStartStun);
  signals.succStun.connect(this, &P2PReports::onSuccStun);
  signals.sendDataBeginning.connect(this, &P2PReports::onSendData);
  signals.p2pSwitch.connect(this, &P2PReports::onSwitch);
  signals.p2pStunStat.connect(this, &P2PReports::onStunStat);
}

void P2PReports::onOpen() { sender_(protocol::PP2POpen()); }

void P2PReports::onJoinIce(uint32_t uid, uint64_t openTs, const CallSignals::AddressMap& external,
                           const std::vector<commons::address_info_v2>& local) {
  protocol::PP2PJoinIce r;
  r.peerUid = uid;
  r.openTs = openTs;
  // Keyed by the address as text: if two keys print alike, the later entry replaces the earlier
  // one.
  for (const auto& e : external) r.externalAddresses[e.first.to_string()] = e.second.to_string();
  // Announced ports travel big-endian; the report gives them as numbers.
  for (const auto& a : local) {
    // Only the first announced port is reported; an address without ports comes out with ":0".
    const uint16_t wire = a.ports.empty() ? 0 : a.ports.front();
    // Swaps the two bytes. Port 8080 is 0x1F90 and reads as 0x901F on a little-endian host; the
    // shifts give 0x901F90, and the cast to 16 bits drops the top byte, leaving 0x1F90. Without
    // the cast the extra byte would be printed as part of the number.
    r.localAddress.push_back(a.address + ":" +
                             std::to_string(static_cast<uint16_t>((wire << 8) | (wire >> 8))));
  }
  sender_(r);
}

void P2PReports::onStartStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs) {
  protocol::PP2PStartStun r;
  r.peerUid = uid;
  r.openTs = openTs;
  r.joinIceTs = joinIceTs;
  sender_(r);
}

void P2PReports::onSuccStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs, uint64_t startStunTs,
                            const std::string& address) {
  protocol::PP2PSuccStun r;
  r.peerUid = uid;
  r.openTs = openTs;
  r.joinIceTs = joinIceTs;
  r.startStunTs = startStunTs;
  r.peerAddr = address;
  sender_(r);
}

void P2PReports::onSendData(uint32_t uid, uint64_t openTs, uint64_t joinIceTs, uint64_t startStunTs,
                            uint64_t succStunTs) {
  protocol::PP2PSendData r;
  r.peerUid = uid;
  r.openTs = openTs;
  r.joinIceTs = joinIceTs;
  r.startStunTs = startStunTs;
  r.succStunTs = succStunTs;
  sender_(r);
}

void P2PReports::onSwitch(uint16_t status) {
  protocol::PP2PSwitch r;
  r.status = status;
  // The clock is optional: without one the time is reported as 0.
  r.reportTs = clock_ ? clock_() : 0;
  sender_(r);
}

void P2PReports::onStunStat(uint16_t code, const std::string& stunId, const std::string& resource,
                            const std::string& fromId, const std::string& toId,
                            const std::string& sourceIp, const std::string& destIp) {
  protocol::PP2PStunStat r;
  r.code = code;
  r.stunId = stunId;
  r.resource = resource;
  r.fromId = fromId;
  r.toId = toId;
  r.sourceIp = sourceIp;
  r.destIp = destIp;
  sender_(r);
}

}  // namespace rtc
}  // namespace kovra
