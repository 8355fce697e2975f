/*
 * Checks that audio file names lead only into the data directory, and recordings only into its
 * Recordings folder. The path resolvers are tested on their own, then through the writers and a
 * reader. The fixtures build a second directory outside and plant symbolic and hard links that
 * lead to it, so a check on the text of a path alone would fail. The data directory and the
 * recording limits are set through free functions and outlive a single call, so tests that change
 * them put them back.
 */
#include "media/audio_file/audio_file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "media/audio_file/audio_file_g7221c.h"
#include "media/audio_file/audio_file_reader_mac.h"
#include "media/audio_file/audio_file_writer_mac.h"
#include "media/audio_file/audio_file_writer_wave.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::RunCommand;
using kovra_test::ScopedDataDirectory;

// lstat does not follow a final symbolic link, so a dangling link counts as existing here, where
// stat would report nothing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class AudioFilePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    // mkdtemp replaces the X characters in place, so this must be a writable array, and outside_
    // can be copied from it only after the call.
    char pattern[] = "/tmp/kovra_outside_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    outside_ = pattern;
    ASSERT_EQ(mkdir(data_.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside_.c_str(), data_.File("out_dir").c_str()), 0);
    // x.wav is not created, so this link dangles. An opener that followed it while creating a file
    // would make x.wav appear outside.
    ASSERT_EQ(symlink((outside_ + "/x.wav").c_str(), data_.File("out_file.wav").c_str()), 0);
    // The target does not exist yet; the touch at the end of SetUp supplies it.
    ASSERT_EQ(symlink(data_.File("sub/in.wav").c_str(), data_.File("in_link.wav").c_str()), 0);
    // The same links where the writers put recordings.
    ASSERT_EQ(mkdir(data_.Recording("").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside_.c_str(), data_.Recording("out_dir").c_str()), 0);
    ASSERT_EQ(symlink((outside_ + "/x.wav").c_str(), data_.Recording("out_file.wav").c_str()), 0);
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
  // The last component may be missing, but its directory must exist: "rec.wav" passes and
  // "missing_dir/rec.wav" does not. A ".." is judged by where it ends up, so "sub/../rec.wav"
  // under the data directory passes while "sub/../../rec.wav" is refused. Directories themselves
  // are refused as well.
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
      // The result names the link's target, not the link: "in_link.wav" comes back as
      // "sub/in.wav".
      EXPECT_EQ(resolved, d + "/" + c.resolved) << c.path;
    }
  }
}

TEST_F(AudioFilePathTest, WithoutDataDirectoryNothingOpens) {
  SetAudioFileDataDirectory("");
  std::string resolved;
  EXPECT_FALSE(ConfineAudioFilePath((data_.path() + "/rec.wav").c_str(), &resolved));
  EXPECT_EQ(SetAudioFileDataDirectory("/no/such/dir"), -1);
  // Every absolute path lies below the root, so accepting it would make the confinement
  // meaningless.
  EXPECT_EQ(SetAudioFileDataDirectory("/"), -1);
  EXPECT_EQ(SetAudioFileDataDirectory(data_.path()), 0);
}

// Every opener refuses a path outside and touches nothing there, also
// through a link that points outside.
TEST_F(AudioFilePathTest, WritersAndReadersTouchNothingOutside) {
  // The four ways out are an absolute path, a linked directory, a dangling file link and a climb
  // through the parent. Writers take relative names from the Recordings folder, which is why SetUp
  // repeats the links there.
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
  // A writer that created the file and failed afterwards would also return false, so the absence
  // of the files is checked separately.
  EXPECT_FALSE(Exists(outside_ + "/new.wav"));
  EXPECT_FALSE(Exists(outside_ + "/new.aac"));
  EXPECT_FALSE(Exists(outside_ + "/x.wav"));
  EXPECT_FALSE(Exists(data_.path() + "/../new.wav"));

  AudioFileReaderMac reader;
  EXPECT_FALSE(reader.AudioFileOpen((outside_ + "/existing.wav").c_str()));
  EXPECT_FALSE(reader.is_open());
}

// --- recordings ---

