// Receive side of data streams: reordering, resend requests, broken-stream
// detection, sync handling, the 32-bit wrap and the per-peer stream table.
#include "engine/rtc/peers/stream_message_screener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rtc/peers/peer_data_streams.h"
#include "engine/transport/zel_packets.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

// Feeds numbered messages into a peer's stream table and records what comes out through the
// listener: deliveries, resend requests and broken-stream reports. A result of 0 tells the caller
// to deliver the message itself; 1 means the table has dealt with it by delivering, holding or
// dropping it. The first message of a stream sets its starting number, so tests begin with one
// receive. Time moves only when a test changes now, which stamps arrivals and is passed to
// checkStreamMessage, the call that sends due requests and breaks overdue streams.
struct BrokenReport {
  uint32_t uid;
  uint16_t streamId;
  int code, missed, cached;
};

// The checks inside the callbacks tie this listener to peer 42, and its requests to stream 0xC001.
// A test that uses other stream ids can share it only if it provokes no resend request.
class RecordingListener : public IStreamMessageListener {
 public:
  void onStreamMessage(uint32_t uid, uint16_t, const std::string& payload) override {
    EXPECT_EQ(uid, 42u);
    delivered.push_back(payload);
  }
  void onStreamMessageError(uint32_t uid, uint16_t streamId, int code, int missed,
                            int cached) override {
    broken.push_back({uid, streamId, code, missed, cached});
  }
  void sendStreamMessageNak(uint32_t peerUid, uint16_t streamId,
                            const std::vector<uint32_t>& seqs, uint32_t) override {
    EXPECT_EQ(peerUid, 42u);
    EXPECT_EQ(streamId, 0xC001);
    naks.push_back(seqs);
  }

  // Messages answered with 0 are left to the caller and do not appear here, so the first message
  // of a stream is absent from the expected lists.
  std::vector<std::string> delivered;
  std::vector<BrokenReport> broken;
  std::vector<std::vector<uint32_t>> naks;
};

class PeerStreamsTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kStream = 0xC001;

  // An empty payload is replaced by "m" and the number, because an empty message is the end mark
  // of a stream. Tests that need an end mark build the message by hand.
  int receive(uint32_t seq, const std::string& payload = "") {
    StreamMessage m;
    m.uid = 42;
    m.streamId = kStream;
    m.seq = seq;
    m.receiveTs = now;
    m.payload = payload.empty() ? "m" + std::to_string(seq) : payload;
    return streams.onStreamMessage(m);
  }
  // Uses the entry point for retransmissions but the same text as receive, so a repaired message
  // looks the same in the delivered list.
  int receiveAgain(uint32_t seq) {
    StreamMessage m;
    m.uid = 42;
    m.streamId = kStream;
    m.seq = seq;
    m.receiveTs = now;
    m.payload = "m" + std::to_string(seq);
    return streams.onRexferredStreamMessage(m);
  }
  void sync(uint32_t lastSeq) {
    protocol::PStreamMessageSync s;
    s.streamId = kStream;
    s.lastSeq = lastSeq;
    streams.syncStreamMessage(s, now);
  }
  // Valid only while the stream is in the table: find returns null once an end mark has removed
  // it.
  StreamMessageScreener& screener() { return *streams.find(kStream); }

  uint64_t now = 5000000;
  RecordingListener listener;
  // Must stay below listener: members are built in order of declaration, and this one is given a
  // reference to it.
  PeerDataStreams streams{listener, 42};
};

