// Large-group streaming's worker as the media facade drives it: the mode,
// the thread started and stopped by the facade's calls, decision runs on
// the tick clock, and a stop that does not wait forever for a stuck engine.
#include "media/video_engine/group_conf_streaming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/recording_chat_engine.h"
#include "tests/fakes/recording_group_streaming_video.h"
#include "tests/fakes/stepped_clock.h"
#include "tests/fakes/thread_names.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

// A media engine whose video engine also answers large-group streaming.
class StreamingChatEngine : public fakes::RecordingChatEngine,
                            public fakes::RecordingGroupStreamingVideo {};

// Polls every 5 ms on the real clock, since the worker runs on its own thread while only the tick
// clock is stepped. The condition is tested before the deadline, so one that already holds returns
// without sleeping.
bool GroupConfStreamingWaitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Builds the engine report a decision run reads: five connected remote users, 11 to 15, each with
// a 640 x 360 view and picture, then the unconnected row for uid 0, which makes the count of 6.
// The last line carries the send settings in force, so bps and fps decide whether a run has
// something to change.
std::string FiveUserReport(int bps, int fps) {
  std::string text = " users: 6\n";
  for (unsigned uid = 11; uid <= 15; ++uid)
    text += " size 640 x 360 rendered 40 high 1 vedio 640 x 360 uid " + std::to_string(uid) +
            " connected 1 \n";
  text += " size 0 x 0 rendered 0 high 1 vedio 0 x 0 uid 0 connected 0 \n";
  return text + " bpscfg " + std::to_string(bps) + " fpscfg " + std::to_string(fps) +
         " sizecfg 640 x 360 \n";
}

// The prefix match is case-sensitive, and the tests depend on it: "set" picks the send settings
// such as setCodecRates, while "S" picks SetUserStream.
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& call : calls)
    if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
  return out;
}

// The clock and the engine are fixture members and each streaming object is a local of its test,
// so the object is gone before the things it points to.
class GroupConfStreamingTest : public ::testing::Test {
 protected:
  // Thread counts are taken over the whole process. A worker left by an earlier test would falsify
  // them, and a fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(kovra::fakes::ThreadsNamed("StreamingModuleThread"), 0); }
  // The streaming object of a facade in large-group mode whose video
  // engine exists.
  std::unique_ptr<GroupConfStreaming> LargeGroup() {
    // The mode is accepted only while neither engine exists, so both are hidden for the call and
    // shown again afterwards. With either one visible, enableLargeGroupCall would be ignored and
    // no worker would ever start.
    engine_.provideAudioEngine = false;
    engine_.provideVideoEngine = false;
    std::unique_ptr<GroupConfStreaming> streaming(new GroupConfStreaming(&engine_, &clock_));
    streaming->enableLargeGroupCall(true);
    engine_.provideAudioEngine = true;
    engine_.provideVideoEngine = true;
    return streaming;
  }
  // Waits until the worker has read the clock twice more, so that at least
  // one whole tick saw the time as it is now.
  void WaitForTicks() {
    // A failed ASSERT in here returns from this helper only; the calling test carries on.
    const int reads = clock_.reads();
    ASSERT_TRUE(GroupConfStreamingWaitFor([&] { return clock_.reads() >= reads + 2; }));
  }

  test::VieTraceLines trace_;
  fakes::SteppedClock clock_;
  StreamingChatEngine engine_;
};

// Takes the engines away one at a time: either one alone is enough to refuse a change of mode, in
// both directions.
TEST_F(GroupConfStreamingTest, TheModeIsTakenOnlyBeforeTheEnginesExist) {
  GroupConfStreaming streaming(&engine_, &clock_);
  EXPECT_EQ(streaming.engine(), &engine_);
  EXPECT_FALSE(streaming.largeGroupCall());
  // An audio engine exists: ignored.
  engine_.provideVideoEngine = false;
  streaming.enableLargeGroupCall(true);
  EXPECT_FALSE(streaming.largeGroupCall());
  engine_.provideAudioEngine = false;
  streaming.enableLargeGroupCall(true);
  EXPECT_TRUE(streaming.largeGroupCall());
  // Two calls asked for true, but only the accepted one is traced.
  EXPECT_EQ(trace_.Count(KovraRTC::kTraceInfo, "[MYDEBUG] large group call true"), 1);
  // A video engine exists: ignored again.
  engine_.provideVideoEngine = true;
  streaming.enableLargeGroupCall(false);
  EXPECT_TRUE(streaming.largeGroupCall());
}

