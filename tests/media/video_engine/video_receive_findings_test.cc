// Inputs the video_receive fuzz harness found, replayed through the same
// steps on a fresh engine set up as the harness sets it up (real clock, no
// observer, the process's codec factories, the dummy listener).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "media/base/data/device_profile.h"
#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "tests/fakes/thread_names.h"
#include "tests/media/video_engine/video_receive_steps.h"
#include "tests/support/test_paths.h"

namespace kovra {
namespace media {
namespace {

std::vector<uint8_t> ReadFinding(const std::string& name) {
  std::ifstream in(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/fuzz/video_receive/" + name,
                   std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Threads that decode a remote user's video: the private packets' decoder
// thread and the standard-RTP user's decoding thread (names as /proc cuts
// them to 15 characters).
int DecodeThreads() {
  return kovra::fakes::ThreadsNamed("videoDecodeThread") + kovra::fakes::ThreadsNamed("VideoDecodingThread");
}

size_t RemoteUsers() {
  std::queue<unsigned> uids;
  gParticipantsManager().GetRemoteParticipantList(uids);
  return uids.size();
}

class VideoReceiveFindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
    profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0}}");
    KovraRTC::InstallVideoCodecFactories();
  }
  void TearDown() override {
    gParticipantsManager().Clear(nullptr);
    KovraRTC::UninstallVideoCodecFactories();
    profile::SetProfile("");
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
  }
};

// One video packet of a remote user builds that user's decoding module; the
// engine then goes without being terminated (as the harness lets it go).
// Everything of the user's pipeline must end with the engine: the records
// that pointed at the module are dropped with it, so a module left behind
// could never be released.
TEST_F(VideoReceiveFindingsTest, UserModuleLeftAtTeardown) {
  const std::vector<uint8_t> input = ReadFinding("user_module_left_at_teardown.input");
  ASSERT_FALSE(input.empty());
  const int modulesBefore = KovraRTC::VideoCodingModule::LiveInstances();
  const int threadsBefore = DecodeThreads();
  ASSERT_EQ(RemoteUsers(), 0u);
  {
    DummyVideoListener listener;  // outlives the engine
    auto engine = std::make_unique<VideoEngine>(nullptr, nullptr);
    ASSERT_EQ(engine->init(), 0);
    engine->setListener(&listener);
    kovra_test::RunVideoReceiveSteps(*engine, input.data(), input.size());
    // The input reached a user's pipeline: the engine's own module and at
    // least one user's.
    ASSERT_GE(RemoteUsers(), 1u);
    ASSERT_GE(KovraRTC::VideoCodingModule::LiveInstances(), modulesBefore + 2);
    engine.reset();
  }
  EXPECT_EQ(KovraRTC::VideoCodingModule::LiveInstances(), modulesBefore);
  EXPECT_EQ(DecodeThreads(), threadsBefore);
  EXPECT_EQ(RemoteUsers(), 0u);
}

}  // namespace
}  // namespace media
}  // namespace kovra
