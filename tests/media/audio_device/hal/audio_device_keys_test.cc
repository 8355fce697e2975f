// The key state of the sound-server back-end under a private X server,
// with key presses made by xdotool.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "media/audio_device/hal/pulse_audio_hal.h"
#include "tests/media/video_engine/capture/xvfb_server.h"

namespace {

class XvfbKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) {
      GTEST_SKIP() << "Xvfb/xdotool are not installed (scripts/install-deps installs them)";
    }
    // A server that picks a free display number itself: a number made up
    // here could be one another test's server holds, and that server may
    // go away or start again under us.
    xvfb_.reset(new KovraRTC::test::XvfbServer("640x480x24"));
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb did not start";
    display_ = xvfb_->display();
    setenv("DISPLAY", display_.c_str(), 1);
  }
  void TearDown() override {
    xvfb_.reset();
    unsetenv("DISPLAY");
  }
  int Run(const std::string& command) {
    return system(("DISPLAY=" + display_ + " " + command).c_str());
  }
  // The key codes (0..92) the back-end sees down now.
  static std::vector<int> KeysDown(KovraRTC::hal::AudioHal* hal) {
    std::vector<int> down;
    for (int k = 0; k < 93; ++k) {
      if (hal->KeyDown(k)) down.push_back(k);
    }
    return down;
  }
  // The keys down, read again until count of them are or 10 s have passed:
  // xdotool's fake key event reaches the server on a connection of its own,
  // which a loaded server may read after our query (a pinned CI run once
  // took longer than 2 s).
  static std::vector<int> KeysDownSettled(KovraRTC::hal::AudioHal* hal, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<int> down = KeysDown(hal);
    while (down.size() != count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      down = KeysDown(hal);
    }
    return down;
  }

  // What a back-end made now reads (its own new connection to the server):
  // tells a key the server never saw from one the first back-end missed.
  static std::string FreshKeys() {
    std::unique_ptr<KovraRTC::hal::AudioHal> fresh(KovraRTC::hal::CreatePulseAudioHal());
    std::string out;
    for (int k : KeysDown(fresh.get())) out += " " + std::to_string(k);
    return "a new back-end reads down:" + (out.empty() ? std::string(" none") : out);
  }

  std::unique_ptr<KovraRTC::test::XvfbServer> xvfb_;
  std::string display_;
};

TEST_F(XvfbKeysTest, KeyStateFollowsThePressedKey) {
  std::unique_ptr<KovraRTC::hal::AudioHal> hal(KovraRTC::hal::CreatePulseAudioHal());
  EXPECT_TRUE(KeysDown(hal.get()).empty());
  ASSERT_EQ(0, Run("xdotool keydown a"));
  const std::vector<int> down = KeysDownSettled(hal.get(), 1);
  ASSERT_EQ(1u, down.size()) << FreshKeys();
  ASSERT_EQ(0, Run("xdotool keyup a"));
  EXPECT_TRUE(KeysDownSettled(hal.get(), 0).empty());
  ASSERT_EQ(0, Run("xdotool keydown b"));
  const std::vector<int> other = KeysDownSettled(hal.get(), 1);
  ASSERT_EQ(1u, other.size()) << FreshKeys();
  EXPECT_NE(down[0], other[0]);
  Run("xdotool keyup b");
}

}  // namespace
