// Payloads of the engine's events. An event is its RTC_EVENT id plus one of
// these packets, written with the frame codec's field encoding: a u16 total
// length (its own two bytes included), then the fields in declared order. No
// service type and no uri: the id travels beside the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/packet.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace evt {

// Base of every event payload: writes and reads the fields after the length.
struct EventPacket {
  virtual ~EventPacket() = default;
  virtual void marshall(commons::packer& p) const = 0;
  // Reads the fields; a short payload leaves the unpacker failed().
  virtual void unmarshall(commons::unpacker& p) = 0;
};

// onError / onWarning.
struct PError : EventPacket {
  int32_t code = 0;
  std::string message;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onAudioTransportQuality (audio 1) / onVideoTransportQuality (audio 0).
struct PTransportQuality : EventPacket {
  uint8_t audio = 0;
  uint32_t uid = 0;
  uint32_t bitrate = 0;
  uint16_t delay = 0;
  uint16_t lost = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PAudioQuality : EventPacket {
  uint32_t uid = 0;
  int32_t quality = 0;
  uint16_t delay = 0;
  uint16_t lost = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PMediaEngineEvent : EventPacket {
  int32_t code = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Audio and video device state changes.
struct PMediaDeviceStateChanged : EventPacket {
  std::string deviceId;
  int32_t deviceType = 0;
  int32_t deviceState = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PApiCallExecuted : EventPacket {
  std::string api;
  int32_t error = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onJoinChannelSuccess (firstJoin 1) / onRejoinChannelSuccess (firstJoin 0).
struct PJoinChannel : EventPacket {
  std::string channel;
  uint32_t uid = 0;
  int32_t elapsed = 0;
  uint8_t firstJoin = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onLeaveChannel / onRtcStats. Audio and video figures stand transmit before
// receive on the wire; three u32 words before users are written as 0 and
// skipped when read.
struct PCallStats : EventPacket {
  uint32_t duration = 0;
  uint32_t txBytes = 0;
  uint32_t rxBytes = 0;
  uint16_t txKBitrate = 0;
  uint16_t rxKBitrate = 0;
  uint16_t txAudioKBitrate = 0;
  uint16_t rxAudioKBitrate = 0;
  uint16_t txVideoKBitrate = 0;
  uint16_t rxVideoKBitrate = 0;
  uint32_t users = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PNetworkQuality : EventPacket {
  uint32_t uid = 0;
  int32_t txQuality = 0;
  int32_t rxQuality = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onUserOffline.
struct PPeerDropped : EventPacket {
  uint32_t uid = 0;
  int32_t reason = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onUserJoined.
struct PPeerJoined : EventPacket {
  uint32_t uid = 0;
  int32_t elapsed = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onUserMuteAudio / onUserMuteVideo / onUserEnableVideo; state 1 true, 0 false.
struct PPeerState : EventPacket {
  uint32_t uid = 0;
  uint8_t state = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PLastmileQuality : EventPacket {
  int32_t quality = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PRecap : EventPacket {
  std::string recap;  // the bytes, carried as a string
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PVolumeInfo {
  uint32_t uid = 0;
  uint32_t volume = 0;
};
commons::packer& operator<<(commons::packer& p, const PVolumeInfo& v);
commons::unpacker& operator>>(commons::unpacker& p, PVolumeInfo& v);

// onAudioVolumeIndication.
struct PPeerVolume : EventPacket {
  uint32_t totalVolume = 0;
  std::vector<PVolumeInfo> speakers;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onFirstRemoteVideoFrame / onFirstRemoteVideoDecoded.
struct PPeerFirstVideoFrame : EventPacket {
  uint32_t uid = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t elapsed = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PLocalVideoStats : EventPacket {
  int32_t sentBitrate = 0;
  int32_t sentFrameRate = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onRemoteVideoStats.
struct PPeerVideoStats : EventPacket {
  uint32_t uid = 0;
  int32_t delay = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t receivedBitrate = 0;
  int32_t receivedFrameRate = 0;
  int32_t rxStreamType = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onFirstLocalVideoFrame.
struct PFirstVideoFrame : EventPacket {
  int32_t width = 0;
  int32_t height = 0;
  int32_t elapsed = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PStreamMessage : EventPacket {
  uint32_t uid = 0;
  int32_t streamId = 0;
  std::string data;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// onRefreshRecordingServiceStatus.
struct PRecordingServiceStatus : EventPacket {
  int32_t status = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PStreamMessageError : EventPacket {
  uint32_t uid = 0;
  int32_t streamId = 0;
  int32_t error = 0;
  int32_t missed = 0;
  int32_t cached = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PVideoSizeChanged : EventPacket {
  uint32_t uid = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Writes the payload of a packet: a frame packer (1024 zero bytes, position
// 2), the fields, then the final position as u16 at offset 0. Returns false
// (out left empty) when the payload would pass 65,535 bytes: nothing
// truncated is ever handed on.
bool packEvent(const EventPacket& packet, std::string* out);

// Reads a payload written by packEvent. Refuses (false) a payload shorter
// than its length word or than its fields, or whose length word is below 2;
// bytes after the fields and within the length are ignored.
bool unpackEvent(const std::string& payload, EventPacket* packet);

}  // namespace evt
}  // namespace protocol
}  // namespace rtc

namespace commons {
template <>
struct wire_min_size<rtc::protocol::evt::PVolumeInfo> {
  static constexpr size_t value = 8;
};
}  // namespace commons
}  // namespace kovra