std::string Contents(const std::string& path) {
  const std::vector<uint8_t> b = kovra_test::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Adds files that a writer must leave alone: the agent's own, an earlier recording, and two hard
// links to a file outside.
class RecordingPathTest : public AudioFilePathTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because it creates the Recordings folder that one of the
    // files below goes into.
    AudioFilePathTest::SetUp();
    ASSERT_EQ(mkdir(data_.File("Logs").c_str(), 0700), 0);
    for (const auto& [name, text] : own_files()) {
      FILE* f = fopen(data_.File(name).c_str(), "wb");
      ASSERT_NE(f, nullptr) << name;
      fputs(text.c_str(), f);
      fclose(f);
    }
    // A file of another program hard-linked into the data directory.
    RunCommand("printf victim > '" + outside_ + "/victim.wav'");
    // Hard links cannot cross file systems, so the data directory must share one with /tmp or this
    // assertion fails.
    ASSERT_EQ(link((outside_ + "/victim.wav").c_str(), data_.File("hard.wav").c_str()), 0);
    ASSERT_EQ(link((outside_ + "/victim.wav").c_str(), data_.File("Recordings/hard.wav").c_str()),
              0);
  }
  void TearDown() override {
    // The limits outlive the test that set them, so small ones would otherwise refuse recordings
    // in later tests.
    SetRecordingLimits(DefaultRecordingLimits());
    AudioFilePathTest::TearDown();
  }
  // The agent's own files and an earlier run's recording, with contents.
  static std::vector<std::pair<std::string, std::string>> own_files() {
    return {{"allowed_origins", "https://app.example.test\n"},
            {"kovrasdk.dat", "engine data"},
            {"kovrasdk.json", "{}"},
            {"Logs/kovrasdk.log", "log line\n"},
            {"Logs/Kovrant.log", "agent log line\n"},
            {"Recordings/earlier.wav", "an earlier run's recording"}};
  }
  std::string Recording(const std::string& name) const { return data_.Recording(name); }
};

