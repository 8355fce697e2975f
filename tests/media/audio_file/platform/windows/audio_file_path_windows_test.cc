// Audio files and recordings on Windows under wine: named by the system's
// own path forms (a drive letter with either slash, or relative with either
// slash), inside the data folder and its recordings folder; the names
// Windows would open as something else and ways out are refused.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio_file/audio_file_path.h"

namespace KovraRTC {
namespace {

// Gives the forward-slash spelling of a path, so that both Windows forms of one location can be
// tried.
std::string Forward(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// The data folder sits one level below root_, which leaves a place the test owns that is still
// outside the data folder.
class AudioFilePathWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {0};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    // GetTempPathA returns a path that ends in a backslash, so the name is appended directly. The
    // process id keeps parallel runs apart.
    root_ = std::string(temp) + "kovra_audio_file_path_" + std::to_string(GetCurrentProcessId());
    data_ = root_ + "\\Data";
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(data_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((data_ + "\\sub").c_str(), nullptr));
    ASSERT_EQ(SetAudioFileDataDirectory(data_), 0);
    // The folder is read back in its resolved form, which may be spelled differently from data_.
    // Expected results are built on real_ for that reason.
    real_ = AudioFileDataDirectory();
    ASSERT_FALSE(real_.empty());
  }
  void TearDown() override {
    SetAudioFileDataDirectory("");
    for (const char* file : {"\\Data\\Recordings\\rec-back.wav", "\\Data\\Recordings\\rec-forward.wav"})
      DeleteFileA((root_ + file).c_str());
    // RemoveDirectoryA removes empty folders only, so the files go first and the folders follow
    // from the innermost out; the empty string stands for root_ itself.
    for (const char* dir : {"\\Data\\Recordings", "\\Data\\sub", "\\Data", ""})
      RemoveDirectoryA((root_ + dir).c_str());
  }
  std::string root_, data_, real_;
};

TEST_F(AudioFilePathWindows, DataFolderByWindowsPaths) {
  // The resolved folder has '/' between its names.
  EXPECT_EQ(real_.find('\\'), std::string::npos) << real_;
  struct Case {
    std::string path;
    bool allowed;
    std::string resolved;  // below the data folder, when allowed
  };
  // Among the refused rows, nul and com1 are device names even with an extension, a colon after
  // the name selects an alternate data stream, and Windows drops a trailing dot. "C:clip.wav" is
  // relative to the current folder of drive C, not to the data folder.
  const std::vector<Case> cases = {
      {data_ + "\\clip.wav", true, "/clip.wav"},
      {Forward(data_) + "/clip.wav", true, "/clip.wav"},
      {data_ + "\\sub\\clip.wav", true, "/sub/clip.wav"},
      {data_ + "/sub\\clip.wav", true, "/sub/clip.wav"},
      {"sub\\clip.wav", true, "/sub/clip.wav"},
      {"clip.wav", true, "/clip.wav"},
      {data_ + "\\nul.wav", false, ""},
      {data_ + "\\NUL", false, ""},
      {"com1.wav", false, ""},
      {data_ + "\\clip.wav:hidden", false, ""},
      {data_ + "\\clip.wav.", false, ""},
      {data_ + "\\..\\clip.wav", false, ""},
      {root_ + "\\clip.wav", false, ""},
      {"C:\\clip.wav", false, ""},
      {"..\\clip.wav", false, ""},
      {"C:clip.wav", false, ""},
      {data_ + "\\", false, ""},
      {data_ + "\\sub\\.", false, ""},
  };
  for (const Case& c : cases) {
    // The marker shows that a refused path leaves the output string untouched.
    std::string resolved = "unchanged";
    EXPECT_EQ(ConfineAudioFilePath(c.path.c_str(), &resolved), c.allowed) << c.path;
    EXPECT_EQ(resolved, c.allowed ? real_ + c.resolved : "unchanged") << c.path;
  }
}

TEST_F(AudioFilePathWindows, RecordingsByWindowsPaths) {
  // SetUp makes no Recordings folder, so the one used here comes from the module's own calls.
  const std::string folder = RecordingDirectory();
  ASSERT_FALSE(folder.empty());
  for (const std::string& path : {data_ + "\\Recordings\\rec-back.wav",
                                  Forward(data_) + "/Recordings/rec-forward.wav"}) {
    const int fd = OpenConfinedAudioFile(path.c_str(), true);
    EXPECT_GE(fd, 0) << path;
    // Closed at once, because an open file could keep TearDown from deleting it and then the
    // folders.
    if (fd >= 0) _close(fd);
  }
  EXPECT_NE(GetFileAttributesA((data_ + "\\Recordings\\rec-back.wav").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA((data_ + "\\Recordings\\rec-forward.wav").c_str()),
            INVALID_FILE_ATTRIBUTES);
  std::string resolved;
  // x.wav directly in the data folder is refused here although it would do as an audio file, since
  // a recording must lie in the recordings folder. The last entry is wrapped in std::string
  // because a braced list in a range-for needs one element type.
  for (const std::string& path : {data_ + "\\Recordings\\aux.wav", data_ + "\\x.wav",
                                  data_ + "\\Recordings\\..\\x.wav", std::string("C:\\x.wav")})
    EXPECT_FALSE(ConfineRecordingPath(path.c_str(), &resolved)) << path;
}

}  // namespace
}  // namespace KovraRTC
