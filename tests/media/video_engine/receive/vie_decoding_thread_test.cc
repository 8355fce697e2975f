/*
 * Runs the decoding thread on a real video coding module, with both values of its constructor
 * flag. The thread is recognised by its system name and its progress by the count of turns. It can
 * end in two ways, by Stop or by having its module cleared.
 */
#include "media/video_engine/receive/vie_decoding_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "media/video_coding/video_coding_module.h"
#include "tests/fakes/thread_names.h"

namespace {

using kovra::fakes::ThreadsNamed;
using kovra::media::VideoDecodingThread;

// Polls for about five seconds at most, then asks once more for the result.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// The thread is a local of each test, so it is gone before the destructor destroys the module it
// decodes from.
class DecodingThreadTest : public ::testing::TestWithParam<bool> {
 protected:
  DecodingThreadTest() : module_(KovraRTC::VideoCodingModule::Create(7)) {
    module_->InitializeReceiver();
  }
  ~DecodingThreadTest() override { KovraRTC::VideoCodingModule::Destroy(module_); }
  KovraRTC::VideoCodingModule* module_;
};

TEST_P(DecodingThreadTest, RunsUnderItsNameAndStops) {
  const int before = ThreadsNamed(VideoDecodingThread::kThreadName);
  VideoDecodingThread thread(module_, GetParam());
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(WaitFor([&] { return thread.turns() >= 2; }));
  EXPECT_EQ(ThreadsNamed(VideoDecodingThread::kThreadName), before + 1);
  EXPECT_TRUE(thread.Stop());
  EXPECT_TRUE(WaitFor([&] { return ThreadsNamed(VideoDecodingThread::kThreadName) == before; }));
  // Stopping a stopped thread succeeds as well.
  EXPECT_TRUE(thread.Stop());
}

TEST_P(DecodingThreadTest, AClearedModuleEndsTheLoop) {
  const int before = ThreadsNamed(VideoDecodingThread::kThreadName);
  VideoDecodingThread thread(module_, GetParam());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitFor([&] { return thread.turns() >= 1; }));
  thread.SetModule(nullptr);
  // The thread ends by itself, before anyone stops it.
  EXPECT_TRUE(WaitFor([&] { return ThreadsNamed(VideoDecodingThread::kThreadName) == before; }));
  const int turns = thread.turns();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // An unchanged count shows that the loop has really ended.
  EXPECT_EQ(thread.turns(), turns);
  EXPECT_TRUE(thread.Stop());
}

INSTANTIATE_TEST_SUITE_P(LiveAndPlain, DecodingThreadTest, ::testing::Bool());

}  // namespace
