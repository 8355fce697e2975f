#include "media/audio_file/audio_file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/audio_file/audio_file_g7221c.h"
#include "media/audio_file/audio_file_reader_mac.h"
#include "media/audio_file/audio_file_writer_mac.h"
#include "media/audio_file/audio_file_writer_wave.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::RunCommand;
using kovra_test::ScopedDataDirectory;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class AudioFilePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    char pattern[] = "/tmp/kovra_outside_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    outside_ = pattern;
    ASSERT_EQ(mkdir(data_.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside_.c_str(), data_.File("out_dir").c_str()), 0);
    ASSERT_EQ(symlink((outside_ + "/x.wav").c_str(), data_.File("out_file.wav").c_str()), 0);
    ASSERT_EQ(symlink(data_.File("sub/in.wav").c_str(), data_.File("in_link.wav").c_str()), 0);
    RunCommand("touch '" + data_.File("sub/in.wav") + "' '" + outside_ + "/existing.wav'");
  }
  void TearDown() override { RunCommand("rm -rf '" + outside_ + "'"); }

  ScopedDataDirectory data_;
  std::string outside_;
};

TEST_F(AudioFilePathTest, ConfinesEveryPathToTheDataDirectory) {
  struct Case {
    std::string path;
    bool allowed;
    std::string resolved;  // relative to the data directory when allowed
  };
  const std::string d = data_.path();
  const Case cases[] = {
      {"rec.wav", true, "rec.wav"},
      {"sub/rec.wav", true, "sub/rec.wav"},
      {d + "/rec.wav", true, "rec.wav"},
      {d + "/sub/../rec.wav", true, "rec.wav"},
      {"in_link.wav", true, "sub/in.wav"},
      {"../rec.wav", false, ""},
      {"sub/../../rec.wav", false, ""},
      {d + "/../rec.wav", false, ""},
      {outside_ + "/rec.wav", false, ""},
      {"/etc/passwd", false, ""},
      {"out_dir/rec.wav", false, ""},
      {"out_file.wav", false, ""},  // dangling link leading outside
      {"missing_dir/rec.wav", false, ""},
      {"sub", false, ""},
      {"sub/..", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string resolved;
    EXPECT_EQ(ConfineAudioFilePath(c.path.c_str(), &resolved), c.allowed) << c.path;
    if (c.allowed) {
      EXPECT_EQ(resolved, d + "/" + c.resolved) << c.path;
    }
  }
}

TEST_F(AudioFilePathTest, WithoutDataDirectoryNothingOpens) {
  SetAudioFileDataDirectory("");
  std::string resolved;
  EXPECT_FALSE(ConfineAudioFilePath((data_.path() + "/rec.wav").c_str(), &resolved));
  EXPECT_EQ(SetAudioFileDataDirectory("/no/such/dir"), -1);
  EXPECT_EQ(SetAudioFileDataDirectory("/"), -1);
  EXPECT_EQ(SetAudioFileDataDirectory(data_.path()), 0);
}

// Every opener refuses a path outside and touches nothing there, also
// through a link that points outside.
TEST_F(AudioFilePathTest, WritersAndReadersTouchNothingOutside) {
  const std::string targets[] = {outside_ + "/new.wav", "out_dir/new.aac", "out_file.wav",
                                 "../new.wav"};
  for (const std::string& target : targets) {
    AudioFileWriterWave wave;
    EXPECT_FALSE(wave.AudioFileOpen(target.c_str(), 32000, 1)) << target;
    AudioFileWriterMac aac;
    EXPECT_FALSE(aac.AudioFileOpen(target.c_str(), 32000, 1)) << target;
    AudioFileWriterG7221c coded;
    EXPECT_FALSE(coded.AudioFileOpen(target.c_str(), 32000, 1)) << target;
  }
  EXPECT_FALSE(Exists(outside_ + "/new.wav"));
  EXPECT_FALSE(Exists(outside_ + "/new.aac"));
  EXPECT_FALSE(Exists(outside_ + "/x.wav"));
  EXPECT_FALSE(Exists(data_.path() + "/../new.wav"));

  AudioFileReaderMac reader;
  EXPECT_FALSE(reader.AudioFileOpen((outside_ + "/existing.wav").c_str()));
  EXPECT_FALSE(reader.is_open());
}

}  // namespace
}  // namespace KovraRTC
