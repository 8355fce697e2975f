// Two whole engines in one process with the recording media engine, joined
// through the loopback service, audio flowing, inside a network namespace
// whose lo drops a share of the datagrams (tests/e2e/netob_namespace_check.sh
// makes it and sets KOVRA_NETOB_NAMESPACE_LOSS, and the command that starts
// the loss once both engines are in the call; outside it the test skips).
// With loss, once the links hold 16 samples each engine's application hears
// onNetworkQuality(0, tx, rx) with both levels 2 or 3 and a pair for the
// peer, and status payloads cross the edge. Without loss the pair is 1, 1
// and, since a loss-free link makes the status repeat count 0, no status
// payload crosses after the first link sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/netob/basic_net_observer.h"
#include "engine/netob/net_observer_factory.h"
#include "engine/netob/net_observer_payloads.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/front/rtc_engine.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "media/audio_engine/i_audio_transport.h"
#include "media/audio_engine/i_jitter_statistics.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/recording_chat_engine.h"
#include "tools/loopback_service/loopback_service.h"

namespace kovra {
namespace rtc {
namespace {

constexpr char kNamespaceAppId[] = "0123456789abcdef0123456789abcdef";
// The links ping about every 2.4 s; 16 samples take some 40 s under loss.
constexpr int kRunLimitMs = 54000;

class QualityEvents : public IRtcEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char*, uint32_t uid, int) override { uid_ = uid; }
  void onNetworkQuality(uint32_t uid, int tx, int rx) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({uid, tx, rx});
  }
  struct Event {
    uint32_t uid;
    int tx, rx;
  };
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  uint32_t uid() const { return uid_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::atomic<uint32_t> uid_{0};
};

// The observer's log lines with the thread that wrote them: each engine's
// observer runs on that engine's own thread, which tells the two apart.
class TacticsLog : public commons::log_bridge {
 public:
  TacticsLog()
      : savedFilters_(commons::log_config::enabled_filters.load()),
        saved_(commons::set_log_bridge(this)) {
    commons::log_config::set_log_filters(commons::LOG_INFO | commons::LOG_WARN |
                                         commons::LOG_ERROR | commons::LOG_DEBUG);
  }
  ~TacticsLog() override {
    commons::set_log_bridge(saved_);
    commons::log_config::set_log_filters(savedFilters_);
  }
  bool LogToExternal(int level, int, int, const char* text) override {
    if (text == nullptr) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if ((level & (commons::LOG_WARN | commons::LOG_ERROR)) != 0) problems_.push_back(text);
    if (std::strstr(text, "[tactics]") != nullptr) lines_.push_back({std::this_thread::get_id(), text});
    return true;
  }
  // The warnings and errors, for a failed run.
  void dumpProblems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& p : problems_) std::fprintf(stderr, "  log: %s\n", p.c_str());
  }
  int StartLogService(const char*, int) override { return 0; }
  void StopLogService() override {}
  void SetLogFileToExternal(const char*, int) override {}
  void SetLogFilterToExternal(unsigned) override {}
  void FlushLogFile() override {}

  struct Line {
    std::thread::id thread;
    std::string text;
  };
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  size_t count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.text.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  // Threads that wrote a line with the fragment.
  size_t threads(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::thread::id> ids;
    for (const auto& l : lines_)
      if (l.text.find(fragment) != std::string::npos) ids.insert(l.thread);
    return ids.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::string> problems_;
  uint32_t savedFilters_;
  commons::log_bridge* saved_;
};

struct Engine {
  fakes::scratch_dir dir;
  QualityEvents events;
  fakes::RecordingChatEngine media;
  RtcEngine* engine = nullptr;
  std::atomic<int> sendFailures{0};
};

