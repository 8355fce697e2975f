// Turns typed back-channel messages into datagrams for a transport, and
// datagrams into calls of the handler registered for their type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/video_transport/back_channel/back_channel_message.h"

namespace KovraRTC {

class MessageDispatcher {
 public:
  static class MessageDispatcherImpl* Create(UdpMessaging* transport);

  virtual int RegHandler(MessageTypes type, IMessageHandler* handler) = 0;
  virtual int SendBcMessage(uint32_t user_id, const BackChannelMessage& message) = 0;
  virtual ~MessageDispatcher() {}
};

class MessageDispatcherImpl : public MessageDispatcher, public IUdpMessagingCallback {
 public:
  explicit MessageDispatcherImpl(UdpMessaging* transport);
  ~MessageDispatcherImpl() override;

  // Registers with the transport's back-channel receiver slot, once.
  int Init();

  int RegHandler(MessageTypes type, IMessageHandler* handler) override;
  int SendBcMessage(uint32_t user_id, const BackChannelMessage& message) override;
  // -1 for a datagram shorter than a header, without the magic, or of a
  // type nobody handles; 0 once a handler ran.
  int OnUdpMessage(const uint8_t* data, int length) override;

  // Datagram of a message (header as held, then the payload).
  static int MessageToBuffer(const BackChannelMessage* message, std::vector<uint8_t>* out);
  // Header fields and a copy of the payload; -1 for null data or < 5 bytes.
  static int BufferToMessage(const uint8_t* data, int length, BackChannelMessage* message,
                             std::vector<uint8_t>* payload);

 private:
  UdpMessaging* transport_;
  std::string address_;
  int port_ = 0;
  std::map<uint8_t, IMessageHandler*> handlers_;
  std::mutex send_lock_;
  std::mutex map_lock_;
  bool initialised_ = false;
};

}  // namespace KovraRTC
