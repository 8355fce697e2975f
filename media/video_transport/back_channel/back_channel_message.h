// Back-channel datagrams: magic 0xAAAA, type, u16 little-endian payload
// length, payload. Interfaces of the transport, the handlers and the sender.
#pragma once

#include <cstdint>

namespace KovraRTC {

constexpr uint16_t kBackChannelMagic = 0xAAAA;
constexpr int kBackChannelHeaderSize = 5;

enum MessageTypes : uint8_t {
  kIntraRequest = 3,
  kNetworkStatistics = 4,
  kGoodBadPicture = 8,
  kRequestedStream = 9,
  kMessageType10 = 10,
  kRawData = 12,
  kMessageType13 = 13,
};

// Network reports leave with bit 7 of the type set.
constexpr uint8_t kNetworkStatisticsWireType = 0x84;

#pragma pack(push, 1)
struct BackChannelMessage {
  uint16_t magic = kBackChannelMagic;
  uint8_t type = 0;
  uint16_t payload_length = 0;
  // Owned by whoever built the message.
  const uint8_t* payload = nullptr;
};
#pragma pack(pop)

enum UdpReceiverType : int {
  kUdpReceiverNone = 0,
  kUdpReceiverBackChannel = 1,
};

class IUdpMessagingCallback {
 public:
  virtual int OnUdpMessage(const uint8_t* data, int length) = 0;
  virtual ~IUdpMessagingCallback() {}
};

// The transport a dispatcher sends through and receives from.
class UdpMessaging {
 public:
  virtual int Send(const char* address, int port, uint32_t user_id, const uint8_t* data,
                   int length) = 0;
  virtual ~UdpMessaging() {}
  virtual int StartReceive(IUdpMessagingCallback* callback, UdpReceiverType type) = 0;
  virtual int StopReceive(UdpReceiverType type) = 0;

  // 1 when the datagram starts with the magic (and has a whole header).
  static UdpReceiverType GetReceiverType(const uint8_t* data, int length);
};

class IMessageHandler {
 public:
  // message.payload holds what arrived after the header (datagram_length - 5
  // bytes, whatever the length field says).
  virtual int OnMessage(const BackChannelMessage& message, uint32_t datagram_length) = 0;
  virtual ~IMessageHandler() {}
};

// Carries outgoing datagrams (the video RTP sender).
class IBcSender {
 public:
  virtual int Send(uint32_t user_id, const uint8_t* data, int length) = 0;
  virtual ~IBcSender() {}
};

}  // namespace KovraRTC
