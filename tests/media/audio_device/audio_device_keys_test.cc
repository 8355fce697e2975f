// The key state of the sound-server back-end under a private X server,
// with key presses made by xdotool.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "media/audio_device/hal/pulse_audio_hal.h"

namespace {

class XvfbKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) {
      GTEST_SKIP() << "Xvfb/xdotool are not installed (scripts/install-deps installs them)";
    }
    // A display number of our own, from the process id.
    display_ = ":" + std::to_string(200 + getpid() % 500);
    pid_ = fork();
    if (pid_ == 0) {
      freopen("/dev/null", "w", stderr);
      execl("/usr/bin/Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Run("xdotool getmouselocation >/dev/null 2>&1") == 0) {
        setenv("DISPLAY", display_.c_str(), 1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    GTEST_SKIP() << "Xvfb did not start on " << display_;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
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

  std::string display_;
  pid_t pid_ = -1;
};

TEST_F(XvfbKeysTest, KeyStateFollowsThePressedKey) {
  std::unique_ptr<KovraRTC::hal::AudioHal> hal(KovraRTC::hal::CreatePulseAudioHal());
  EXPECT_TRUE(KeysDown(hal.get()).empty());
  ASSERT_EQ(0, Run("xdotool keydown a"));
  const std::vector<int> down = KeysDownSettled(hal.get(), 1);
  ASSERT_EQ(1u, down.size());
  ASSERT_EQ(0, Run("xdotool keyup a"));
  EXPECT_TRUE(KeysDownSettled(hal.get(), 0).empty());
  ASSERT_EQ(0, Run("xdotool keydown b"));
  const std::vector<int> other = KeysDownSettled(hal.get(), 1);
  ASSERT_EQ(1u, other.size());
  EXPECT_NE(down[0], other[0]);
  Run("xdotool keyup b");
}

}  // namespace
