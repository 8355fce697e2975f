// The sending side of the request queue: what each operation frames and
// queues, what it refuses, and the synchronous send with its time-out,
// mapping and pairing of answers.
#include "engine/rtc/front/rtc_engine_request.h"

#include <event2/event.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/packet.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "tests/fakes/engine_test_support.h"

namespace kovra {
namespace rtc {
namespace {

using commons::cjson::JsonWrapper;

// Fixture without an engine: a bare event loop, a queue on it and the request object under test.
// The queue's handler only stores frames, so a test sees the exact bytes. The members depend on
// each other in declaration order: the queue takes the loop's base and its handler writes to
// frames, so both must be built before it and outlive it.
class RtcEngineRequestTest : public ::testing::Test {
 protected:
  // Runs the loop once: every queued frame reaches `frames`.
  std::vector<std::string> drain() {
    // The non-blocking flag makes this return at once when nothing is queued, so a test can also
    // use it to prove that a refused call left no frame.
    event_base_loop(loop.base(), EVLOOP_NONBLOCK);
    std::vector<std::string> out;
    // Swapping empties the member, so a second drain returns just what was queued since the first.
    out.swap(frames);
    return out;
  }
  // Reads the command number, low byte first, from bytes 4 and 5, behind two 16-bit fields. The
  // casts to uint8_t matter because char may be signed: a byte of 0x80 or more would otherwise
  // spread ones into the upper bits.
  static uint16_t uriOf(const std::string& frame) {
    return static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) |
                                 (static_cast<uint8_t>(frame[5]) << 8));
  }

  commons::event_engine loop;
  std::vector<std::string> frames;
  RequestQueue queue{loop.base(), [this](std::string& frame) { frames.push_back(frame); }};
  RtcEngineRequest request{queue};
};

// Nothing runs the loop until drain(), so all nine calls pile up first. The expected numbers are
// not ascending, which makes the comparison prove call order and not just the set of commands.
TEST_F(RtcEngineRequestTest, OperationsQueueTheirCommandsInOrder) {
  RtcEngineContextEx context;
  context.configDir = "c";
  EXPECT_EQ(request.startService(context), 0);
  EXPECT_EQ(request.joinChannel(nullptr, "room", nullptr, 9), 0);
  EXPECT_EQ(request.setParameters("{\"a\":1}"), 0);
  EXPECT_EQ(request.setProfile("{}", true), 0);
  EXPECT_EQ(request.reportCallRate("id", 3, nullptr), 0);
  EXPECT_EQ(request.sendStreamMessage(1, 2, "m", 1), 0);
  EXPECT_EQ(request.sendReportMessage("r", 1, 4), 0);
  const int ids[] = {3000};
  const int values[] = {1};
  EXPECT_EQ(request.reportPimloCounters(ids, values, 1, 5), 0);
  commons::network::network_info_t info;
  EXPECT_EQ(request.notifyNetworkChange(std::move(info)), 0);

  const std::vector<std::string> got = drain();
  std::vector<uint16_t> uris;
  for (const auto& f : got) uris.push_back(uriOf(f));
  EXPECT_EQ(uris, (std::vector<uint16_t>{1, 3, 5, 11, 10, 15, 16, 21, 13}));
}

TEST_F(RtcEngineRequestTest, JoinTakesEmptyTextsForNullAndStampsTheRequestTime) {
  // The two clock readings bracket the call, so the stamp can be checked without knowing the exact
  // time.
  const uint64_t before = commons::steady_ms();
  ASSERT_EQ(request.joinChannel(nullptr, "c", nullptr, 7), 0);
  const uint64_t after = commons::steady_ms();
  auto got = drain();
  ASSERT_EQ(got.size(), 1u);
  commons::unpacker u(got[0].data(), got[0].size(), 2);
  protocol::CmdJoinChannel cmd;
  cmd.unmarshall(u);
  ASSERT_FALSE(u.failed());
  EXPECT_GE(cmd.requestTs, before);
  EXPECT_LE(cmd.requestTs, after);
  EXPECT_EQ(cmd.channelKey, "");
  EXPECT_EQ(cmd.info, "");
  // Header 6, time stamp 8, empty key 2, channel name 2 + 1, empty info 2, uid 4: 25 bytes. An
  // empty text still costs its two length bytes.
  EXPECT_EQ(got[0].size(), 6u + 8u + 2u + 3u + 2u + 4u);
}

TEST_F(RtcEngineRequestTest, RefusedRequestsQueueNothing) {
  EXPECT_EQ(request.setParameters(""), -2);
  // Too large for one frame.
  EXPECT_EQ(request.setParameters(std::string(70000, 'x')), -2);
  // A layout whose second region has width 0.
  VideoCompositingLayout::Region regions[2];
  regions[0].uid = 1;
  regions[0].width = 1;
  regions[0].height = 1;
  regions[1].uid = 2;
  regions[1].width = 0;
  regions[1].height = 1;
  VideoCompositingLayout layout;
  layout.regions = regions;
  layout.regionCount = 2;
  EXPECT_EQ(request.setVideoCompositingLayout(layout), -2);
  // Repairing the width leaves the zero uid as the one remaining fault, so this refusal comes from
  // the uid check.
  regions[1].width = 1;
  regions[1].uid = 0;
  EXPECT_EQ(request.setVideoCompositingLayout(layout), -2);
  // A packer without a whole header.
  commons::packer shortFrame;
  shortFrame.push(static_cast<uint16_t>(0));
  EXPECT_EQ(request.post(shortFrame), -2);
  EXPECT_TRUE(drain().empty());
}

// The length decides what is copied, not the terminator: a copy that stopped at the zero byte
// would give one byte, and one that ignored the length would bring in the ignored tail.
TEST_F(RtcEngineRequestTest, LayoutCopiesApplicationDataBytesExactly) {
  VideoCompositingLayout::Region region;
  region.uid = 4;
  region.width = 0.5;
  region.height = 0.5;
  VideoCompositingLayout layout;
  layout.regions = &region;
  layout.regionCount = 1;
  layout.appData = "a\0b-ignored";
  layout.appDataLength = 3;
  ASSERT_EQ(request.setVideoCompositingLayout(layout), 0);
  auto got = drain();
  ASSERT_EQ(got.size(), 1u);
  commons::unpacker u(got[0].data(), got[0].size(), 2);
  protocol::CmdSeiLayout cmd;
  cmd.unmarshall(u);
  ASSERT_FALSE(u.failed());
  EXPECT_EQ(cmd.appData, std::string("a\0b", 3));
  EXPECT_EQ(cmd.backgroundColor, "");
  ASSERT_EQ(cmd.regions.size(), 1u);
  EXPECT_EQ(cmd.regions[0].uid, 4u);
}

// The length covers the whole frame including its own two bytes: 2 + 2 + 2 + 1 = 7. The expected
// string needs its explicit size because it contains zero bytes.
TEST_F(RtcEngineRequestTest, PostOfABuiltFrameFillsInTheLength) {
  commons::packer p;
  p << static_cast<uint16_t>(0) << static_cast<uint16_t>(9) << static_cast<uint8_t>(1);
  ASSERT_EQ(request.post(p), 0);
  auto got = drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::string("\x07\x00\x00\x00\x09\x00\x01", 7));
}