ChatEngineEntries namespaceEntries() {
  ChatEngineEntries entries = ChatEngineEntries::product();
  entries.createChatEngine = &fakes::RecordingChatEngine::create;
  entries.findChatEngineProfile = &fakes::RecordingChatEngine::findProfile;
  entries.userManagerPendingView = &fakes::RecordingChatEngine::pendingView;
  entries.userManagerClearUserViews = &fakes::RecordingChatEngine::clearViews;
  entries.userManagerBindUserView = &fakes::RecordingChatEngine::bindView;
  entries.registerVideoRenderFactory = &fakes::RecordingChatEngine::registerRenderFactory;
  entries.registerAudioFrameObserver = &fakes::RecordingChatEngine::registerAudioObserver;
  entries.registerVideoFrameObserver = &fakes::RecordingChatEngine::registerVideoObserver;
  return entries;
}

loopback::ServiceOptions namespaceService() {
  loopback::ServiceOptions o;
  o.host = "127.0.0.1";
  o.controlPort = 0;
  o.edgePort = 0;
  return o;
}

// A new engine of e, initialised in its own folder and pointed at the
// service's control server, with the extra parameters ("" for none, else
// ",\"key\":value..."); 0 on success.
int startEngine(Engine& e, int controlPort, const std::string& extra) {
  e.engine = new RtcEngine();
  RtcEngineContextEx c;
  c.eventHandler = &e.events;
  c.appId = kNamespaceAppId;
  c.configDir = e.dir.path();
  c.dataDir = e.dir.path();
  c.pluginDir = e.dir.path();
  if (e.engine->initializeEx(c) != 0) return -1;
  const std::string zelk = "{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":" +
                           std::to_string(controlPort) + extra + "}";
  return e.engine->setParameters(zelk.c_str());
}