TEST_F(RecordingPathTest, RecordingsResolveInTheRecordingsFolderOnly) {
  EXPECT_EQ(RecordingDirectory(), data_.path() + "/Recordings");
  ASSERT_EQ(mkdir(Recording("calls").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string resolved;  // inside the recordings folder; empty: refused
  };
  const std::string d = data_.path();
  // Relative names start in Recordings, so "../rec.wav" means the data directory itself. That is
  // refused here although ConfineAudioFilePath accepts a file there. An existing file is refused
  // too unless this run made it.
  const Case cases[] = {
      {"rec.wav", "rec.wav"},
      {"calls/rec.wav", "calls/rec.wav"},
      {d + "/Recordings/abs.wav", "abs.wav"},
      {d + "/rec.wav", ""},             // the data directory itself
      {"../rec.wav", ""},
      {"../allowed_origins", ""},
      {d + "/allowed_origins", ""},
      {d + "/Logs/page.wav", ""},
      {"earlier.wav", ""},              // exists, not made by this run
      {"hard.wav", ""},                 // a second name of an outside file
      {outside_ + "/rec.wav", ""},
      {"missing/rec.wav", ""},
      {"calls", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string resolved;
    EXPECT_EQ(ConfineRecordingPath(c.path.c_str(), &resolved), !c.resolved.empty()) << c.path;
    if (!c.resolved.empty()) {
      EXPECT_EQ(resolved, Recording(c.resolved)) << c.path;
    }
  }
}

// Every writer, aimed at each of the agent's own files, a hard link or an
// earlier recording, opens nothing and changes no byte.
TEST_F(RecordingPathTest, TheAgentsOwnFilesAreOutOfEveryWritersReach) {
  // "hard.wav" reaches the link inside Recordings, while the absolute name reaches the one in the
  // data directory.
  std::vector<std::string> targets = {"hard.wav", data_.File("hard.wav"), "earlier.wav",
                                      "../allowed_origins", "../kovrasdk.dat"};
  for (const auto& file : own_files()) targets.push_back(data_.File(file.first));
  for (const std::string& target : targets) {
    AudioFileWriterWave wave;
    EXPECT_FALSE(wave.AudioFileOpen(target.c_str(), 32000, 1)) << target;
    AudioFileWriterMac aac;
    EXPECT_FALSE(aac.AudioFileOpen(target.c_str(), 32000, 1)) << target;
    AudioFileWriterG7221c coded;
    EXPECT_FALSE(coded.AudioFileOpen(target.c_str(), 32000, 1)) << target;
  }
  // Catches a writer that truncates or overwrites a file before refusing it.
  for (const auto& [name, text] : own_files()) EXPECT_EQ(Contents(data_.File(name)), text) << name;
  // Both hard links share this file's data, so a write through either would show here.
  EXPECT_EQ(Contents(outside_ + "/victim.wav"), "victim");
}

// A second name of a file elsewhere (made by another local program) is not
// opened by the readers either.
TEST_F(RecordingPathTest, HardLinkedFilesAreRefusedByTheReaders) {
  std::string resolved;
  EXPECT_FALSE(ConfineAudioFilePath("hard.wav", &resolved));
  AudioFileReaderMac reader;
  EXPECT_FALSE(reader.AudioFileOpen("hard.wav"));
  // The opener is also asked directly, since the reader could fail merely because "victim" is not
  // audio.
  EXPECT_EQ(OpenConfinedAudioFile("hard.wav", false), -1);
}

// Past the run's file cap a new recording is refused; a file this run
// recorded may be recorded again.
TEST_F(RecordingPathTest, FilesPerRunAreCapped) {
  // The fields are files per run, bytes per file and bytes per run. The test needs the run's file
  // count to start at zero.
  SetRecordingLimits({3, 1u << 20, 1u << 30});
  for (int i = 0; i < 6; ++i) {
    AudioFileWriterWave wave;
    const std::string name = "r" + std::to_string(i) + ".wav";
    // Each writer is destroyed before the next one is made, so the cap counts files created, not
    // files open at once: r0 to r2 succeed, r3 to r5 leave nothing on disk.
    EXPECT_EQ(wave.AudioFileOpen(name.c_str(), 32000, 1), i < 3) << name;
    EXPECT_EQ(Exists(Recording(name)), i < 3) << name;
  }
  AudioFileWriterWave again;
  EXPECT_TRUE(again.AudioFileOpen("r0.wav", 32000, 1));
}

// The bytes of one recording and of the run are capped; the file stays a
// readable WAV of what was taken.
TEST_F(RecordingPathTest, BytesPerFileAndPerRunAreCapped) {
  // Each file is offered 100 * 640 = 64000 bytes. The first stops at its own cap of 20000, and the
  // second gets what is left of 30000.
  SetRecordingLimits({32, 20000, 30000});
  const std::vector<int16_t> block(320, 1000);  // 10 ms at 32 kHz: 640 bytes
  for (const char* name : {"a.wav", "b.wav"}) {
    AudioFileWriterWave wave;
    ASSERT_TRUE(wave.AudioFileOpen(name, 32000, 1)) << name;
    for (int i = 0; i < 100; ++i) wave.AudioFileWrite(block.data());
    wave.AudioFileClose();
  }
  struct stat a, b;
  ASSERT_EQ(stat(Recording("a.wav").c_str(), &a), 0);
  ASSERT_EQ(stat(Recording("b.wav").c_str(), &b), 0);
  // The 44 bytes are the WAV header, which is allowed on top of the cap. The lower bound leaves
  // room for dropping a whole block: 31 blocks make 19840 bytes, and a 32nd would pass 20000.
  EXPECT_LE(a.st_size, 20000 + 44);
  EXPECT_GE(a.st_size, 20000 - 640);
  EXPECT_LE(a.st_size + b.st_size, 30000 + 2 * 44);
  const std::string samples = RunCommand("soxi -s '" + Recording("a.wav") + "'");
  // soxi takes the sample count from the header, so this ties the header to the bytes really
  // stored: two per mono sample plus 44.
  EXPECT_EQ(std::stol(samples) * 2 + 44, a.st_size) << samples;
}

}  // namespace
}  // namespace KovraRTC