// Answers carry no request id and are paired by queue order. A request that timed out must
// therefore keep its place, or its late answer would go to the next waiter.
TEST_F(RtcEngineRequestTest, SendTimesOutWithMinusTenAndALateAnswerIsDropped) {
  JsonWrapper first;
  // Nobody runs the loop: no answer comes.
  EXPECT_EQ(request.getParameters("[\"a\"]", first, 20), -10);
  EXPECT_FALSE(first.isValid());

  int second = 1;
  JsonWrapper answer;
  // The call blocks until it is answered, so it needs a thread of its own; the long limit is just
  // an upper bound.
  std::thread waiter([&] { second = request.getParameters("[\"b\"]", answer, 10000); });
  // A count of 2 shows that the timed-out request is still listed and that the second one has
  // joined it. Answering earlier could find the second request not yet queued.
  ASSERT_TRUE(fakes::wait_until([&] { return queue.pending_count() == 2; }));
  // The engine thread answers both requests in queue order: the first answer
  // finds its waiter gone, the second reaches the second request.
  queue.set_promise_result(JsonWrapper("{\"late\":1}"));
  queue.set_promise_result(JsonWrapper("{\"own\":2}"));
  waiter.join();
  EXPECT_EQ(second, 0);
  EXPECT_EQ(answer.toString(), "{\"own\":2}");
}

TEST_F(RtcEngineRequestTest, ConcurrentSendsEachGetTheirOwnAnswer) {
  constexpr int kSenders = 4;
  std::vector<std::thread> senders;
  // The vectors get their full size before the first thread starts, so no element moves while a
  // sender uses it; each sender writes its own slot. The initial 1 differs from success.
  std::vector<int> results(kSenders, 1);
  std::vector<JsonWrapper> answers(kSenders);
  std::vector<std::string> queries(kSenders);
  for (int i = 0; i < kSenders; ++i) {
    queries[i] = "[\"k" + std::to_string(i) + "\"]";
    // The index is captured by value because the loop variable changes while the threads run.
    senders.emplace_back(
        [&, i] { results[i] = request.getParameters(queries[i], answers[i], 10000); });
  }
  // The engine thread's side: answer each frame with its own query text.
  int answered = 0;
  // Frames may arrive over several passes, so the count is kept across them. Answering in frame
  // order is what pairs each echo with its sender.
  ASSERT_TRUE(fakes::wait_until([&] {
    event_base_loop(loop.base(), EVLOOP_NONBLOCK);
    for (const auto& f : frames) {
      commons::unpacker u(f.data(), f.size(), 2);
      protocol::CmdGetParameters cmd;
      cmd.unmarshall(u);
      JsonWrapper echo;
      echo.setObjectType();
      echo.setStringValue("query", cmd.parameters.c_str());
      queue.set_promise_result(std::move(echo));
      ++answered;
    }
    // Without this the next pass would answer the same frames again and shift the pairing.
    frames.clear();
    return answered == kSenders;
  }));
  for (auto& t : senders) t.join();
  for (int i = 0; i < kSenders; ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_STREQ(answers[i].getStringValue("query", ""), queries[i].c_str());
  }
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