TEST(NetObserverNamespaceTest, QualityAndStatusOverALossyLoopback) {
  const char* lossText = std::getenv("KOVRA_NETOB_NAMESPACE_LOSS");
  if (lossText == nullptr) GTEST_SKIP() << "run by tests/e2e/netob_namespace_check.sh";
  const int loss = std::atoi(lossText);

  TacticsLog log;
  netob::installNetObserverFactory();
  ChatEngineLib::setEntriesForTesting(namespaceEntries());
  loopback::LoopbackService service(namespaceService(), [](const std::string&) {});
  ASSERT_EQ(0, service.start());
  std::thread serving([&service] { service.run(); });

  Engine a, b;
  std::atomic<bool> flowing{false};
  std::thread media;
  // However the test ends: the media thread stopped, the engines released,
  // the service stopped, the process-wide settings put back.
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } done{[&] {
    flowing = false;
    if (media.joinable()) media.join();
    if (::testing::Test::HasFailure()) log.dumpProblems();
    for (Engine* e : {&a, &b}) {
      if (e->engine != nullptr) e->engine->release(true);
      e->engine = nullptr;
    }
    service.stop();
    if (serving.joinable()) serving.join();
    fakes::RecordingChatEngine::install(nullptr);
    ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());
    CallManagerImpl::setStandardNetObserverFactory(nullptr);
  }};
  for (Engine* e : {&a, &b}) {
    // Repairs off: the edge counts the packets it re-sends in its sent
    // total while the link does not count them as received, so with
    // repairs the down-link figure would read every repair as one more loss.
    ASSERT_EQ(0, startEngine(*e, service.controlPort(), ",\"rtc.resend\":false"));
  }
  for (Engine* e : {&a, &b}) {
    fakes::RecordingChatEngine::install(&e->media);
    ASSERT_EQ(0, e->engine->joinChannel(kNamespaceAppId, "netob", "", 0));
    ASSERT_TRUE(fakes::wait_until([&] { return e->events.uid() != 0; }, 15000));
    ASSERT_TRUE(fakes::wait_until([&] { return e->media.transport() != nullptr; }, 5000));
  }
  const uint32_t uidA = a.events.uid(), uidB = b.events.uid();

  // The media engine's part: a 20 ms audio packet from each side, and the
  // jitter buffer's figures for the peer every second.
  flowing = true;
  media = std::thread([&] {
    const std::string payload(160, 'm');
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (int tick = 0; flowing.load(); ++tick) {
      for (Engine* e : {&a, &b})
        if (e->media.transport()->sendAudioPacket(reinterpret_cast<const uint8_t*>(payload.data()),
                                                  static_cast<uint16_t>(payload.size()), 6, 1, ts,
                                                  seq) != 0)
          ++e->sendFailures;
      ++seq;
      ts += 320;
      if (tick % 50 == 0) {
        for (Engine* e : {&a, &b}) {
          media::IJitterStatistics::JitterStatistics js;
          js.delay = 60;
          js.delay2 = 40;
          js.firstSeq = 0;
          js.lastSeq = 50;
          js.duration = 1000;
          const uint32_t peer = e == &a ? uidB : uidA;
          if (e->media.statistics() != nullptr)
            e->media.statistics()->GetJitterStatistics(static_cast<int>(peer), &js);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Audio crosses both ways (a link's login can take a few tries under loss).
  ASSERT_TRUE(fakes::wait_until(
      [&] { return a.media.receivedAudio().size() >= 20 && b.media.receivedAudio().size() >= 20; },
      20000))
      << "received audio: A " << a.media.receivedAudio().size() << ", B "
      << b.media.receivedAudio().size() << "; failed sends: A " << a.sendFailures.load()
      << ", B " << b.sendFailures.load();

  // The loss starts once both are in the call: under loss a join can take
  // the control-server client many tries, which is not what this run is
  // about.
  if (const char* setup = std::getenv("KOVRA_NETOB_NAMESPACE_LOSS_SETUP")) {
    ASSERT_EQ(0, std::system(setup)) << setup;
  }

  auto statusFrom = [&](uint32_t uid) {
    return log.count("[tactics] audio peer uid " + std::to_string(uid) + " seq");
  };
  // Engines whose link tracker has taken its n-th sample (sizes below 16
  // are logged once per tracker, 16 with every later sample too).
  auto enginesWithSamples = [&](int n) {
    return log.threads("size:" + std::to_string(n) + " ts:");
  };
  const auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
  };

  // Both engines' links have their first sample; a status still in flight
  // arrives within the grace.
  ASSERT_TRUE(fakes::wait_until([&] { return enginesWithSamples(1) >= 2; }, kRunLimitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t fromAAtFirstSample = statusFrom(uidA), fromBAtFirstSample = statusFrom(uidB);

  // Sixteen samples on both, then one more statistics round (2 s).
  const bool sixteen = fakes::wait_until([&] { return enginesWithSamples(16) >= 2; },
                                         kRunLimitMs - elapsedMs());
  const int sixteenMs = elapsedMs();
  // One more statistics round (2 s) for the quality events; under loss the
  // status goes out only now (the smoothed loss needs the 16 samples), up
  // to three copies a cycle, each crossing two lossy hops: a few cycles for
  // both directions.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  if (loss > 0)
    fakes::wait_until(
        [&] {
          return statusFrom(uidA) > fromAAtFirstSample && statusFrom(uidB) > fromBAtFirstSample;
        },
        5000);
  flowing = false;
  media.join();
  std::printf("# loss %d %%: 16 link samples after %d ms; status payloads from A %zu (%zu at the "
              "first sample), from B %zu (%zu)\n",
              loss, sixteenMs, statusFrom(uidA), fromAAtFirstSample, statusFrom(uidB),
              fromBAtFirstSample);
  ASSERT_TRUE(sixteen) << "the links did not reach 16 samples";

  for (Engine* e : {&a, &b}) {
    SCOPED_TRACE(e == &a ? "engine A" : "engine B");
    const uint32_t peer = e == &a ? uidB : uidA;
    const auto events = e->events.events();
    ASSERT_FALSE(events.empty());
    // The last local pair, and a pair for the peer.
    const QualityEvents::Event* local = nullptr;
    bool peerPair = false;
    for (const auto& ev : events) {
      if (ev.uid == 0) local = &ev;
      if (ev.uid == peer) peerPair = true;
    }
    ASSERT_NE(local, nullptr);
    std::printf("# loss %d %%: %s local tx %d rx %d, %zu events\n", loss, e == &a ? "A" : "B",
                local->tx, local->rx, events.size());
    EXPECT_TRUE(peerPair);
    if (loss > 0) {
      EXPECT_GE(local->tx, 2);
      EXPECT_LE(local->tx, 3);
      EXPECT_GE(local->rx, 2);
      EXPECT_LE(local->rx, 3);
    } else {
      EXPECT_EQ(local->tx, 1);
      EXPECT_EQ(local->rx, 1);
    }
  }
  if (loss > 0) {
    EXPECT_GT(statusFrom(uidA), fromAAtFirstSample);
    EXPECT_GT(statusFrom(uidB), fromBAtFirstSample);
  } else {
    EXPECT_EQ(statusFrom(uidA), fromAAtFirstSample);
    EXPECT_EQ(statusFrom(uidB), fromBAtFirstSample);
  }

}


// Three engines in a call: A speaks in other users' names, B watches,
// C is the one A names. The observers are the product's, made through a
// factory of this test that, on the engine thread after every statistics
// round, lets A send its forged status records (50 in C's name with a loss
// of 97, then 10,000 naming a new uid each) and notes what B's observer
// holds; C sends one record of its own (a loss of 5). B takes C's own
// figure and never the forged one, counts the records it dropped,
// and its table holds only the two other users of the call.
// Run by tests/e2e/netob_namespace_check.sh with KOVRA_NETOB_FORGED set.
namespace forged {

std::atomic<int> made{0};
std::atomic<uint32_t> victim{0};
std::atomic<bool> sent{false};
std::atomic<int> rounds{0};
std::atomic<size_t> peers{0};
std::atomic<int> victimLoss{-1};
std::atomic<bool> victimForged{false};
std::atomic<bool> victimOwn{false};
std::atomic<uint32_t> dropped{0};

std::string frameOf(uint32_t uid, uint32_t loss) {
  netob::p_lastmile_ob<netob::Variant::kCommunication> ob;
  ob.uid = uid;
  ob.network.downLoss = loss;
  ob.network.upLoss = loss;
  commons::packer p;
  ob.pack(p);
  return std::string(p.data(), p.length());
}

class Observer : public netob::BasicNetObserver<netob::Variant::kCommunication> {
 public:
  Observer(CallContext& call, int role) : BasicNetObserver(call), call_(call), role_(role) {}
  void onCallStat() override {
    BasicNetObserver::onCallStat();
    const uint32_t c = victim.load();
    if (role_ == 0 && c != 0 && !sent.load() && call_.callManager() != nullptr) {
      for (int i = 0; i < 50; ++i) {
        std::string payload = frameOf(c, 97);
        call_.callManager()->sendNetObMessage(payload);
      }
      for (uint32_t i = 0; i < 10000; ++i) {
        std::string payload = frameOf(2000000 + i, 97);
        call_.callManager()->sendNetObMessage(payload);
      }
      sent = true;
    }
    // C speaks for itself every round: a loss of 5 that B takes.
    if (role_ == 2 && c != 0 && call_.callManager() != nullptr) {
      std::string payload = frameOf(c, 5);
      call_.callManager()->sendNetObMessage(payload);
    }
    if (role_ == 1) {
      peers = audioPeers().size();
      const int loss = c != 0 ? getPeerDownLinkLostRate(c) : -1;
      victimLoss = loss;
      if (loss == 97) victimForged = true;
      if (loss == 5) victimOwn = true;
      dropped = foreignRecords();
      ++rounds;
    }
  }

 private:
  CallContext& call_;
  const int role_;
};

netob::INetObserver* make(CallContext& call, bool broadcasting) {
  if (broadcasting) return netob::createNetObserver(call, true);
  return new Observer(call, made++);
}

}  // namespace forged

TEST(NetObserverNamespaceTest, ForgedStatusRecordsChangeNothing) {
  if (std::getenv("KOVRA_NETOB_FORGED") == nullptr)
    GTEST_SKIP() << "run by tests/e2e/netob_namespace_check.sh";
  ChatEngineLib::setEntriesForTesting(namespaceEntries());
  CallManagerImpl::setStandardNetObserverFactory(&forged::make);
  loopback::LoopbackService service(namespaceService(), [](const std::string&) {});
  ASSERT_EQ(0, service.start());
  std::thread serving([&service] { service.run(); });

  Engine a, b, c;
  Engine* const all[] = {&a, &b, &c};
  std::atomic<bool> flowing{false};
  std::thread media;
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } done{[&] {
    flowing = false;
    if (media.joinable()) media.join();
    for (Engine* e : all) {
      if (e->engine != nullptr) e->engine->release(true);
      e->engine = nullptr;
    }
    service.stop();
    if (serving.joinable()) serving.join();
    fakes::RecordingChatEngine::install(nullptr);
    ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());
    CallManagerImpl::setStandardNetObserverFactory(nullptr);
  }};
  for (Engine* e : all) {
    ASSERT_EQ(0, startEngine(*e, service.controlPort(), ""));
  }
  // Joined in order, so the factory makes A's observer first, then B's.
  for (Engine* e : all) {
    fakes::RecordingChatEngine::install(&e->media);
    ASSERT_EQ(0, e->engine->joinChannel(kNamespaceAppId, "forged", "", 0));
    ASSERT_TRUE(fakes::wait_until([&] { return e->events.uid() != 0; }, 15000));
    ASSERT_TRUE(fakes::wait_until([&] { return e->media.transport() != nullptr; }, 5000));
  }
  ASSERT_EQ(forged::made.load(), 3);
  const uint32_t uidC = c.events.uid();

  flowing = true;
  media = std::thread([&] {
    const std::string payload(160, 'm');
    uint16_t seq = 0;
    uint32_t ts = 0;
    while (flowing.load()) {
      for (Engine* e : all)
        e->media.transport()->sendAudioPacket(reinterpret_cast<const uint8_t*>(payload.data()),
                                              static_cast<uint16_t>(payload.size()), 6, 1, ts, seq);
      ++seq;
      ts += 320;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(fakes::wait_until(
      [&] { return b.media.receivedAudio().size() >= 20 && c.media.receivedAudio().size() >= 20; },
      20000));
  forged::victim = uidC;
  ASSERT_TRUE(fakes::wait_until([&] { return forged::victimOwn.load(); }, 10000))
      << "C's own record did not reach B";
  ASSERT_TRUE(fakes::wait_until([&] { return forged::sent.load(); }, 10000)) << "A sent nothing";
  // The records cross the edge; B's next rounds show what they did.
  const int roundsAtSend = forged::rounds.load();
  ASSERT_TRUE(fakes::wait_until([&] { return forged::rounds.load() >= roundsAtSend + 2; }, 20000));
  flowing = false;
  media.join();
  std::printf("# forged: B dropped %u records, holds %zu peers, C's loss there %d\n",
              forged::dropped.load(), forged::peers.load(), forged::victimLoss.load());
  // C's own records (and its engine's) set its figure; A's never do.
  EXPECT_FALSE(forged::victimForged.load());
  EXPECT_NE(forged::victimLoss.load(), 97);
  EXPECT_LE(forged::peers.load(), 2u);
  // Most of the burst crossed the edge (a loopback socket drops the rest).
  EXPECT_GE(forged::dropped.load(), 1000u);
}

// An audio-only call at 45 % loss with the built-in tables: the loss row
// (codec "QERD", 8 frames, interleave 5) reaches both media engines, and
// the only link turns poor, so that each engine allows a second link. The
// service offers its edge at two ports (the engine puts no two links on one
// edge server) and keeps both links of a user, so each user's second link
// logs in at the edge. Once the loss is gone, a link's down-link is good
// enough again: each engine shuts the other link down, its tracker goes
// (the open rule sees one tracked link again) and its quit reaches the edge.
// Run by tests/e2e/netob_namespace_check.sh with KOVRA_NETOB_DUAL_LINK set,
// the loss made and removed by the commands it gives.
TEST(NetObserverNamespaceTest, DualAudioLinkOverALossyLoopback) {
  const char* setup = std::getenv("KOVRA_NETOB_NAMESPACE_LOSS_SETUP");
  const char* teardown = std::getenv("KOVRA_NETOB_NAMESPACE_LOSS_TEARDOWN");
  if (std::getenv("KOVRA_NETOB_DUAL_LINK") == nullptr || setup == nullptr || teardown == nullptr)
    GTEST_SKIP() << "run by tests/e2e/netob_namespace_check.sh";

  TacticsLog log;
  netob::installNetObserverFactory();
  ChatEngineLib::setEntriesForTesting(namespaceEntries());
  std::mutex serviceMutex;
  std::vector<std::string> serviceLines;
  loopback::ServiceOptions options = namespaceService();
  options.keepUserLinks = true;
  options.secondEdgePort = 0;
  loopback::LoopbackService service(options, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    serviceLines.push_back(line);
  });
  ASSERT_EQ(0, service.start());
  std::thread serving([&service] { service.run(); });
  // Lines of the edge that begin with the prefix and name the user, at
  // either port (port 0), the first (1) or the second (2).
  auto edgeLines = [&](const std::string& prefix, uint32_t uid, int port) {
    const std::string user = " uid " + std::to_string(uid) + " from ";
    std::lock_guard<std::mutex> lock(serviceMutex);
    size_t n = 0;
    for (const auto& l : serviceLines)
      n += l.rfind("loopback service: " + prefix, 0) == 0 && l.find(user) != std::string::npos &&
                   l.find("refused") == std::string::npos &&
                   (port == 0 ||
                    (port == 2) == (l.find(" at the second edge port") != std::string::npos))
               ? 1
               : 0;
    return n;
  };
  // Accepted logins of a user.
  auto loginsOf = [&](uint32_t uid, int port = 0) { return edgeLines("login cid ", uid, port); };

  Engine a, b;
  std::atomic<bool> flowing{false};
  bool lossOn = false;
  std::thread media;
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } done{[&] {
    if (lossOn) (void)std::system(teardown);
    flowing = false;
    if (media.joinable()) media.join();
    if (::testing::Test::HasFailure()) log.dumpProblems();
    for (Engine* e : {&a, &b}) {
      if (e->engine != nullptr) e->engine->release(true);
      e->engine = nullptr;
    }
    service.stop();
    if (serving.joinable()) serving.join();
    fakes::RecordingChatEngine::install(nullptr);
    ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());
    CallManagerImpl::setStandardNetObserverFactory(nullptr);
  }};
  for (Engine* e : {&a, &b}) {
    ASSERT_EQ(0, startEngine(*e, service.controlPort(), ",\"rtc.resend\":false"));
  }
  for (Engine* e : {&a, &b}) {
    fakes::RecordingChatEngine::install(&e->media);
    ASSERT_EQ(0, e->engine->joinChannel(kNamespaceAppId, "netob", "", 0));
    ASSERT_TRUE(fakes::wait_until([&] { return e->events.uid() != 0; }, 15000));
    ASSERT_TRUE(fakes::wait_until([&] { return e->media.transport() != nullptr; }, 5000));
  }
  const uint32_t uidA = a.events.uid(), uidB = b.events.uid();

  flowing = true;
  media = std::thread([&] {
    const std::string payload(160, 'm');
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (int tick = 0; flowing.load(); ++tick) {
      for (Engine* e : {&a, &b})
        if (e->media.transport()->sendAudioPacket(reinterpret_cast<const uint8_t*>(payload.data()),
                                                  static_cast<uint16_t>(payload.size()), 6, 1, ts,
                                                  seq) != 0)
          ++e->sendFailures;
      // Recording and playout go on at 100 frames a second: a healthy device.
      for (Engine* e : {&a, &b}) {
        e->media.addEngineEvents(21, 2);
        e->media.addEngineEvents(22, 2);
      }
      ++seq;
      ts += 320;
      if (tick % 50 == 0) {
        for (Engine* e : {&a, &b}) {
          media::IJitterStatistics::JitterStatistics js;
          js.delay = 60;
          js.delay2 = 40;
          js.firstSeq = 0;
          js.lastSeq = 50;
          js.duration = 1000;
          const uint32_t peer = e == &a ? uidB : uidA;
          if (e->media.statistics() != nullptr)
            e->media.statistics()->GetJitterStatistics(static_cast<int>(peer), &js);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(fakes::wait_until(
      [&] { return a.media.receivedAudio().size() >= 20 && b.media.receivedAudio().size() >= 20; },
      20000));
  ASSERT_EQ(0, std::system(setup)) << setup;
  lossOn = true;
  const auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
  };

  // The loss row on both media engines. Without video statistics it comes
  // from the audio table (minimum delay raised to 100); where the media
  // engine reports video statistics in an audio-only call the video table
  // is used from then on, whose loss row is the same but for 300 ms.
  auto lossRow = [](Engine& e) {
    const auto codec = e.media.callsStartingWith("setStringParameter(che.audio.codec.name,QERD)");
    const auto frames = e.media.callsStartingWith("setMultiFrameInterleave(8,5)");
    const auto a100 = e.media.callsStartingWith("setNetEQMinimumPlayoutDelay(100)");
    const auto v300 = e.media.callsStartingWith("setNetEQMinimumPlayoutDelay(300)");
    return !codec.empty() && !frames.empty() && (!a100.empty() || !v300.empty());
  };
  const std::string openLine = "[tactics] open audio dual stream avg_rtt";
  // Each engine sends its status only once its link tracker holds sixteen
  // samples, and at 45 % loss the pongs that bring them come slowly: about
  // a minute on an idle machine, past 70 s on a busy one.
  // Each user's second link at the edge: an accepted login at each port
  // (which link takes which port is the engine's choice; a link that logs
  // in again does so at its own port).
  auto bothLinks = [&](uint32_t uid) { return loginsOf(uid, 1) >= 1 && loginsOf(uid, 2) >= 1; };
  const bool chosen = fakes::wait_until(
      [&] {
        return lossRow(a) && lossRow(b) && log.threads(openLine) >= 2 && bothLinks(uidA) &&
               bothLinks(uidB);
      },
      150000);
  const int chosenMs = elapsedMs();
  const size_t openers = log.threads(openLine);
  std::printf("# dual link: loss row on A %d B %d, opened by %zu engine(s), logins of A %zu (%zu "
              "at the second port) B %zu (%zu) after %d ms; audio table %zu, video table %zu "
              "choices; status payloads from A %zu B %zu; engines with 16 link samples %zu\n",
              lossRow(a) ? 1 : 0, lossRow(b) ? 1 : 0, openers, loginsOf(uidA),
              loginsOf(uidA, 2), loginsOf(uidB), loginsOf(uidB, 2), chosenMs,
              log.count("ext:audioMode"),
              log.count("ext:recvVideoMode"),
              log.count("[tactics] audio peer uid " + std::to_string(uidA) + " seq"),
              log.count("[tactics] audio peer uid " + std::to_string(uidB) + " seq"),
              log.threads("size:16 ts:"));
  for (Engine* e : {&a, &b})
    for (const auto& c : e->media.callsStartingWith("setNetEQMinimumPlayoutDelay"))
      std::printf("# dual link: %s %s\n", e == &a ? "A" : "B", c.c_str());
  ASSERT_TRUE(chosen);
  // Each engine's observer chose the audio table's loss row, and the media
  // engine took it.
  EXPECT_EQ(log.threads("framecount/interleave:8/5 codec:QERD duration:60 jitter:0 "
                        "ext:audioMode success:0"),
            2u);

  // Both engines opened the second link, and both users' second links
  // logged in at the edge.
  EXPECT_EQ(openers, 2u);
  EXPECT_TRUE(bothLinks(uidA));
  EXPECT_TRUE(bothLinks(uidB));

  // The loss goes: within 40 s one link of each engine has a good enough
  // down-link (7 of its newest 8 samples below 20 %) and the other is shut
  // down.
  const size_t quitsA = edgeLines("quit cid ", uidA, 0), quitsB = edgeLines("quit cid ", uidB, 0);
  ASSERT_EQ(0, std::system(teardown)) << teardown;
  lossOn = false;
  const auto clean = std::chrono::steady_clock::now();
  const std::string closeLine = "[tactics] dual close audio link for id:";
  const bool closed = fakes::wait_until([&] { return log.threads(closeLine) >= 2; }, 40000);
  const int closedMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - clean)
                                            .count());
  std::printf("# dual link: closed by %zu engine(s) %d ms after the loss went\n",
              log.threads(closeLine), closedMs);
  ASSERT_TRUE(closed);

  // Per engine: the link it shut down, and the sample lines after it. The
  // kept link's next sample finds one tracked link: a tracker left behind
  // would make the open rule log error 6 at every sample.
  struct AfterClose {
    std::thread::id thread;
    int shutId = -1;
    std::string shut;  // the sample line's start for the shut link
    size_t keptSamples = 0, shutSamples = 0, error6 = 0, closes = 0;
  };
  auto afterClose = [&] {
    std::vector<AfterClose> out;
    for (const auto& l : log.lines()) {
      AfterClose* mine = nullptr;
      for (auto& e : out)
        if (e.thread == l.thread) mine = &e;
      const size_t at = l.text.find(closeLine);
      if (mine == nullptr) {
        if (at == std::string::npos) continue;
        AfterClose e;
        e.thread = l.thread;
        e.shutId = std::atoi(l.text.c_str() + at + closeLine.size());
        e.shut = "add audio link qos:" + std::to_string(e.shutId) + " ";
        e.closes = 1;
        out.push_back(e);
        continue;
      }
      if (at != std::string::npos) ++mine->closes;
      if (l.text.find("set dual linkd error 6") != std::string::npos) ++mine->error6;
      if (l.text.find("add audio link qos:") != std::string::npos)
        ++(l.text.find(mine->shut) != std::string::npos ? mine->shutSamples : mine->keptSamples);
    }
    return out;
  };
  EXPECT_TRUE(fakes::wait_until(
      [&] {
        const auto engines = afterClose();
        return engines.size() == 2 && engines[0].keptSamples >= 2 && engines[1].keptSamples >= 2;
      },
      15000));
  for (const auto& e : afterClose()) {
    SCOPED_TRACE("the engine that shut down link " + std::to_string(e.shutId));
    EXPECT_EQ(1u, e.closes);
    EXPECT_GE(e.keptSamples, 2u);
    EXPECT_EQ(0u, e.shutSamples);
    EXPECT_EQ(0u, e.error6);
  }
  // The shut links said goodbye at the edge.
  EXPECT_TRUE(fakes::wait_until(
      [&] {
        return edgeLines("quit cid ", uidA, 0) > quitsA && edgeLines("quit cid ", uidB, 0) > quitsB;
      },
      5000));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
