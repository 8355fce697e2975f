// The engine context: task contexts and their announcements, the profile,
// DNS look-ups outside the service's life, the services' start and stop,
// and the video profile table it answers from.
#include "engine/rtc/core/rtc_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/net/dns_parser_manager.h"
#include "engine/rtc/media/media_engine_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/media/video_profile.h"
#include "engine/services/cache_file.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

// Exercises an RtcContext built on an idle engine and a recording event handler. The context owns
// the task contexts handed to it, and this pointer is how their deletion becomes visible: each
// traced task context appends a line to the vector it points at. The fixture sets it before
// building the context and clears it after destroying the context. Tests that need services call
// startService with a scratch directory and then stopService, while the others use the context as
// constructed.
std::vector<std::string>* g_trace = nullptr;

// N is the id the context files the object under, so TracedContext<2> is what getTaskContext(2)
// finds. The name tells apart two objects that share an id.
template <int N>
class TracedContext : public TaskContextBase<N> {
 public:
  explicit TracedContext(std::string name) : name_(std::move(name)) {}
  // Runs when the owner deletes the object. With no fixture alive the pointer is null and nothing
  // is recorded.
  ~TracedContext() override {
    if (g_trace) g_trace->push_back("deleted " + name_);
  }

 private:
  std::string name_;
};


class RtcContextTest : public ::testing::Test {
 protected:
  RtcContextTest() {
    g_trace = &trace;
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.appId = "app";
    c.deviceId = "test-device";
    int marker = 0;
    // The marker's address is just a value to recognise: it is compared below, while the marker
    // still exists, and not read through.
    c.context = &marker;
    context = std::make_unique<RtcContext>(engine, c);
    EXPECT_EQ(context->startContext, &marker);
  }
  // The context goes first because deleting it deletes the task contexts it still holds, and their
  // destructors write to the trace. Clearing the pointer earlier would lose those entries.
  ~RtcContextTest() override {
    context.reset();
    g_trace = nullptr;
  }

  std::vector<std::string> trace;
  fakes::IdleRtcEngine engine;
  fakes::RecordingRtcEventHandler handler;
  // Declared after the engine and the handler it is constructed with, so both outlive it in member
  // destruction order as well.
  std::unique_ptr<RtcContext> context;
};

TEST_F(RtcContextTest, TakesItsIdentityFromTheStartContext) {
  EXPECT_EQ(context->appId, "app");
  EXPECT_EQ(context->deviceId, "test-device");
  // The data directory stays empty until startService supplies one, whereas the event loop checked
  // next is there from construction.
  EXPECT_TRUE(context->dataDir.empty());
  EXPECT_NE(context->eventLoop.base(), nullptr);
  EXPECT_EQ(context->packetObserver.load(), nullptr);
}

// resetTaskContext takes ownership and returns true both for a new id and for a replacement. The
// call context in the notification follows the object filed under id 2.
TEST_F(RtcContextTest, ASecondContextOfTheSameIdReplacesTheFirst) {
  auto* first = new TracedContext<2>("first");
  auto* second = new TracedContext<2>("second");
  EXPECT_TRUE(context->resetTaskContext(first));
  EXPECT_EQ(context->notification.callContext(), first);
  EXPECT_TRUE(context->resetTaskContext(second));
  // The first object is gone by now, so its deletion is read from the trace and its pointer is not
  // used again.
  EXPECT_EQ(trace, std::vector<std::string>{"deleted first"});
  EXPECT_EQ(context->getTaskContext(2), second);
  EXPECT_EQ(context->notification.callContext(), second);
  // Id 7 has its own place, so adding it must leave the holder of id 2 alone.
  EXPECT_TRUE(context->resetTaskContext(new TracedContext<7>("other")));
  EXPECT_EQ(context->getTaskContext(2), second);
}

