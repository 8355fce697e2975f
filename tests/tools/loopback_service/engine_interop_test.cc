// The engine's own control-server client against the loopback service: what
// a join on this machine gets, and the error codes the refusal texts reach.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/transport/zelk_client.h"
#include "tests/fakes/fake_transport_context.h"
#include "tests/tools/loopback_service/loopback_test_client.h"

namespace kovra {
namespace loopback {
namespace test {
namespace {

class ZelkEvents : public sigslot::has_slots<> {
 public:
  void onResult(const rtc::signal::ZelkEventData& e) {
    rtc::signal::ZelkEventData copy = e;
    copy.server = nullptr;
    copy.timedOutServers = nullptr;
    events.push_back(copy);
  }
  std::vector<rtc::signal::ZelkEventData> events;
};

// One engine client aimed at the service's control port only.
class EngineJoin {
 public:
  explicit EngineJoin(uint16_t control_port) {
    ctx.string_lists["rtc.zelk_list"] = {"127.0.0.1"};
    ctx.ints["rtc.zelk_port"] = control_port;
    rtc::ZelkClient::Context c;
    c.joinSignal = &join;
    c.resultSignal = &result;
    result.connect(&events, &ZelkEvents::onResult);
    client = std::make_unique<rtc::ZelkClient>(ctx, c);
  }

  // Joins and runs the engine loop until the first result; false on none.
  bool joinAndWait(const std::string& key, const std::string& channel, uint32_t uid) {
    rtc::ZelkJoinInfo info;
    info.channelKey = key;
    info.channelName = channel;
    info.info = "info";
    info.uid = uid;
    join.emit(info);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (events.events.empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      event_base_loop(ctx.engine.base(), EVLOOP_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  fakes::fake_transport_context ctx;
  sigslot::signal<sigslot::thread::st, const rtc::ZelkJoinInfo&> join;
  sigslot::signal<sigslot::thread::st, const rtc::signal::ZelkEventData&> result;
  ZelkEvents events;
  std::unique_ptr<rtc::ZelkClient> client;
};

TEST(EngineInteropTest, EngineJoinGetsChannelUserAndThisEdgeServer) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EngineJoin engine(service.controlPort());
  ASSERT_TRUE(engine.joinAndWait("app", "interop-room", 0));
  const rtc::signal::ZelkEventData& e = engine.events.events.front();
  EXPECT_EQ(0u, e.code);
  EXPECT_EQ(0u, e.error);
  EXPECT_NE(0u, e.cid);
  EXPECT_NE(0u, e.uid);
  EXPECT_EQ(e.uid, engine.client->uid());
  EXPECT_EQ("127.0.0.1", e.wanIp);
  ASSERT_EQ(1u, e.zelList.size());
  EXPECT_EQ("127.0.0.1", e.zelList[0].address);
  EXPECT_EQ(service.edgePort(), e.zelList[0].port);
  // The ticket the engine will log in with is the one for its cid and uid.
  EXPECT_EQ(createChannel(service.controlPort(), "interop-room", e.uid).ticket,
            e.zelList[0].ticket);
}

TEST(EngineInteropTest, RefusalTextsReachTheEnginesErrorCodes) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  struct Case {
    const char* key;
    const char* channel;
    uint32_t code;
  };
  const Case cases[] = {
      {"bad-key", "room", 101},
      {"app", "bad-channel", 102},
      {"expired-key", "room", 109},
      {"invalid-key", "room", 110},
  };
  for (const Case& c : cases) {
    EngineJoin engine(service.controlPort());
    ASSERT_TRUE(engine.joinAndWait(c.key, c.channel, 1)) << c.key << "/" << c.channel;
    EXPECT_EQ(c.code, engine.events.events.front().code) << c.key << "/" << c.channel;
    EXPECT_TRUE(engine.events.events.front().zelList.empty());
  }
}

TEST(EngineInteropTest, RefuseCodeOptionGivesTheGenericServerError) {
  ServiceOptions options;
  options.refuseCode = 42;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  EngineJoin engine(service.controlPort());
  ASSERT_TRUE(engine.joinAndWait("app", "room", 1));
  EXPECT_EQ(105u, engine.events.events.front().code);
  EXPECT_EQ(42u, engine.events.events.front().error);
}

}  // namespace
}  // namespace test
}  // namespace loopback
}  // namespace kovra