TEST_F(PeerStreamsTest, GapIsRequestedAndFilledInOrder) {
  EXPECT_EQ(receive(1), 0);  // the caller delivers the first
  EXPECT_EQ(receive(2), 1);
  EXPECT_EQ(receive(4), 1);
  EXPECT_EQ(listener.delivered, std::vector<std::string>{"m2"});
  EXPECT_EQ(screener().cachedCount(), 1u);
  EXPECT_EQ(screener().missing(), std::vector<uint32_t>{3});

  now += 50;
  streams.checkStreamMessage(now, 0);
  ASSERT_EQ(listener.naks.size(), 1u);
  EXPECT_EQ(listener.naks[0], std::vector<uint32_t>{3});

  // Filling the gap releases the held 4 in the same call, right after 3.
  EXPECT_EQ(receiveAgain(3), 1);
  EXPECT_EQ(listener.delivered, (std::vector<std::string>{"m2", "m3", "m4"}));
  EXPECT_TRUE(screener().missing().empty());
  EXPECT_EQ(receive(4), 1);  // duplicate
  EXPECT_EQ(listener.delivered.size(), 3u);
}

TEST_F(PeerStreamsTest, RequestsAreSpacedByThreeTimesThePeerDelay) {
  receive(1);
  receive(3);
  // The steps add up, so requests go out at 0, 100, 200 and 350 ms. The delay passed with a check
  // sets the wait after the request which that check sends: 50 at 200 ms gives 3 x 50 = 150.
  struct {
    uint64_t step;
    int peerDelay;
    size_t naks;
  } steps[] = {
      {0, 0, 1},     // due at once
      {99, 0, 1},    // interval max(0, 100): not yet
      {1, 0, 2},     // 100 ms later
      {100, 50, 3},  // next due now; interval becomes 150
      {149, 50, 3},
      {1, 50, 4},
  };
  for (const auto& s : steps) {
    now += s.step;
    streams.checkStreamMessage(now, s.peerDelay);
    EXPECT_EQ(listener.naks.size(), s.naks) << now;
  }
}