TEST_F(RtcContextTest, RemovingAnUnknownIdAnnouncesNothing) {
  auto* call = new TracedContext<2>("call");
  context->resetTaskContext(call);
  // A miss returns false and must have no side effect: the call context stays set and nothing is
  // deleted. Removing id 2 afterwards does all three things at once: it clears the call context,
  // deletes the object and empties the lookup.
  EXPECT_FALSE(context->removeTaskContext(5));
  EXPECT_EQ(context->notification.callContext(), call);
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(context->removeTaskContext(2));
  EXPECT_EQ(context->notification.callContext(), nullptr);
  EXPECT_EQ(trace, std::vector<std::string>{"deleted call"});
  EXPECT_EQ(context->getTaskContext(2), nullptr);
}

TEST_F(RtcContextTest, TheContextDeletesTheTaskContextsItHolds) {
  context->resetTaskContext(new TracedContext<2>("a"));
  context->resetTaskContext(new TracedContext<3>("b"));
  context.reset();
  // Just the number of deletions is checked, so the order in which the two go is left open.
  EXPECT_EQ(trace.size(), 2u);
}

TEST_F(RtcContextTest, TheProfileIsMadeOnceAndReplacedBySetProfile) {
  JsonWrapper* first = context->getProfile();
  EXPECT_EQ(context->getProfile(), first);
  EXPECT_EQ(first->toString(), "{}");
  auto* set = new JsonWrapper("{\"x\":1}");
  context->setProfile(set);
  // The same pointer comes back, so setProfile adopts the object it is given instead of copying
  // it.
  EXPECT_EQ(context->getProfile(), set);
}

TEST_F(RtcContextTest, DnsLookupsOutsideTheServiceReturnNullAndNeverAnswer) {
  bool called = false;
  // startService has not been called in this test. Both values of the last argument are tried, and
  // each must give null and leave the callback alone.
  EXPECT_EQ(context->queryDns(this, "example.test",
                              [&called](int, const std::vector<std::string>&) { called = true; },
                              false),
            nullptr);
  EXPECT_EQ(context->queryDns(this, "example.test",
                              [&called](int, const std::vector<std::string>&) { called = true; },
                              true),
            nullptr);
  EXPECT_FALSE(called);
}

TEST_F(RtcContextTest, ServicesLiveFromStartToStop) {
  fakes::scratch_dir dir;
  protocol::CmdStartService start;
  start.dataDir = dir.path();
  start.pluginDir = dir.path();
  context->startService(start);
  EXPECT_EQ(context->dataDir, dir.path());
  EXPECT_NE(context->dnsParserManager(), nullptr);
  EXPECT_NE(context->networkMonitor(), nullptr);
  ASSERT_NE(context->pluginManager(), nullptr);
  EXPECT_EQ(context->cacheManager.cacheFile(), dir.path() + "/kovrasdk.dat");
  EXPECT_EQ(context->cacheManager.reportCacheFile(), dir.path() + "/kovrareport.dat");
  // Called for its effect: once it has been asked for, hasReportService reports true, and
  // stopService has to undo that.
  context->getReportService();
  EXPECT_TRUE(context->hasReportService());

  context->stopService();
  EXPECT_EQ(context->dnsParserManager(), nullptr);
  EXPECT_EQ(context->networkMonitor(), nullptr);
  EXPECT_EQ(context->pluginManager(), nullptr);
  EXPECT_FALSE(context->hasReportService());
}

