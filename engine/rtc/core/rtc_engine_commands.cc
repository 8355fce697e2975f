/*
 * Turns engine commands into frame bytes and back. Each marshall lets the base write the service
 * type and uri, then appends the fields; the matching unmarshall reads them in the same order.
 * Nothing in the field list names or tags a value, so both methods of a pair must change together.
 * Commands without fields use the base methods alone. Network snapshots are also moved in and out
 * of their command, and list elements have stream operators of their own.
 */
#include "engine/rtc/core/rtc_engine_commands.h"

#include <utility>

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

// All three are strings, so swapping two of them on one side would still compile and silently
// exchange the directories.
void CmdStartService::marshall(packer& p) const {
  packet::marshall(p);
  p << configDir << dataDir << pluginDir;
}
void CmdStartService::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> configDir >> dataDir >> pluginDir;
}

void CmdJoinChannel::marshall(packer& p) const {
  packet::marshall(p);
  p << requestTs << channelKey << channelName << info << uid;
}
// The base part comes first here too: starting with requestTs would read the header's bytes as the
// time.
void CmdJoinChannel::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> requestTs >> channelKey >> channelName >> info >> uid;
}

// The JSON travels as plain text and is not parsed or checked here.
void CmdSetParameters::marshall(packer& p) const {
  packet::marshall(p);
  p << parameters;
}
void CmdSetParameters::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> parameters;
}

// The fields match those of CmdSetParameters, so only the uri tells the frames apart: 6 here, 5
// there.
void CmdGetParameters::marshall(packer& p) const {
  packet::marshall(p);
  p << parameters;
}
void CmdGetParameters::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> parameters;
}

void CmdEchoTest::marshall(packer& p) const {
  packet::marshall(p);
  p << start;
}
void CmdEchoTest::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> start;
}

void CmdCallRate::marshall(packer& p) const {
  packet::marshall(p);
  p << callId << rating << description;
}
void CmdCallRate::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> callId >> rating >> description;
}

// merge is a uint8_t, so the choice between merging and replacing travels as a number after the
// text.
void CmdSetProfile::marshall(packer& p) const {
  packet::marshall(p);
  p << profile << merge;
}
void CmdSetProfile::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> profile >> merge;
}

// Texts and lists are moved and numbers copied, so the caller must not rely on the snapshot's
// texts or lists afterwards. A field added to the snapshot has to be carried here, in
// takeNetworkInfo and in both codec methods, or it is lost on the way.
CmdNetworkInfo::CmdNetworkInfo(commons::network::network_info_t&& info)
    : localIp4(std::move(info.local_ip4)),
      gatewayIp4(std::move(info.gateway_ip4)),
      localIp6(std::move(info.local_ip6)),
      gatewayIp6(std::move(info.gateway_ip6)),
      localIp6List(std::move(info.local_ip6_list)),
      dnsList(std::move(info.dns_list)),
      networkType(info.network_type),
      networkSubtype(info.network_subtype),
      level(info.level),
      rssi(info.rssi),
      asu(info.asu),
      ssid(std::move(info.ssid)),
      bssid(std::move(info.bssid)) {}

// Meant to be called once, after the last use of the command: its texts and lists are moved out,
// so marshalling it later would no longer write the original values. The numbers stay.
commons::network::network_info_t CmdNetworkInfo::takeNetworkInfo() {
  commons::network::network_info_t info;
  info.local_ip4 = std::move(localIp4);
  info.gateway_ip4 = std::move(gatewayIp4);
  info.local_ip6 = std::move(localIp6);
  info.gateway_ip6 = std::move(gatewayIp6);
  info.local_ip6_list = std::move(localIp6List);
  info.dns_list = std::move(dnsList);
  info.network_type = networkType;
  info.network_subtype = networkSubtype;
  info.level = level;
  info.rssi = rssi;
  info.asu = asu;
  info.ssid = std::move(ssid);
  info.bssid = std::move(bssid);
  return info;
}

void CmdNetworkInfo::marshall(packer& p) const {
  packet::marshall(p);
  p << localIp4 << gatewayIp4 << localIp6 << gatewayIp6 << localIp6List << dnsList
    << networkType << networkSubtype << level << rssi << asu << ssid << bssid;
}
void CmdNetworkInfo::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> localIp4 >> gatewayIp4 >> localIp6 >> gatewayIp6 >> localIp6List >> dnsList >>
      networkType >> networkSubtype >> level >> rssi >> asu >> ssid >> bssid;
}

// The view handle is held as 64 bits, so the field's width does not depend on the pointer size of
// the build.
void CmdSetVideoCanvas::marshall(packer& p) const {
  packet::marshall(p);
  p << uid << view << renderMode;
}
void CmdSetVideoCanvas::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> uid >> view >> renderMode;
}

// Field widths follow the declared types: streamId has 16 bits and seq 32. Changing either type
// shifts everything after it in the frame.
void CmdStreamMessage::marshall(packer& p) const {
  packet::marshall(p);
  p << streamId << seq << message;
}
void CmdStreamMessage::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> streamId >> seq >> message;
}

void CmdReportMessage::marshall(packer& p) const {
  packet::marshall(p);
  p << data << type;
}
void CmdReportMessage::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> data >> type;
}

// uid is signed here, unlike in the join and canvas commands, so a uid of 4294967295 appears as
// -1.
void CmdWebAgentVideoStats::marshall(packer& p) const {
  packet::marshall(p);
  p << uid << latency << deliveredFps << fps << droppedFrames;
}
void CmdWebAgentVideoStats::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> uid >> latency >> deliveredFps >> fps >> droppedFrames;
}

// The size adds up as 4 for uid, 32 for the four doubles, 4 for zOrder, 8 for alpha and 4 for
// renderMode, 52 in all. A new field also changes the wire_min_size value in the header.
packer& operator<<(packer& p, const PSeiRegion& r) {
  return p << r.uid << r.x << r.y << r.width << r.height << r.zOrder << r.alpha
           << r.renderMode;
}
unpacker& operator>>(unpacker& u, PSeiRegion& r) {
  return u >> r.uid >> r.x >> r.y >> r.width >> r.height >> r.zOrder >> r.alpha >>
         r.renderMode;
}

// regions goes last and its elements use the PSeiRegion operators above; three regions add 156
// bytes of element data.
void CmdSeiLayout::marshall(packer& p) const {
  packet::marshall(p);
  p << canvasWidth << canvasHeight << backgroundColor << appData << regions;
}
void CmdSeiLayout::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> canvasWidth >> canvasHeight >> backgroundColor >> appData >> regions;
}

// Two 32-bit values make the 8 bytes declared in wire_min_size, so five counters add 40 bytes of
// element data.
packer& operator<<(packer& p, const PCounterItem& c) { return p << c.id << c.value; }
unpacker& operator>>(unpacker& u, PCounterItem& c) { return u >> c.id >> c.value; }

void CmdReportPimloCounters::marshall(packer& p) const {
  packet::marshall(p);
  p << peerUid << counters;
}
void CmdReportPimloCounters::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> peerUid >> counters;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