// Both engines are present but the mode was never turned on, so the start calls neither reach the
// video engine nor create a thread.
TEST_F(GroupConfStreamingTest, OutsideLargeGroupModeNothingStarts) {
  GroupConfStreaming streaming(&engine_, &clock_);
  streaming.videoEngineWillStart();
  streaming.engineStarted();
  EXPECT_FALSE(streaming.running());
  EXPECT_EQ(kovra::fakes::ThreadsNamed("StreamingModuleThread"), 0);
  EXPECT_TRUE(engine_.fakes::RecordingGroupStreamingVideo::calls().empty());
}

TEST_F(GroupConfStreamingTest, WithoutAVideoEngineNoWorkerStarts) {
  std::unique_ptr<GroupConfStreaming> streaming = LargeGroup();
  // LargeGroup leaves the video engine visible; hiding it again gives a facade in the right mode
  // with nothing to stream to.
  engine_.provideVideoEngine = false;
  streaming->videoEngineWillStart();
  streaming->engineStarted();
  EXPECT_FALSE(streaming->running());
  EXPECT_TRUE(engine_.fakes::RecordingGroupStreamingVideo::calls().empty());
}

// Follows one worker through its whole life: start, the four-second limit, a run that changes
// settings, a run that does not, stop, and a second start.
TEST_F(GroupConfStreamingTest, TheWorkerDecidesEveryFourSecondsOfTheTickClock) {
  std::unique_ptr<GroupConfStreaming> streaming = LargeGroup();
  // 500000 bps and 15 fps differ from the 80000 and 12 chosen for five users, so the first run has
  // to set both.
  engine_.setReport(FiveUserReport(500000, 15));
  streaming->videoEngineWillStart();
  EXPECT_EQ(engine_.fakes::RecordingGroupStreamingVideo::calls(),
            std::vector<std::string>{"EnableManyParties(true)"});
  streaming->engineStarted();
  ASSERT_TRUE(streaming->running());
  EXPECT_EQ(kovra::fakes::ThreadsNamed("StreamingModuleThread"), 1);
  streaming->engineStarted();  // once only
  EXPECT_EQ(kovra::fakes::ThreadsNamed("StreamingModuleThread"), 1);

  // Lets the worker take its starting time from the unmoved clock; the exact 4001 ms duration
  // expected below depends on that.
  WaitForTicks();
  clock_.Advance(4000);  // not more than 4 s yet
  WaitForTicks();
  EXPECT_EQ(engine_.reports(), 0);
  EXPECT_EQ(streaming->decisionRuns(), 0);

  clock_.Advance(1);
  // Waits for the last call of the run. The checks after it read without waiting, which works
  // because the streams and the bitrate are set earlier in the same run.
  ASSERT_TRUE(GroupConfStreamingWaitFor([&] {
    return Only(engine_.fakes::RecordingGroupStreamingVideo::calls(), "setCodecRates").size() == 1;
  }));
  EXPECT_EQ(engine_.reports(), 1);
  EXPECT_EQ(Only(engine_.fakes::RecordingGroupStreamingVideo::calls(), "set"),
            (std::vector<std::string>{"setMaxVideoBitrate(80000)", "setCodecRates(0,12)"}));
  EXPECT_EQ(Only(engine_.fakes::RecordingGroupStreamingVideo::calls(), "SetUserStream").size(), 5u);
  EXPECT_EQ(trace_.Count(KovraRTC::kTraceInfo, "[STREAMING] Duration: 4001 ms"), 1);

  // The next run, with those settings in force, sets the streams only.
  engine_.fakes::RecordingGroupStreamingVideo::clear();
  engine_.setReport(FiveUserReport(80000, 12));
  // The duration counts from the previous run, not from the start: 4500 ms here, although the
  // clock has moved 8501 ms in all.
  clock_.Advance(4500);
  ASSERT_TRUE(GroupConfStreamingWaitFor([&] { return engine_.reports() == 2; }));
  // The report is fetched before the streams are set, so seeing the second report does not yet
  // mean that the run is over.
  ASSERT_TRUE(GroupConfStreamingWaitFor([&] {
    return Only(engine_.fakes::RecordingGroupStreamingVideo::calls(), "SetUserStream").size() == 5;
  }));
  EXPECT_EQ(trace_.Count(KovraRTC::kTraceInfo, "[STREAMING] Duration: 4500 ms"), 1);
  EXPECT_EQ(streaming->decisionRuns(), 2);

  streaming->willTerminate();
  EXPECT_FALSE(streaming->running());
  EXPECT_FALSE(streaming->hasAlgorithm());
  EXPECT_EQ(kovra::fakes::ThreadsNamed("StreamingModuleThread"), 0);
  EXPECT_EQ(trace_.Count(KovraRTC::kTraceInfo, "[MYDEBUG] Stop streaming module thread ..."), 1);
  EXPECT_EQ(trace_.Count(KovraRTC::kTraceInfo, "[MYDEBUG] Stop thread streaming module done"), 1);
  // Emptied after the stop, so that a call recorded during the next ten seconds of tick time could
  // only come from a worker that is still alive.
  engine_.fakes::RecordingGroupStreamingVideo::clear();
  clock_.Advance(10000);
  EXPECT_TRUE(engine_.fakes::RecordingGroupStreamingVideo::calls().empty());

  // A video engine started again gets a worker and an algorithm of its own.
  streaming->engineStarted();
  EXPECT_TRUE(streaming->running());
  EXPECT_TRUE(streaming->hasAlgorithm());
  EXPECT_EQ(kovra::fakes::ThreadsNamed("StreamingModuleThread"), 1);
  streaming.reset();  // the destructor stops it too
  EXPECT_EQ(kovra::fakes::ThreadsNamed("StreamingModuleThread"), 0);
}

