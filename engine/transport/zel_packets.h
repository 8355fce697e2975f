// Packets a client exchanges with a media edge server over UDP: login and
// keep-alive, audio, video, video stream selection, data-stream messages,
// broadcast carriers, client role and the last-mile test. The report and
// relay packets are in zel_report_packets.h.
//
// Every packet has service type 1 and a fixed uri. Its body is the service
// type and uri, then the fields below in the order they are declared, in the
// frame codec's encoding (packet.h). A constructor sets service type and uri
// and zeroes every field; unmarshall reads exactly what marshall writes and
// replaces every field, containers included. A body cut short, or a string or
// container count larger than the bytes left, leaves the unpacker failed; the
// packet is then not to be used (bind_handler drops it).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/transport/zel_records.h"

namespace kovra {
namespace rtc {
namespace protocol {

// Service type of every media edge packet.
constexpr uint16_t kZelServiceType = 1;

// Base of the media edge packets: fixes service type 1.
struct ZelPacket : commons::packet {
 protected:
  explicit ZelPacket(uint16_t uri) : commons::packet(kZelServiceType, uri) {}
};

// ---------------------------------------------------------------- login and keep-alive

struct PLoginZel_v6 : ZelPacket {
  static constexpr uint16_t URI = 68;
  // The value every login carries in `proto`.
  static constexpr uint32_t kProtocolVersion = 7;
  PLoginZel_v6() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t proto = 0;
  uint64_t ts = 0;                           // wall-clock ms since 1970
  std::map<uint32_t, std::string> details;   // login detail key -> text
  std::string ticket;                        // issued by the control server

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PLoginZelRes_v2 : ZelPacket {
  static constexpr uint16_t URI = 69;
  PLoginZelRes_v2() : ZelPacket(URI) {}

  uint32_t code = 0;  // 0 accepted, otherwise a refusal code
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t serverTs = 0;  // server wall-clock ms

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PPing1_v4 : ZelPacket {
  static constexpr uint16_t URI = 111;
  PPing1_v4() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;        // ping sequence, shared with PPing2_v2
  uint32_t audioSent = 0;  // since the last quality reset
  uint32_t videoSent = 0;
  uint64_t ts = 0;         // ms when sent

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PPong1_v4 : ZelPacket {
  static constexpr uint16_t URI = 112;
  PPong1_v4() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  LastMileStat audio;
  LastMileStat video;
  uint64_t ts = 0;        // the answered ping's ts
  uint64_t serverTs = 0;
  std::map<uint32_t, uint16_t> peerDelays;  // peer uid -> ms

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PPing2_v2 : ZelPacket {
  static constexpr uint16_t URI = 20;
  PPing2_v2() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint64_t ts = 0;  // the answered pong's serverTs

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PQuitZel : ZelPacket {
  static constexpr uint16_t URI = 3;
  PQuitZel() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// ---------------------------------------------------------------- audio

// Layout of PAudioData_v2 and PAudioRexferRes_v2.
struct AudioDataPacket : ZelPacket {
  // Bytes that follow `length` besides the payload: flags, media ts, the
  // payload's own length prefix.
  static constexpr uint16_t kLengthOverhead = 7;

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;   // ms
  // Number of bytes after this field: payload length + 7. Written from the
  // payload (a stored value could disagree with it); on receive it holds what
  // the sender wrote.
  uint16_t length = 0;
  uint8_t payloadFlags = 0;
  uint32_t mediaTs = 0;
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit AudioDataPacket(uint16_t uri) : ZelPacket(uri) {}
};

struct PAudioData_v2 : AudioDataPacket {
  static constexpr uint16_t URI = 25;
  PAudioData_v2() : AudioDataPacket(URI) {}
};

// A retransmitted audio packet.
struct PAudioRexferRes_v2 : AudioDataPacket {
  static constexpr uint16_t URI = 27;
  PAudioRexferRes_v2() : AudioDataPacket(URI) {}
};

struct PAudioRexferReq_v2 : ZelPacket {
  static constexpr uint16_t URI = 26;
  PAudioRexferReq_v2() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;        // whose audio is missing
  std::set<uint16_t> seqs;     // missing audio sequence numbers

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// ---------------------------------------------------------------- video

struct PVideoData3 : ZelPacket {
  static constexpr uint16_t URI = 103;
  PVideoData3() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;     // per-stream video sequence number
  uint16_t sentTs = 0;  // ms
  Video3Header header;
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Older video format, one uri per stream: PVideoDataHigh, PVideoDataLow and
// PVideoDataMedium.
struct VideoDataPacket : ZelPacket {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  std::string payload;
  uint32_t frameTs = 0;
  uint8_t flags = 0;

  // The uri's stream: 0 high, 1 low, 2 medium.
  uint8_t streamType() const;
  // Bit 7 clear and bit 4 set: 2; otherwise 0 (key).
  uint8_t frameType() const {
    return ((flags & 0x80) == 0 && (flags & 0x10) != 0) ? 2 : 0;
  }
  // Bit 3 set: 1 (VP8); otherwise 3.
  uint8_t codecKind() const { return (flags & 0x08) != 0 ? 1 : 3; }

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit VideoDataPacket(uint16_t uri) : ZelPacket(uri) {}
};

struct PVideoDataHigh : VideoDataPacket {
  static constexpr uint16_t URI = 87;
  PVideoDataHigh() : VideoDataPacket(URI) {}
};

struct PVideoDataLow : VideoDataPacket {
  static constexpr uint16_t URI = 91;
  PVideoDataLow() : VideoDataPacket(URI) {}
};

struct PVideoDataMedium : VideoDataPacket {
  static constexpr uint16_t URI = 101;
  PVideoDataMedium() : VideoDataPacket(URI) {}
};

struct PVideoRexferReq4 : ZelPacket {
  static constexpr uint16_t URI = 107;
  PVideoRexferReq4() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;     // whose video is missing
  std::set<uint16_t> seqs;
  uint32_t requestTag = 0;  // echoed in every answer
  uint8_t streamType = 0;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PVideoRexferRes4 : ZelPacket {
  static constexpr uint16_t URI = 108;
  PVideoRexferRes4() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint32_t requestTag = 0;
  Video3Header header;
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// ---------------------------------------------------------------- video stream selection

// Live broadcasting: asks for a publisher's stream.
struct PVideoStreamSwitchReq : ZelPacket {
  static constexpr uint16_t URI = 109;
  PVideoStreamSwitchReq() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;  // the publisher
  uint16_t requestId = 0;
  uint8_t streamType = 0;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PVideoStreamSwitchRes : ZelPacket {
  static constexpr uint16_t URI = 110;
  PVideoStreamSwitchRes() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t peerUid = 0;
  uint32_t reserved = 0;  // not interpreted
  uint16_t requestId = 0;
  uint32_t code = 0;      // 0 done
  uint8_t streamType = 0;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Layout of PVideoBitrateReq and PVideoBitrateRes.
struct VideoBitratePacket : ZelPacket {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint32_t streamType = 0;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit VideoBitratePacket(uint16_t uri) : ZelPacket(uri) {}
};

// Communication profile: asks for a peer's stream.
struct PVideoBitrateReq : VideoBitratePacket {
  static constexpr uint16_t URI = 82;
  PVideoBitrateReq() : VideoBitratePacket(URI) {}
};

struct PVideoBitrateRes : VideoBitratePacket {
  static constexpr uint16_t URI = 83;
  PVideoBitrateRes() : VideoBitratePacket(URI) {}
};

// Layout of PStreamSubscriptionReq and PStreamSubscriptionRes.
struct StreamSubscriptionPacket : ZelPacket {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t reserved = 0;     // always 0
  uint32_t streamFlags = 0;  // bit 0 audio, bit 1 low video, bit 2 high video

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit StreamSubscriptionPacket(uint16_t uri) : ZelPacket(uri) {}
};

struct PStreamSubscriptionReq : StreamSubscriptionPacket {
  static constexpr uint16_t URI = 94;
  PStreamSubscriptionReq() : StreamSubscriptionPacket(URI) {}
};

struct PStreamSubscriptionRes : StreamSubscriptionPacket {
  static constexpr uint16_t URI = 95;
  PStreamSubscriptionRes() : StreamSubscriptionPacket(URI) {}
};

// From the server: a receiver wants another stream of ours. (Uri 100 inside
// PUserReport is PVideoBilling_v2.)
struct PVideoSwitchStreamReq : ZelPacket {
  static constexpr uint16_t URI = 100;
  PVideoSwitchStreamReq() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t requesterUid = 0;
  uint32_t targetUid = 0;
  uint32_t streamType = 0;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// ---------------------------------------------------------------- data-stream messages

// Layout shared by PStreamMessage and (followed by nakTs) PStreamMessageRexferred.
struct StreamMessagePacket : ZelPacket {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;     // per-stream message sequence
  uint32_t sentTs = 0;  // ms
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit StreamMessagePacket(uint16_t uri) : ZelPacket(uri) {}
};

struct PStreamMessage : StreamMessagePacket {
  static constexpr uint16_t URI = 119;
  PStreamMessage() : StreamMessagePacket(URI) {}
};

struct PStreamMessageRexferred : StreamMessagePacket {
  static constexpr uint16_t URI = 121;
  PStreamMessageRexferred() : StreamMessagePacket(URI) {}

  uint32_t nakTs = 0;  // the answered NAK's nakTs

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PStreamMessageNak : ZelPacket {
  static constexpr uint16_t URI = 120;
  PStreamMessageNak() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;  // sender of the missing messages
  uint16_t streamId = 0;
  std::vector<uint32_t> seqs;
  uint32_t nakTs = 0;    // ms when asked

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PStreamMessageSync : ZelPacket {
  static constexpr uint16_t URI = 122;
  PStreamMessageSync() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t syncSeq = 0;  // sync packets sent for the stream
  uint32_t sentTs = 0;   // ms
  uint32_t lastSeq = 0;  // the stream's last message

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// ---------------------------------------------------------------- broadcasts

// Carries one complete broadcast payload frame (broadcast_packets.h).
struct PBroadcastPacket : ZelPacket {
  static constexpr uint16_t URI = 31;
  PBroadcastPacket() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PBroadcastPacket3 : ZelPacket {
  static constexpr uint16_t URI = 97;
  PBroadcastPacket3() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// ---------------------------------------------------------------- client role

struct PClientRoleChangeReq : ZelPacket {
  static constexpr uint16_t URI = 123;
  PClientRoleChangeReq() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t ts = 0;    // wall-clock ms
  uint16_t seq = 0;   // 1 for a link's first request
  uint16_t role = 0;  // 1 broadcaster, 2 audience
  std::string roleKey;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PClientRoleChangeRes : ZelPacket {
  static constexpr uint16_t URI = 124;
  PClientRoleChangeRes() : ZelPacket(URI) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t role = 0;
  uint32_t code = 0;  // 0 accepted

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// ---------------------------------------------------------------- last-mile test (no cid, uid)

struct PPing2ET : ZelPacket {
  static constexpr uint16_t URI = 113;
  PPing2ET() : ZelPacket(URI) {}

  uint16_t seq = 0;
  uint16_t ts = 0;  // ms
  std::string padding;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PPongET : ZelPacket {
  static constexpr uint16_t URI = 65;
  PPongET() : ZelPacket(URI) {}

  uint16_t seq = 0;  // echoed
  uint16_t ts = 0;   // echoed

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
