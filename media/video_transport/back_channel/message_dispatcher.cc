/*
 * Converts back-channel messages to datagrams and back. Outgoing messages are serialised into a
 * local buffer and handed to the transport; incoming datagrams are checked, split into header and
 * payload copy, and passed to the handler registered for their type. Init registers the dispatcher
 * with the transport and the destructor withdraws it, so the transport has to outlive the
 * dispatcher. Sending and handler lookup use separate locks and do not block each other.
 */
#include "media/video_transport/back_channel/message_dispatcher.h"

#include <cstring>

namespace KovraRTC {

UdpReceiverType UdpMessaging::GetReceiverType(const uint8_t* data, int length) {
  if (data == nullptr || length < kBackChannelHeaderSize) return kUdpReceiverNone;
  return (data[0] == 0xAA && data[1] == 0xAA) ? kUdpReceiverBackChannel : kUdpReceiverNone;
}

// The caller owns the returned object. Construction alone receives nothing; Init does the
// registering.
MessageDispatcherImpl* MessageDispatcher::Create(UdpMessaging* transport) {
  MessageDispatcherImpl* d = new MessageDispatcherImpl(transport);
  d->Init();
  return d;
}

MessageDispatcherImpl::MessageDispatcherImpl(UdpMessaging* transport) : transport_(transport) {}

MessageDispatcherImpl::~MessageDispatcherImpl() {
  // Without the check, a dispatcher that never registered could remove another receiver's
  // registration.
  if (initialised_ && transport_) transport_->StopReceive(kUdpReceiverBackChannel);
}

int MessageDispatcherImpl::Init() {
  // A skipped call also returns 0, so the result does not tell whether registration took place.
  if (initialised_ || transport_ == nullptr) return 0;
  transport_->StartReceive(this, kUdpReceiverBackChannel);
  initialised_ = true;
  return 0;
}

int MessageDispatcherImpl::RegHandler(MessageTypes type, IMessageHandler* handler) {
  std::lock_guard<std::mutex> lock(map_lock_);
  // A second registration replaces the first, and a null handler makes the type unhandled. Lookup
  // masks the type to 7 bits, so only keys 0 to 127 can be found.
  handlers_[static_cast<uint8_t>(type)] = handler;
  return 0;
}

int MessageDispatcherImpl::MessageToBuffer(const BackChannelMessage* message,
                                           std::vector<uint8_t>* out) {
  if (message == nullptr || out == nullptr ||
      (message->payload_length > 0 && message->payload == nullptr))
    return -1;
  out->resize(kBackChannelHeaderSize + message->payload_length);
  uint8_t* p = out->data();
  p[0] = static_cast<uint8_t>(message->magic >> 8);
  p[1] = static_cast<uint8_t>(message->magic);
  p[2] = message->type;
  // The length goes low byte first, unlike the magic: 300 is written as 2C 01.
  p[3] = static_cast<uint8_t>(message->payload_length);
  p[4] = static_cast<uint8_t>(message->payload_length >> 8);
  if (message->payload_length > 0)
    std::memcpy(p + kBackChannelHeaderSize, message->payload, message->payload_length);
  return 0;
}

int MessageDispatcherImpl::BufferToMessage(const uint8_t* data, int length,
                                           BackChannelMessage* message,
                                           std::vector<uint8_t>* payload) {
  if (data == nullptr || length < kBackChannelHeaderSize || message == nullptr ||
      payload == nullptr)
    return -1;
  message->magic = static_cast<uint16_t>((data[0] << 8) | data[1]);
  message->type = data[2];
  message->payload_length = static_cast<uint16_t>(data[3] | (data[4] << 8));
  // Takes every byte after the header, even if the length field says otherwise. message->payload
  // points into this vector, which must stay alive and unchanged while the message is used.
  payload->assign(data + kBackChannelHeaderSize, data + length);
  message->payload = payload->data();
  return 0;
}

int MessageDispatcherImpl::SendBcMessage(uint32_t user_id, const BackChannelMessage& message) {
  std::vector<uint8_t> datagram;
  if (MessageToBuffer(&message, &datagram) != 0) return -1;
  // Held during the transport's Send, which therefore must not call SendBcMessage on this
  // dispatcher again.
  std::lock_guard<std::mutex> lock(send_lock_);
  if (transport_)
    transport_->Send(address_.c_str(), port_, user_id, datagram.data(),
                     static_cast<int>(datagram.size()));
  return 0;
}

int MessageDispatcherImpl::OnUdpMessage(const uint8_t* data, int length) {
  // The length first: the magic is two bytes of what may be a shorter datagram.
  if (data == nullptr || length < kBackChannelHeaderSize) return -1;
  if (data[0] != 0xAA || data[1] != 0xAA) return -1;
  BackChannelMessage message;
  std::vector<uint8_t> payload;
  BufferToMessage(data, length, &message, &payload);
  IMessageHandler* handler = nullptr;
  {
    // Released before the handler runs, so a handler may itself call RegHandler.
    std::lock_guard<std::mutex> lock(map_lock_);
    // The top bit is ignored: 0x81 reaches the handler registered for 0x01.
    auto it = handlers_.find(static_cast<uint8_t>(message.type & 0x7F));
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler == nullptr) return -1;
  // Handlers bound their reads by the datagram length, not by the field.
  handler->OnMessage(message, static_cast<uint32_t>(length));
  return 0;
}

}  // namespace KovraRTC
