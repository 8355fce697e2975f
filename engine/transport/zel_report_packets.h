// Media edge report and relay packets (service type 1): the server's
// reception reports, the client's reports (sent at top level or, for the
// ones marked below, as the complete inner frame of a PUserReport), video
// back-channel relays and the server's test command. Same conventions as
// zel_packets.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/simple_receive_stat_data.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_records.h"

namespace kovra {
namespace rtc {
namespace protocol {

// Carries the complete frame of one inner report packet.
struct PUserReport : ZelPacket {
  static constexpr uint16_t URI = 34;
  PUserReport() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string report;  // an inner frame: length, service type, uri, body

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Inside PUserReport.
struct PAudioReport_v4 : ZelPacket {
  static constexpr uint16_t URI = 35;
  PAudioReport_v4() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  receive_meta meta;
  // ms: jitter-buffer delay + the peer delay the server reported + rtt / 2.
  uint16_t delay = 0;
  // The audio engine's jitter-buffer figures for the peer, in the media
  // adapter's order.
  uint16_t jitterDelay = 0;
  uint16_t jitterLost = 0;
  uint16_t jitterExtra = 0;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Layout of PListenerAudioReport_v2 and PListenerVideoReport (inside
// PUserReport).
struct ListenerReportPacket : ZelPacket {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::vector<commons::address_info_v1> addresses;
  simple_receive_stat_data stat;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit ListenerReportPacket(uint16_t uri) : ZelPacket(uri) {}
};

struct PListenerAudioReport_v2 : ListenerReportPacket {
  static constexpr uint16_t URI = 22;
  PListenerAudioReport_v2() : ListenerReportPacket(URI) {}
};

struct PListenerVideoReport : ListenerReportPacket {
  static constexpr uint16_t URI = 70;
  PListenerVideoReport() : ListenerReportPacket(URI) {}
};

// The server's reception statistics of one speaker's stream.
struct PSpeakerReport : ZelPacket {
  static constexpr uint16_t URI = 21;
  PSpeakerReport() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;  // the speaker
  simple_receive_stat_data stat;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PPresenterReport : ZelPacket {
  static constexpr uint16_t URI = 102;
  PPresenterReport() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint8_t reserved = 0;  // read and forwarded, not interpreted
  std::vector<video_stat> stats;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PVideoDownlinkStat : ZelPacket {
  static constexpr uint16_t URI = 86;
  PVideoDownlinkStat() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint8_t statByte = 0;        // copied from the local video statistics record
  uint32_t receivedBytes = 0;  // video bytes received from the peer
  uint64_t reserved = 0;       // always 0

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Inside PUserReport (at top level uri 100 is PVideoSwitchStreamReq).
struct PVideoBilling_v2 : ZelPacket {
  static constexpr uint16_t URI = 100;
  PVideoBilling_v2() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t profile = 0;  // "rtc.video.profile"
  uint32_t flags = 0;    // bit 0 "rtc.video.mute_me", bit 1 "rtc.video.mute_peers"
  std::vector<PPeerState_v2> peers;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Layout of PKovraRTCPToZel and PKovraRTCPToClient: video back-channel bytes.
struct RtcpRelayPacket : ZelPacket {
  uint32_t cid = 0;
  uint32_t uid = 0;  // on receive: the peer the feedback concerns
  std::string rtcp;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit RtcpRelayPacket(uint16_t uri) : ZelPacket(uri) {}
};

struct PKovraRTCPToZel : RtcpRelayPacket {
  static constexpr uint16_t URI = 116;
  PKovraRTCPToZel() : RtcpRelayPacket(URI) {}
};

struct PKovraRTCPToClient : RtcpRelayPacket {
  static constexpr uint16_t URI = 115;
  PKovraRTCPToClient() : RtcpRelayPacket(URI) {}
};

struct PTestCommand : ZelPacket {
  static constexpr uint16_t URI = 29;
  PTestCommand() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string parameters;  // JSON parameters text

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
