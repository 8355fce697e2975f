// Back-channel datagrams: golden bytes both ways, dispatch by type, and the
// refusals of short or foreign datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/back_channel/message_dispatcher.h"

namespace KovraRTC {
namespace {

class LoopTransport : public UdpMessaging {
 public:
  int Send(const char*, int, uint32_t user_id, const uint8_t* data, int length) override {
    sent.emplace_back(data, data + length);
    users.push_back(user_id);
    return length;
  }
  int StartReceive(IUdpMessagingCallback* cb, UdpReceiverType type) override {
    callbacks[type] = cb;
    ++starts;
    return 0;
  }
  int StopReceive(UdpReceiverType type) override {
    callbacks.erase(type);
    return 0;
  }
  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint32_t> users;
  std::map<int, IUdpMessagingCallback*> callbacks;
  int starts = 0;
};

class RecordingHandler : public IMessageHandler {
 public:
  int OnMessage(const BackChannelMessage& m, uint32_t datagram_length) override {
    types.push_back(m.type);
    lengths.push_back(static_cast<int>(m.payload_length));
    datagram_lengths.push_back(datagram_length);
    const uint8_t* payload = m.payload;  // a packed member: copied, not bound
    payloads.emplace_back(payload, payload + (datagram_length - 5));
    return 0;
  }
  std::vector<int> types, lengths;
  std::vector<uint32_t> datagram_lengths;
  std::vector<std::vector<uint8_t>> payloads;
};

TEST(MessageDispatcherTest, RegistersOnceWithTheTransport) {
  LoopTransport t;
  std::unique_ptr<MessageDispatcherImpl> d(MessageDispatcher::Create(&t));
  d->Init();
  EXPECT_EQ(t.starts, 1);
  EXPECT_EQ(t.callbacks[kUdpReceiverBackChannel], d.get());
}

TEST(MessageDispatcherTest, SendWritesGoldenBytes) {
  LoopTransport t;
  std::unique_ptr<MessageDispatcherImpl> d(MessageDispatcher::Create(&t));
  const uint8_t payload[3] = {0x01, 0x02, 0x03};
  BackChannelMessage m;
  m.type = kGoodBadPicture;
  m.payload_length = 3;
  m.payload = payload;
  EXPECT_EQ(d->SendBcMessage(77, m), 0);
  BackChannelMessage intra;
  intra.type = kIntraRequest;
  EXPECT_EQ(d->SendBcMessage(78, intra), 0);
  ASSERT_EQ(t.sent.size(), 2u);
  EXPECT_EQ(t.sent[0], (std::vector<uint8_t>{0xAA, 0xAA, 0x08, 0x03, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(t.sent[1], (std::vector<uint8_t>{0xAA, 0xAA, 0x03, 0x00, 0x00}));
  EXPECT_EQ(t.users, (std::vector<uint32_t>{77, 78}));
  EXPECT_EQ(sizeof(BackChannelMessage) - sizeof(const uint8_t*), 5u);
}

TEST(MessageDispatcherTest, DispatchByTypeAndRefusals) {
  LoopTransport t;
  std::unique_ptr<MessageDispatcherImpl> d(MessageDispatcher::Create(&t));
  RecordingHandler h3, h4;
  d->RegHandler(kIntraRequest, &h3);
  d->RegHandler(kNetworkStatistics, &h4);
  struct Case {
    std::vector<uint8_t> datagram;
    int result;
    int handled_by;  // 3, 4 or 0
  } cases[] = {
      {{0xAA, 0xAA, 0x03, 0x00, 0x00}, 0, 3},
      {{0xAA, 0xAA, 0x84, 0x12, 0x00, 1, 2}, 0, 4},  // 0x84 reaches the type-4 handler
      {{0xAA, 0xAA, 0x0C, 0x01, 0x00, 9}, -1, 0},   // raw data has no handler
      {{0xAA, 0xAB, 0x03, 0x00, 0x00}, -1, 0},      // bad magic
      {{0xAA, 0xAA, 0x03, 0x00}, -1, 0},            // short
      {{0xAA}, -1, 0},
      {{}, -1, 0},
  };
  for (const Case& c : cases) {
    const size_t before3 = h3.types.size(), before4 = h4.types.size();
    EXPECT_EQ(d->OnUdpMessage(c.datagram.empty() ? nullptr : c.datagram.data(),
                              static_cast<int>(c.datagram.size())),
              c.result);
    EXPECT_EQ(h3.types.size() - before3, c.handled_by == 3 ? 1u : 0u);
    EXPECT_EQ(h4.types.size() - before4, c.handled_by == 4 ? 1u : 0u);
  }
  ASSERT_EQ(h4.types.size(), 1u);
  EXPECT_EQ(h4.types[0], 0x84);
  EXPECT_EQ(h4.lengths[0], 0x12);  // the field as sent, not what arrived
  EXPECT_EQ(h4.payloads[0], (std::vector<uint8_t>{1, 2}));
  // A replaced handler takes over.
  RecordingHandler other;
  d->RegHandler(kIntraRequest, &other);
  const uint8_t intra[5] = {0xAA, 0xAA, 0x03, 0, 0};
  d->OnUdpMessage(intra, 5);
  EXPECT_EQ(other.types.size(), 1u);
  EXPECT_EQ(UdpMessaging::GetReceiverType(intra, 5), kUdpReceiverBackChannel);
  EXPECT_EQ(UdpMessaging::GetReceiverType(intra, 1), kUdpReceiverNone);
}

TEST(MessageDispatcherTest, BufferAndMessageRoundTrip) {
  const std::vector<uint8_t> datagram = {0xAA, 0xAA, 0x09, 0x01, 0x00, 0x02};
  BackChannelMessage m;
  std::vector<uint8_t> payload;
  ASSERT_EQ(MessageDispatcherImpl::BufferToMessage(datagram.data(), 6, &m, &payload), 0);
  EXPECT_EQ(static_cast<int>(m.magic), 0xAAAA);
  EXPECT_EQ(m.type, 9);
  EXPECT_EQ(static_cast<int>(m.payload_length), 1);
  std::vector<uint8_t> back;
  ASSERT_EQ(MessageDispatcherImpl::MessageToBuffer(&m, &back), 0);
  EXPECT_EQ(back, datagram);
  EXPECT_EQ(MessageDispatcherImpl::BufferToMessage(datagram.data(), 4, &m, &payload), -1);
  EXPECT_EQ(MessageDispatcherImpl::MessageToBuffer(nullptr, &back), -1);
}

TEST(BackChannelPayloadTest, NetworkReportGoldenBytesAndSaturation) {
  NetworkReport r;
  r.bandwidth_kbps = 0x1234;
  r.loss = 0.125;
  r.max_burst = 3;
  r.common_burst = 1;
  r.common_burst_count = 7;
  r.rate_spread = -2;
  r.delay_trend = 5;
  uint8_t out[18];
  WriteNetworkReport(r, out);
  const uint8_t golden[18] = {0x12, 0x34, 0x0B, 0x10, 0x00, 0x0D, 3, 1, 7,
                              0x0E, 0x7F, 0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x00, 0x05};
  EXPECT_EQ(0, memcmp(out, golden, 18));
  NetworkReportFields f;
  ASSERT_TRUE(ReadNetworkReport(out, 18, &f));
  EXPECT_EQ(f.bandwidth_kbps, 0x1234);
  EXPECT_EQ(f.loss_q15, 4096);
  EXPECT_EQ(f.spread_word, 0x7FFFFFFEu);
  EXPECT_FALSE(ReadNetworkReport(out, 17, &f));

  // 70,000 kbps and a 300-packet burst saturate instead of wrapping; a loss
  // outside 0..1 is sent as 0.
  r.bandwidth_kbps = 70000;
  r.max_burst = 300;
  r.common_burst_count = 1023;
  r.loss = 1.5;
  WriteNetworkReport(r, out);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[6], 0xFF);
  EXPECT_EQ(out[8], 0xFF);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 0);
}

TEST(BackChannelPayloadTest, GoodBadReportBits) {
  // 10 frames from 0x01020304: good, bad, good x8; then 3 history bits 1,0,1.
  std::vector<uint8_t> results = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<uint8_t> history = {1, 0, 1};
  const std::vector<uint8_t> p = WriteGoodBadReport(0x01020304, results, history);
  EXPECT_EQ(p, (std::vector<uint8_t>{10, 0x01, 0x02, 0x03, 0x04, 0xBF, 0xE8}));
  EXPECT_EQ(GoodBadBit(p.data(), 1), 0);
  EXPECT_EQ(GoodBadBit(p.data(), 9), 1);
  EXPECT_TRUE(WriteGoodBadReport(1, std::vector<uint8_t>(256, 1), {}).empty());
  EXPECT_TRUE(WriteGoodBadReport(1, {}, {}).empty());
}

}  // namespace
}  // namespace KovraRTC