TEST_F(RtcContextTest, TheCacheFilesAreLoadedWhenPresent) {
  fakes::scratch_dir dir;
  {
    // Written before startService, because that call is what loads the files.
    cache::CacheDocument document;
    document.__set_lastSid("abc");
    ASSERT_TRUE(cache::writeCacheFile(dir.path() + "/kovrasdk.dat", document));
  }
  // Left by an older version: a JSON document, which does not decode.
  {
    FILE* old = std::fopen((dir.path() + "/kovrareport.dat").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("{\"k\":{}}", old);
    std::fclose(old);
  }
  protocol::CmdStartService start;
  // The trailing slash is deliberate. The other service test passes the directory without one, and
  // both forms must lead to the same file names.
  start.dataDir = dir.path() + "/";
  context->startService(start);
  EXPECT_TRUE(context->cacheManager.cache().__isset.lastSid);
  EXPECT_EQ(context->cacheManager.cache().lastSid, "abc");
  // A file that cannot be decoded leaves the report cache unset and empty, and does not stop the
  // other cache from loading.
  EXPECT_FALSE(context->cacheManager.reportCache().__isset.reportCacheList);
  EXPECT_TRUE(context->cacheManager.reportCache().reportCacheList.empty());
  context->stopService();
}

TEST_F(RtcContextTest, MediaEngineContextLockingIsNotSupported) {
  context->setMediaEngineContext(IMediaEngineContext::create());
  ASSERT_NE(context->mediaEngineContext(), nullptr);
  alignas(16) unsigned char storage[64] = {};
  auto& media = *reinterpret_cast<che::chat_engine_context_t*>(storage);
  EXPECT_EQ(context->mediaEngineContext()->lockContext(media), -4);
  EXPECT_EQ(context->mediaEngineContext()->unlockContext(media), -4);
}

TEST_F(RtcContextTest, VideoProfileTableLookups) {
  VideoNetOptions options;
  // With the second argument true, profile 30 comes back upright, 360 wide and 640 high.
  ASSERT_TRUE(context->getVideoOptionsByProfile(30, true, options));
  EXPECT_EQ(options.width, 360);
  EXPECT_EQ(options.height, 640);
  EXPECT_EQ(options.frameRate, 15);
  EXPECT_EQ(options.bitrate, 400);
  EXPECT_EQ(options.codec, -1);  // not written

  // A profile that is not in the table returns false and must leave the caller's options as they
  // were, shown by the width of 11.
  VideoNetOptions untouched;
  untouched.width = 11;
  EXPECT_FALSE(context->getVideoOptionsByProfile(31, false, untouched));
  EXPECT_EQ(untouched.width, 11);

  ASSERT_TRUE(context->getVideoOptionsByProfile(100, false, options));
  EXPECT_EQ(options.frameRate, 24);
  EXPECT_EQ(options.bitrate, 1000);
  ASSERT_TRUE(context->getVideoOptionsByProfile(72, false, options));
  EXPECT_EQ(options.bitrate, 13500);

  // The custom values are then found under profile -1, through the same lookup as the table rows.
  EXPECT_EQ(context->setVideoProfileEx(1000, 700, 20, 900), 0);
  ASSERT_TRUE(context->getVideoOptionsByProfile(-1, false, options));
  EXPECT_EQ(options.width, 1000);
  EXPECT_EQ(options.height, 700);
  EXPECT_EQ(options.frameRate, 20);
  EXPECT_EQ(options.bitrate, 900);
}

// The limit is given in bits per second and the options in thousands, so 250999 becomes 250 by
// whole division, below the 1130 that profile 50 has without a cap. The cap needs both keys: with
// the flag alone, or the limit alone, the bitrate stays 1130. The limitation getter still reports
// 1000 in the last case, since it does not depend on the flag.
TEST_F(RtcContextTest, TheDeviceProfileCanCapTheBitrate) {
  context->setProfile(new JsonWrapper("{\"audioEngine\":{\"lurex\":true,\"maxBitRateSupported\":250999}}"));
  EXPECT_TRUE(VideoProfile::quorinApp(*context, false));
  EXPECT_EQ(VideoProfile::getVideoBitrateLimitation(*context, -1), 250999);
  VideoNetOptions options;
  ASSERT_TRUE(context->getVideoOptionsByProfile(50, false, options));
  EXPECT_EQ(options.bitrate, 250);

  context->setProfile(new JsonWrapper("{\"audioEngine\":{\"lurex\":true}}"));
  ASSERT_TRUE(context->getVideoOptionsByProfile(50, false, options));
  EXPECT_EQ(options.bitrate, 1130);
  context->setProfile(new JsonWrapper("{\"audioEngine\":{\"maxBitRateSupported\":1000}}"));
  ASSERT_TRUE(context->getVideoOptionsByProfile(50, false, options));
  EXPECT_EQ(options.bitrate, 1130);
  EXPECT_EQ(VideoProfile::getVideoBitrateLimitation(*context, -1), 1000);
  EXPECT_FALSE(VideoProfile::quorinApp(*context, false));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