TEST_F(PeerStreamsTest, AtMostTenNumbersPerRequest) {
  receive(1);
  receive(26);  // 2 to 25 missing
  streams.checkStreamMessage(now, 0);
  ASSERT_EQ(listener.naks.size(), 1u);
  // Of the 24 missing numbers the ten lowest go first; delivery in order is waiting for those.
  EXPECT_EQ(listener.naks[0], (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(PeerStreamsTest, MissingMessageBreaksTheStreamAfterFiveSeconds) {
  receive(1);
  receive(2);
  receive(4);
  now += 4999;
  streams.checkStreamMessage(now, 0);
  EXPECT_TRUE(listener.broken.empty());
  now += 1;
  // At exactly 5000 ms it is the missing 3 that breaks the stream, since silence alone needs one
  // millisecond more. The held 4 is delivered although 3 never came.
  streams.checkStreamMessage(now, 0);
  ASSERT_EQ(listener.broken.size(), 1u);
  EXPECT_EQ(listener.broken[0].code, 117);
  EXPECT_EQ(listener.broken[0].missed, 1);
  EXPECT_EQ(listener.broken[0].cached, 1);
  EXPECT_EQ(listener.broken[0].streamId, kStream);
  EXPECT_EQ(listener.delivered, (std::vector<std::string>{"m2", "m4"}));
  // The late 3 is behind what was delivered; 5 follows in order.
  EXPECT_EQ(receive(3), 1);
  // This kind of break keeps the position: the stream goes on after 4, so 5 is delivered through
  // the listener and not handed back with 0.
  EXPECT_EQ(receive(5), 1);
  EXPECT_EQ(listener.delivered.back(), "m5");
}

// A break through silence forgets the position. When 9 comes after 1 it is a new first message,
// and 2 to 8 do not count as missing.
TEST_F(PeerStreamsTest, SilentStreamBreaks) {
  receive(1);
  now += 5000;
  streams.checkStreamMessage(now, 0);
  EXPECT_TRUE(listener.broken.empty());
  now += 1;
  streams.checkStreamMessage(now, 0);
  ASSERT_EQ(listener.broken.size(), 1u);
  EXPECT_EQ(listener.broken[0].missed, 0);
  EXPECT_EQ(listener.broken[0].cached, 0);
  // After a break the next message starts again and goes to the caller.
  EXPECT_EQ(receive(9), 0);
}

TEST_F(PeerStreamsTest, SyncMakesUnseenNumbersMissing) {
  for (uint32_t s = 1; s <= 4; ++s) receive(s);
  // A sync carries no message, so the number it names is itself missing, along with those before
  // it.
  sync(6);
  EXPECT_EQ(screener().missing(), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(screener().lastActivityTs(), now);
  sync(3);  // behind: nothing
  EXPECT_EQ(screener().missing().size(), 2u);
}

TEST_F(PeerStreamsTest, JumpsUpTo201AreRequestedLargerOnesOnlyLogged) {
  // A message 201 ahead leaves 200 missing because it fills its own place, whereas a sync 201
  // ahead leaves all 201. At 202 nothing is requested for either.
  struct {
    bool sync;
    uint32_t ahead;  // above highestSeen
    size_t missing;
    size_t errors;
  } cases[] = {
      {false, 201, 200, 0}, {false, 202, 0, 1}, {true, 201, 201, 0}, {true, 202, 0, 1}};
  for (const auto& c : cases) {
    fakes::scoped_log_recorder recorder;
    RecordingListener l;
    // A new table for each case makes 10 the highest number seen again; the fixture's table would
    // carry the previous jump along.
    PeerDataStreams table(l, 42);
    StreamMessage first;
    first.streamId = kStream;
    first.seq = 10;
    first.payload = "x";
    first.receiveTs = now;
    ASSERT_EQ(table.onStreamMessage(first), 0);
    if (c.sync) {
      protocol::PStreamMessageSync s;
      s.streamId = kStream;
      s.lastSeq = 10 + c.ahead;
      table.syncStreamMessage(s, now);
    } else {
      StreamMessage m = first;
      m.seq = 10 + c.ahead;
      table.onStreamMessage(m);
    }
    EXPECT_EQ(table.find(kStream)->missing().size(), c.missing) << c.sync << " " << c.ahead;
    EXPECT_EQ(recorder->count_containing("bug!!! detect packet error. previous 10 now",
                                         commons::LOG_ERROR),
              c.errors);
  }
}

TEST_F(PeerStreamsTest, SequenceWrapsPast32Bits) {
  EXPECT_EQ(receive(0xFFFFFFFEu), 0);
  EXPECT_EQ(receive(0xFFFFFFFFu), 1);
  EXPECT_EQ(receive(1), 1);
  EXPECT_EQ(screener().missing(), std::vector<uint32_t>{0});
  EXPECT_EQ(receive(0), 1);
  EXPECT_EQ(listener.delivered, (std::vector<std::string>{"m4294967295", "m0", "m1"}));
  EXPECT_EQ(screener().lastDelivered(), 1u);
  // Behind the last delivered (across the wrap) and too far ahead: dropped.
  EXPECT_EQ(receive(0xFFFFFFF0u), 1);
  EXPECT_EQ(receive(1002), 1);
  EXPECT_EQ(receive(1001), 1);
  // The results above are all 1, so this count shows what was kept. With 1 delivered last, 1001 is
  // 1000 ahead and held, while 1002 is 1001 ahead and dropped.
  EXPECT_EQ(screener().cachedCount(), 1u);
}

TEST_F(PeerStreamsTest, SweepEmptiesTheDuplicateScreen) {
  receive(1);
  receive(3);
  EXPECT_EQ(screener().screenedCount(), 2u);
  // No time has passed since the messages arrived, so the screen is emptied whatever their age. It
  // held the first message, 1, as well as 3, which is still waiting for 2.
  streams.sweep(now, true);
  EXPECT_EQ(screener().screenedCount(), 0u);
}

TEST_F(PeerStreamsTest, EndMarkRemovesTheStream) {
  receive(1);
  // The payload stays empty, which makes this an end mark. As 2 is next in order, the stream is
  // removed at once.
  StreamMessage end;
  end.streamId = kStream;
  end.seq = 2;
  end.receiveTs = now;
  EXPECT_EQ(streams.onStreamMessage(end), 1);
  EXPECT_EQ(streams.find(kStream), nullptr);
}

TEST_F(PeerStreamsTest, RetransmittedEndMarkBehindAGapEndsTheStream) {
  receive(1);
  receive(3);
  receive(4);
  StreamMessage end;
  end.streamId = kStream;
  end.seq = 5;
  end.receiveTs = now;
  // With 2 missing, the end mark reports the break and delivers the held 3 and 4 within this call,
  // without a timer check. The stream stays in the table, unlike after an end mark that arrives in
  // order.
  EXPECT_EQ(streams.onRexferredStreamMessage(end), 1);
  ASSERT_EQ(listener.broken.size(), 1u);
  EXPECT_EQ(listener.broken[0].missed, 1);
  EXPECT_EQ(listener.broken[0].cached, 2);
  EXPECT_EQ(listener.delivered, (std::vector<std::string>{"m3", "m4"}));
  EXPECT_TRUE(screener().missing().empty());
}

TEST_F(PeerStreamsTest, OnlyValidStreamIdsGetAScreener) {
  fakes::scoped_log_recorder recorder;
  // The two top bits are flags and the rest must be 1 to 5. So 0x4000 is a flag with number 0, and
  // 0x4006 a flag with number 6.
  const uint16_t bad[] = {0, 6, 0x4000, 0x4006, 0x3FFF};
  for (uint16_t id : bad) {
    StreamMessage m;
    m.streamId = id;
    m.seq = 1;
    m.payload = "x";
    EXPECT_EQ(streams.onStreamMessage(m), 1) << id;
  }
  EXPECT_EQ(streams.size(), 0u);
  EXPECT_EQ(recorder->count_containing("dropped", commons::LOG_WARN), 5u);
  // Every valid id, all flag combinations: the table stops at 20.
  for (uint16_t flags : {0x0000, 0x4000, 0x8000, 0xC000})
    for (uint16_t n = 1; n <= 5; ++n) {
      StreamMessage m;
      m.streamId = static_cast<uint16_t>(flags | n);
      m.seq = 1;
      m.payload = "x";
      EXPECT_EQ(streams.onStreamMessage(m), 0);
    }
  // Four flag combinations times five numbers: the id check alone bounds the table.
  EXPECT_EQ(streams.size(), 20u);
}

TEST_F(PeerStreamsTest, MissingTableIsBounded) {
  fakes::scoped_log_recorder recorder;
  receive(1);
  // A sender announcing 201 new numbers each time, far faster than they expire.
  for (uint32_t i = 1; i <= 10; ++i) sync(1 + 201 * i);
  EXPECT_EQ(screener().missing().size(), StreamMessageScreener::kMaxMissing);
  EXPECT_GT(recorder->count_containing("not requested", commons::LOG_WARN), 0u);
}

TEST(StreamMessage, TakesTheWireFields) {
  protocol::PStreamMessage wire;
  wire.uid = 5;
  wire.streamId = 0x8002;
  wire.seq = 77;
  wire.sentTs = 1234;
  wire.payload = "hello";
  StreamMessage m = StreamMessage::fromWire(wire, 99, 1);
  EXPECT_EQ(m.uid, 5u);
  EXPECT_EQ(m.streamId, 0x8002);
  EXPECT_EQ(m.seq, 77u);
  EXPECT_EQ(m.ts, 1234u);
  EXPECT_EQ(m.receiveTs, 99u);
  EXPECT_EQ(m.linkId, 1);
  EXPECT_EQ(m.payload, "hello");
  // A receive time of 0 is not kept but replaced by a non-zero one, so a caller without a time can
  // pass 0.
  EXPECT_GT(StreamMessage::fromWire(wire, 0, 0).receiveTs, 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
