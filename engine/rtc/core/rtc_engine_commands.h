// Internal commands: what an API operation asks of the engine thread, as
// frames of the frame codec with service type 0. Each command writes its
// service type and uri, then its fields in the order listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/net/network_info.h"
#include "engine/commons/packet.h"

namespace kovra {
namespace rtc {
namespace protocol {

// Service type of every internal command.
constexpr uint16_t kEngineServiceType = 0;

// Base of the commands: fixes service type 0 and the uri.
template <uint16_t Uri>
struct EngineCommand : commons::packet {
  static constexpr uint16_t URI = Uri;
  EngineCommand() : commons::packet(kEngineServiceType, Uri) {}
};

struct CmdStartService : EngineCommand<1> {
  std::string configDir;
  std::string dataDir;
  std::string pluginDir;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdStopService : EngineCommand<2> {};

struct CmdJoinChannel : EngineCommand<3> {
  uint64_t requestTs = 0;  // steady ms when the command was built
  std::string channelKey;
  std::string channelName;
  std::string info;
  uint32_t uid = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdLeaveChannel : EngineCommand<4> {};

struct CmdSetParameters : EngineCommand<5> {
  std::string parameters;  // a JSON object
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdGetParameters : EngineCommand<6> {
  std::string parameters;  // a JSON array of keys
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdEchoTest : EngineCommand<9> {
  uint8_t start = 0;  // 1 start, 0 stop
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdCallRate : EngineCommand<10> {
  std::string callId;
  int32_t rating = 0;
  std::string description;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdSetProfile : EngineCommand<11> {
  std::string profile;
  uint8_t merge = 0;  // 1 merge into the profile, 0 replace it
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdGetProfile : EngineCommand<12> {};

struct CmdNetworkInfo : EngineCommand<13> {
  CmdNetworkInfo() = default;
  // Takes the snapshot's lists and texts over.
  explicit CmdNetworkInfo(commons::network::network_info_t&& info);
  // Hands the lists and texts over to a new snapshot.
  commons::network::network_info_t takeNetworkInfo();

  std::string localIp4;
  std::string gatewayIp4;
  std::string localIp6;
  std::string gatewayIp6;
  std::vector<std::string> localIp6List;
  std::vector<std::string> dnsList;
  int32_t networkType = -1;
  int32_t networkSubtype = 0;
  int32_t level = 0;
  int32_t rssi = 0;
  int32_t asu = 0;
  std::string ssid;
  std::string bssid;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdSetVideoCanvas : EngineCommand<14> {
  uint32_t uid = 0;
  uint64_t view = 0;  // the view handle's value
  int32_t renderMode = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdStreamMessage : EngineCommand<15> {
  uint16_t streamId = 0;
  uint32_t seq = 0;
  std::string message;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdReportMessage : EngineCommand<16> {
  std::string data;
  int32_t type = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct CmdWebAgentVideoStats : EngineCommand<17> {
  int32_t uid = 0;
  int32_t latency = 0;
  int32_t deliveredFps = 0;
  int32_t fps = 0;
  int32_t droppedFrames = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// One region of a compositing layout; 52 bytes on the wire.
struct PSeiRegion {
  uint32_t uid = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  int32_t zOrder = 0;
  double alpha = 0;
  int32_t renderMode = 0;
};

struct CmdSeiLayout : EngineCommand<20> {
  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  std::string backgroundColor;
  std::string appData;
  std::vector<PSeiRegion> regions;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// One external counter; 8 bytes on the wire.
struct PCounterItem {
  int32_t id = 0;
  int32_t value = 0;
};

struct CmdReportPimloCounters : EngineCommand<21> {
  uint32_t peerUid = 0;
  std::vector<PCounterItem> counters;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

}  // namespace protocol
}  // namespace rtc

namespace commons {
template <>
struct wire_min_size<rtc::protocol::PSeiRegion> {
  static constexpr size_t value = 52;
};
template <>
struct wire_min_size<rtc::protocol::PCounterItem> {
  static constexpr size_t value = 8;
};
}  // namespace commons

namespace rtc {
namespace protocol {
commons::packer& operator<<(commons::packer& p, const PSeiRegion& r);
commons::unpacker& operator>>(commons::unpacker& u, PSeiRegion& r);
commons::packer& operator<<(commons::packer& p, const PCounterItem& c);
commons::unpacker& operator>>(commons::unpacker& u, PCounterItem& c);
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