// Holds the worker inside the engine's report call and checks that the stop gives up after its
// budget, leaving the thread to finish alone.
TEST_F(GroupConfStreamingTest, AnEngineStuckInACallDoesNotHoldTheStopForever) {
  std::unique_ptr<GroupConfStreaming> streaming = LargeGroup();
  streaming->setStopBudgetMsForTesting(300);
  engine_.setReport(FiveUserReport(500000, 15));
  engine_.holdReports();
  streaming->engineStarted();
  WaitForTicks();
  clock_.Advance(4001);
  // One waiting caller means that the worker is now inside the held report; stopping sooner could
  // catch it idle and end normally.
  ASSERT_TRUE(GroupConfStreamingWaitFor([&] { return engine_.waiting() == 1; }));

  const auto start = std::chrono::steady_clock::now();
  streaming->willTerminate();
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound, a little under the 300 ms budget, shows that the stop did wait; the wide
  // upper one leaves room for a loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_FALSE(streaming->running());
  EXPECT_EQ(trace_.Count(KovraRTC::kTraceError,
                         "[MYDEBUG] Stop thread streaming module: still busy after 300 ms"),
            1);
  EXPECT_EQ(trace_.Count(KovraRTC::kTraceInfo, "[MYDEBUG] Stop thread streaming module done"), 0);
  // The object goes while its worker is still held, so the worker cannot depend on it once the
  // report returns.
  streaming.reset();

  // Let go, the left worker ends by itself without another engine call.
  engine_.releaseReports();
  // The left worker must be gone before the fixture destroys the engine and the clock it was
  // using.
  EXPECT_TRUE(GroupConfStreamingWaitFor([] { return kovra::fakes::ThreadsNamed("StreamingModuleThread") == 0; }));
  EXPECT_EQ(engine_.reports(), 1);
  EXPECT_TRUE(Only(engine_.fakes::RecordingGroupStreamingVideo::calls(), "S").empty());
  EXPECT_TRUE(Only(engine_.fakes::RecordingGroupStreamingVideo::calls(), "set").empty());
}

}  // namespace
}  // namespace media
}  // namespace kovra
