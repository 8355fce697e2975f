/*
 * Checks which writer OpenRecordingWriter picks from a file name, and what a refused open leaves
 * on disk. Both tests first point the process-wide data directory at a private folder, since
 * relative names are resolved against it. The first test records a short stretch per name and lets
 * ffprobe judge the result. The second runs through the refusals and looks at the folder once at
 * the end, so a leftover from an earlier row still shows.
 */
#include "media/audio_file/audio_file_writer_factory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "media/audio_file/audio_file_g7221c.h"
#include "media/audio_file/audio_file_writer_mac.h"
#include "media/audio_file/audio_file_writer_wave.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::RunCommand;

TEST(AudioFileWriterFactoryTest, TheExtensionPicksTheWriter) {
  kovra_test::ScopedDataDirectory data;
  struct Case {
    const char* path;
    bool aac;
    const char* written;
    const char* format;  // as ffprobe names it
  };
  // The ending decides, in any letter case and even without a dot: "callaac" gets the AAC writer
  // and keeps its name, while "near.AAC" is written as "near.aac". A .pcm name gets a wave file
  // under its own name.
  const Case cases[] = {
      {"near.AAC", true, "near.aac", "aac"},
      {"far.aAc", true, "far.aac", "aac"},
      {"call.wav", false, "call.wav", "wav"},
      {"call.pcm", false, "call.pcm", "wav"},
      {"callaac", true, "callaac", "aac"},
  };
  for (const Case& c : cases) {
    RecordingWriter rec = OpenRecordingWriter(c.path, 32000, 1);
    ASSERT_NE(rec.writer, nullptr) << c.path;
    EXPECT_EQ(rec.file_name, c.written);
    EXPECT_EQ(dynamic_cast<AudioFileWriterMac*>(rec.writer.get()) != nullptr, c.aac) << c.path;
    // 320 samples are 10 ms at 32000 Hz mono, so 20 blocks make 200 ms.
    std::vector<int16_t> block(320, 1000);
    for (int i = 0; i < 20; ++i) rec.writer->AudioFileWrite(block.data());
    rec.writer->AudioFileClose();
    const std::string probe = RunCommand("ffprobe -v error -show_entries format=format_name "
                                         "-of default=noprint_wrappers=1:nokey=1 '" +
                                         data.Recording(c.written) + "'");
    EXPECT_EQ(probe, std::string(c.format) + "\n") << c.path;
  }
  struct stat st;
  // The name as given must not exist, which shows the file was renamed and not written twice. This
  // needs a file system that tells upper from lower case.
  EXPECT_NE(stat(data.Recording("near.AAC").c_str(), &st), 0);
}

// Every cause of a failed open gives false (a null writer from the opener)
// and leaves no file and nothing open behind.
TEST(AudioFileWriterFactoryTest, EveryOpenFailureLeavesNothingOpen) {
  kovra_test::ScopedDataDirectory data;
  struct Case {
    const char* cause;
    std::string path;
    int rate, channels;
  };
  // Each row breaks one thing and keeps the other arguments valid, so a refusal points to its
  // cause.
  const Case cases[] = {
      {"missing directory", "nodir/r.wav", 32000, 1},
      {"outside", "/tmp/kovra_never.wav", 32000, 1},
      {"parent", "../r.wav", 32000, 1},
      {"a directory", ".", 32000, 1},
      {"empty name", "", 32000, 1},
      {"rate 0", "r.wav", 0, 1},
      {"three channels", "r.wav", 32000, 3},
      {"aac rate outside the table", "r.aac", 32100, 1},
      {"aac three channels", "r.aac", 32000, 3},
  };
  for (const Case& c : cases) {
    RecordingWriter rec = OpenRecordingWriter(c.path, c.rate, c.channels);
    EXPECT_EQ(rec.writer, nullptr) << c.cause;
  }
  // Opened directly, because the opener gives a .pcm name a wave writer.
  AudioFileWriterG7221c coded;  // an unusable sample rate
  EXPECT_FALSE(coded.AudioFileOpen("r.pcm", 0, 1));
  // At most the (empty) recordings folder is made.
  EXPECT_EQ(RunCommand("find '" + data.path() + "' -mindepth 1 -not -name Recordings"), "");
  // RunCommand merges stderr into its output, so this passes only if the folder exists and is
  // empty.
  EXPECT_EQ(RunCommand("ls -A '" + data.Recording("") + "'"), "");
  struct stat st;
  // The find above covers the data directory alone, so the path outside it is checked by itself.
  EXPECT_NE(stat("/tmp/kovra_never.wav", &st), 0);
}

}  // namespace
}  // namespace KovraRTC
