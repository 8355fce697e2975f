/*
 * Drives the recorder with known samples and checks the files it leaves. Pushed near-end and
 * far-end blocks wait in buffers until ProcessBidirectionalRecording writes them, each side to its
 * own file and matched pairs, summed, to the call file; a test therefore pushes, processes, stops
 * and then decodes the result. The file input tests go the other way: they write a small WAV file
 * and pull it back in 10 ms frames, through looping, conversion and rewinding. The last test runs
 * capture, playout and control calls on separate threads against one recorder.
 */
#include "media/audio_engine/voice_engine/che_file_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::ReadBytes;
using kovra_test::ReadRawS16;
using kovra_test::RunCommand;

// A successful push returns this count whatever the input rate: 160 samples, 10 ms at 16 kHz, come
// back as 320.
const int kBlock = ChEFileRecorder::kRecordingBlock;  // 10 ms at 32 kHz

bool ToolPresent(const char* tool) {
  // Starts as a failure, so a status that is not filled in counts as a missing tool.
  int status = -1;
  RunCommand(std::string("command -v ") + tool, &status);
  return status == 0;
}

// A 16-bit PCM WAV file with the given interleaved samples.
void WriteWav(const std::string& path, int rate, int channels,
              const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  // Bytes are emitted by shifting, lowest first, which gives the little-endian order of WAV on any
  // host.
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
  };
  const auto u16 = [&](uint16_t v) {
    out.put(static_cast<char>(v));
    out.put(static_cast<char>(v >> 8));
  };
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes, so 36 plus the data
  // remain.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  // Bytes per second, then bytes per frame: 16 kHz mono gives 32000 and 2, 96 kHz stereo gives
  // 384000 and 4.
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  // The cast keeps the bit pattern of negative samples. The stream closes on return, so the file
  // is complete for the caller.
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
}

// n counts frames, not samples. Every channel carries the same value, so a mix down to mono keeps
// the amplitude.
std::vector<int16_t> Tone(int n, int rate, double freq, double amplitude, int channels = 1) {
  std::vector<int16_t> out(static_cast<size_t>(n) * channels);
  for (int i = 0; i < n; ++i) {
    const int16_t v =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] = v;
  }
  return out;
}

class ChEFileRecorderTest : public testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Where recordings go.
  std::string Rec(const std::string& name) const { return dir_.Recording(name); }

  // The samples of a recording as sox reads them (mono 16-bit).
  std::vector<int16_t> Samples(const std::string& path) {
    // The decoded samples go to a sibling file next to the recording, so several recordings in one
    // test do not overwrite each other's output.
    const std::string raw = path + ".raw";
    int status = -1;
    const std::string out =
        RunCommand("sox '" + path + "' -t raw -e signed-integer -b 16 -c 1 '" + raw + "'", &status);
    EXPECT_EQ(0, status) << out;
    return ReadRawS16(raw);
  }

  std::string Soxi(const std::string& option, const std::string& path) {
    // soxi ends its answer with a newline, which is trimmed so that tests can compare plain
    // strings.
    std::string out = RunCommand("soxi " + option + " '" + path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // count blocks of one constant value, 10 ms at 32 kHz each.
  static void PushConstant(ChEFileRecorder& r, bool near, int16_t value, int blocks = 1) {
    // Blocks are already 32 kHz mono, so the value reaches the file unchanged and can identify its
    // block.
    const std::vector<int16_t> block(kBlock, value);
    for (int i = 0; i < blocks; ++i) {
      const int n = near ? r.PushToNearendBuffer(block.data(), kBlock)
                         : r.PushToFarendBuffer(block.data(), kBlock);
      // A fatal assertion leaves this helper but not the calling test, which goes on with its own
      // checks.
      ASSERT_EQ(kBlock, n);
    }
  }

  kovra_test::ScopedDataDirectory dir_;
};

TEST_F(ChEFileRecorderTest, NearEndRecordingIs32kHzMonoWave) {
  if (!ToolPresent("soxi")) GTEST_SKIP() << "sox is not installed";
  ChEFileRecorder r(3);
  const std::string path = Rec("near.wav");
  ASSERT_EQ(0, r.StartNearEndRecording(path.c_str()));
  EXPECT_TRUE(r.HasNearEndRecorder());
  // One second of a 16 kHz record frame: 440 Hz.
  const std::vector<int16_t> tone = Tone(16000, 16000, 440, 8000);
  // Each block is processed as soon as it is pushed, so no backlog builds up over the second of
  // audio.
  for (int b = 0; b < 100; ++b) {
    ASSERT_EQ(kBlock, r.PushToNearendBuffer(tone.data() + b * 160, 160));
    ASSERT_EQ(0, r.ProcessBidirectionalRecording());
  }
  ASSERT_EQ(0, r.StopNearEndRecording());
  EXPECT_FALSE(r.HasNearEndRecorder());

  EXPECT_EQ("32000", Soxi("-r", path));
  EXPECT_EQ("1", Soxi("-c", path));
  // 16000 input samples become exactly 32000, so resampling neither loses samples nor adds a tail.
  EXPECT_EQ("32000", Soxi("-s", path));
  const std::vector<int16_t> s = Samples(path);
  ASSERT_EQ(32000u, s.size());
  // Past the resampler's start: a 440 Hz tone of the same level.
  int crossings = 0;
  // The first 3200 samples, 100 ms, are skipped. The remaining 0.9 s of 440 Hz crosses zero twice
  // per period, about 792 times.
  for (size_t i = 3200 + 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  EXPECT_NEAR(2 * 440 * 0.9, crossings, 4);
  EXPECT_NEAR(8000 / std::sqrt(2.0), kovra_test::Rms(s, 3200), 8000 * 0.03);
}

TEST_F(ChEFileRecorderTest, WriterIsChosenByTheLastThreeCharacters) {
  // The extension is matched without regard to case, and the mixed-case AAC name is found on disk
  // in lower case. A missing or unknown extension falls back to WAV.
  const struct {
    const char* name;
    const char* opened;
    bool aac;
  } cases[] = {
      {"a.aac", "a.aac", true},  {"b.AaC", "b.aac", true},  {"c.wav", "c.wav", false},
      {"noext", "noext", false}, {"e.mp3", "e.mp3", false},
  };
  for (const auto& c : cases) {
    ChEFileRecorder r(0);
    ASSERT_EQ(0, r.StartFarEndRecording(Rec(c.name).c_str())) << c.name;
    PushConstant(r, false, 1000, 10);
    r.ProcessBidirectionalRecording();
    r.StopFarEndRecording();
    const std::vector<uint8_t> head = ReadBytes(Rec(c.opened));
    ASSERT_GE(head.size(), 4u) << c.name;
    if (c.aac) {
      EXPECT_EQ(0xFF, head[0]) << c.name << ": no ADTS sync word";
      // The mask keeps the last four sync bits and the two layer bits, which must be 0. The MPEG
      // version and protection bits are ignored.
      EXPECT_EQ(0xF0, head[1] & 0xF6) << c.name;
    } else {
      EXPECT_EQ("RIFF", std::string(head.begin(), head.begin() + 4)) << c.name;
    }
  }
  // An extra check of the codec, rate and channel count, left out where the tool is not installed.
  if (ToolPresent("ffprobe")) {
    const std::string out = RunCommand(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
        Rec("a.aac") + "'");
    EXPECT_EQ("aac,32000,1\n", out);
  }
}

TEST_F(ChEFileRecorderTest, CallFileReceivesPairsOnly) {
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartCallRecording(Rec("call.wav").c_str()));
  ASSERT_EQ(0, r.StartNearEndRecording(Rec("near.wav").c_str()));
  // Near end alone: written to the near-end file only.
  PushConstant(r, true, 100, 10);
  r.ProcessBidirectionalRecording();
  // Far end ahead of the near end: it waits for its partner.
  PushConstant(r, false, 30000, 5);
  r.ProcessBidirectionalRecording();
  // Three near blocks meet five waiting far blocks, so three pairs are written and the two
  // unmatched far blocks do not reach the call file.
  PushConstant(r, true, 30000, 3);
  r.ProcessBidirectionalRecording();
  r.StopCallRecording();
  r.StopNearEndRecording();

  const std::vector<int16_t> call = Samples(Rec("call.wav"));
  ASSERT_EQ(3u * kBlock, call.size());
  // The sum saturates instead of wrapping.
  for (int16_t v : call) ASSERT_EQ(32767, v);
  const std::vector<int16_t> near = Samples(Rec("near.wav"));
  // The near-end file takes its blocks whether or not they find a partner: 10 + 3 = 13.
  ASSERT_EQ(13u * kBlock, near.size());
  EXPECT_EQ(100, near[0]);
  EXPECT_EQ(30000, near.back());
}

TEST_F(ChEFileRecorderTest, WithoutCallRecorderEachSideIsWrittenAlone) {
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartFarEndRecording(Rec("far.wav").c_str()));
  // With no call file open, the far end does not wait for near-end blocks.
  PushConstant(r, false, -1234, 4);
  r.ProcessBidirectionalRecording();
  r.StopFarEndRecording();
  const std::vector<int16_t> far = Samples(Rec("far.wav"));
  ASSERT_EQ(4u * kBlock, far.size());
  EXPECT_EQ(-1234, far[0]);
  EXPECT_EQ(-1234, far.back());
}

TEST_F(ChEFileRecorderTest, StereoBlockIsRecordedAsItsMonoMix) {
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartNearEndRecording(Rec("near.wav").c_str()));
  std::vector<int16_t> stereo(2 * kBlock);
  for (int i = 0; i < kBlock; ++i) {
    stereo[2 * i] = 1000;
    stereo[2 * i + 1] = 3000;
  }
  // The length is given per channel, so 320 frames are passed for 640 interleaved samples. The mix
  // is the average, (1000 + 3000) / 2 = 2000.
  ASSERT_EQ(kBlock, r.PushToNearendBuffer(stereo.data(), kBlock, 2));
  r.ProcessBidirectionalRecording();
  r.StopNearEndRecording();
  const std::vector<int16_t> s = Samples(Rec("near.wav"));
  ASSERT_EQ(static_cast<size_t>(kBlock), s.size());
  EXPECT_EQ(2000, s[0]);
  EXPECT_EQ(2000, s.back());
}

TEST_F(ChEFileRecorderTest, BacklogOf200MsIsDropped) {
  // Twenty waiting blocks, 200 ms, are all kept. The 21st push discards those twenty and keeps
  // itself, so 21 pushes leave block 21 and 25 pushes leave blocks 21 to 25.
  const struct {
    int pushed;
    int first_value;  // of the blocks that reach the file
    int blocks;
  } cases[] = {{20, 1, 20}, {21, 21, 1}, {25, 21, 5}};
  for (const auto& c : cases) {
    ChEFileRecorder r(0);
    const std::string path = Rec("backlog" + std::to_string(c.pushed) + ".wav");
    ASSERT_EQ(0, r.StartNearEndRecording(path.c_str()));
    // Each block is filled with its own number, so the first and last samples in the file show
    // which blocks survived.
    for (int b = 1; b <= c.pushed; ++b) PushConstant(r, true, static_cast<int16_t>(b));
    r.ProcessBidirectionalRecording();
    r.StopNearEndRecording();
    const std::vector<int16_t> s = Samples(path);
    ASSERT_EQ(static_cast<size_t>(c.blocks) * kBlock, s.size()) << c.pushed;
    EXPECT_EQ(c.first_value, s[0]) << c.pushed;
    EXPECT_EQ(c.first_value + c.blocks - 1, s.back()) << c.pushed;
  }
}

TEST_F(ChEFileRecorderTest, StartingTwiceKeepsTheFirstFile) {
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartNearEndRecording(Rec("first.wav").c_str()));
  // The second start reports success but changes nothing: its file is not created and the samples
  // go on to the first one.
  EXPECT_EQ(0, r.StartNearEndRecording(Rec("second.wav").c_str()));
  PushConstant(r, true, 7, 2);
  r.ProcessBidirectionalRecording();
  r.StopNearEndRecording();
  EXPECT_EQ(2u * kBlock, Samples(Rec("first.wav")).size());
  EXPECT_TRUE(ReadBytes(Rec("second.wav")).empty());
}

TEST_F(ChEFileRecorderTest, UnopenablePathIsRefusedAndLeavesNoRecorder) {
  // Covers missing directories for both writers, a place where no file can be created, and a path
  // that climbs out of the data directory.
  const std::string bad[] = {Rec("missing/dir/rec.wav"), Rec("missing/rec.aac"),
                             "/proc/kovra_rec.wav", dir_.path() + "/../outside.wav"};
  for (const std::string& path : bad) {
    ChEFileRecorder r(0);
    EXPECT_EQ(-1, r.StartCallRecording(path.c_str())) << path;
    EXPECT_EQ(-1, r.StartNearEndRecording(path.c_str())) << path;
    EXPECT_EQ(-1, r.StartFarEndRecording(path.c_str())) << path;
    EXPECT_FALSE(r.HasCallRecorder());
    EXPECT_FALSE(r.HasNearEndRecorder());
    EXPECT_FALSE(r.HasFarEndRecorder());
    // Nothing is buffered for a recorder that does not exist.
    const std::vector<int16_t> block(kBlock, 1);
    // A push with no recorder to serve returns 0, which differs from the -1 given for bad
    // arguments.
    EXPECT_EQ(0, r.PushToNearendBuffer(block.data(), kBlock));
    EXPECT_EQ(0, r.PushToFarendBuffer(block.data(), kBlock));
  }
  ChEFileRecorder r(0);
  EXPECT_EQ(-1, r.StartCallRecording(nullptr));
  EXPECT_EQ(-1, r.StartNearEndRecording(nullptr));
  EXPECT_EQ(-1, r.StartFarEndRecording(nullptr));
  // Stopping what never started is fine; a later start may succeed.
  EXPECT_EQ(0, r.StopCallRecording());
  EXPECT_EQ(0, r.StopNearEndRecording());
  EXPECT_EQ(0, r.StopFarEndRecording());
  EXPECT_EQ(0, r.StartCallRecording(Rec("call.wav").c_str()));
  EXPECT_TRUE(r.HasCallRecorder());
}

TEST_F(ChEFileRecorderTest, PushesBeforeAnyRecorderAreNotKept) {
  ChEFileRecorder r(0);
  const std::vector<int16_t> block(kBlock, 5);
  // This block must not turn up in the file started next. The 5 would then precede the 6 that is
  // checked as the first sample.
  EXPECT_EQ(0, r.PushToNearendBuffer(block.data(), kBlock));
  ASSERT_EQ(0, r.StartNearEndRecording(Rec("near.wav").c_str()));
  r.ProcessBidirectionalRecording();
  PushConstant(r, true, 6);
  // A null pointer, an empty block and three channels are each refused, and the valid block
  // already waiting stays intact.
  EXPECT_EQ(-1, r.PushToNearendBuffer(nullptr, kBlock));
  EXPECT_EQ(-1, r.PushToNearendBuffer(block.data(), 0));
  EXPECT_EQ(-1, r.PushToNearendBuffer(block.data(), kBlock / 2, 3));
  r.ProcessBidirectionalRecording();
  r.StopNearEndRecording();
  const std::vector<int16_t> s = Samples(Rec("near.wav"));
  ASSERT_EQ(static_cast<size_t>(kBlock), s.size());
  EXPECT_EQ(6, s[0]);
}

// --- File input -------------------------------------------------------------

std::vector<int16_t> Ramp(int n, int channels = 1) {
  std::vector<int16_t> out(static_cast<size_t>(n) * channels);
  // The value gives the position, counting from 1, so no sample is 0 and padding can be told from
  // data. The longest ramp used here has 5760 samples, well inside the 16-bit range.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(i + 1);
  return out;
}

TEST_F(ChEFileRecorderTest, FileInputLoopsAtItsEnd) {
  // 25 ms at 16 kHz: two full blocks and a half block, then the start again.
  WriteWav(File("in.wav"), 16000, 1, Ramp(400));
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartFileAsInput(File("in.wav").c_str()));
  ASSERT_TRUE(r.FileInputActive());
  std::vector<int16_t> frame(160);
  // 400 samples make frames of 160, 160 and 80. The short frame is not topped up from the start of
  // the file; the next read begins there.
  const int first_values[] = {1, 161, 321, 1, 161};
  for (int first : first_values) {
    ASSERT_EQ(0, r.ReadSamplesFromFile(1, 16000, frame.data(), frame.size()));
    EXPECT_EQ(first, frame[0]);
    if (first == 321) {
      EXPECT_EQ(400, frame[79]);
      EXPECT_EQ(0, frame[80]);  // the short last block is padded
    } else {
      EXPECT_EQ(first + 159, frame[159]);
    }
  }
}

TEST_F(ChEFileRecorderTest, FileShorterThan10MsLoopsOnEveryBlock) {
  WriteWav(File("short.wav"), 16000, 1, Ramp(80));
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartFileAsInput(File("short.wav").c_str()));
  // Filled with -1 so that the zeros after sample 80 must come from the call.
  std::vector<int16_t> frame(160, -1);
  // 80 samples are only 5 ms, so every read reaches the end and the next one has to rewind before
  // it finds data.
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(0, r.ReadSamplesFromFile(1, 16000, frame.data(), frame.size()));
    EXPECT_EQ(1, frame[0]);
    EXPECT_EQ(80, frame[79]);
    EXPECT_EQ(0, frame[80]);
  }
}

TEST_F(ChEFileRecorderTest, ReadBufferIsSizedFromTheFileFormat) {
  // 96 kHz stereo: 1920 samples per 10 ms.
  WriteWav(File("hi.wav"), 96000, 2, Ramp(960 * 3, 2));
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartFileAsInput(File("hi.wav").c_str()));
  // Sixteen guard samples follow the 1920 of one block, to reveal a write past the stated
  // capacity.
  std::vector<int16_t> frame(1920 + 16, -7);
  // The requested format equals that of the file, so the samples must come back exactly, without
  // resampling.
  ASSERT_EQ(0, r.ReadSamplesFromFile(2, 96000, frame.data(), 1920));
  for (int i = 0; i < 1920; ++i) ASSERT_EQ(i + 1, frame[i]) << i;
  EXPECT_EQ(-7, frame[1920]);  // nothing past the capacity
  // A destination too small for the block is refused, not overrun.
  EXPECT_EQ(-1, r.ReadSamplesFromFile(2, 96000, frame.data(), 1919));
  EXPECT_EQ(-7, frame[1920]);
}

TEST_F(ChEFileRecorderTest, FileInputIsConvertedToTheFrameFormat) {
  WriteWav(File("tone.wav"), 96000, 2, Tone(96000, 96000, 1000, 10000, 2));
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartFileAsInput(File("tone.wav").c_str()));
  std::vector<int16_t> out;
  std::vector<int16_t> frame(160);
  // Fifty frames are 0.5 s at 16 kHz. After the first 1600 samples are skipped, 0.4 s of 1 kHz
  // remains, about 800 zero crossings. The level check shows that the mix and the rate change keep
  // the amplitude.
  for (int b = 0; b < 50; ++b) {
    ASSERT_EQ(0, r.ReadSamplesFromFile(1, 16000, frame.data(), frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
  }
  int crossings = 0;
  for (size_t i = 1600 + 1; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
  EXPECT_NEAR(2 * 1000 * 0.4, crossings, 4);
  EXPECT_NEAR(10000 / std::sqrt(2.0), kovra_test::Rms(out, 1600), 10000 * 0.03);
}

TEST_F(ChEFileRecorderTest, StartFileAsInputResults) {
  WriteWav(File("a.wav"), 16000, 1, std::vector<int16_t>(1600, 11));
  WriteWav(File("b.wav"), 16000, 1, std::vector<int16_t>(1600, 22));
  ChEFileRecorder r(0);
  std::vector<int16_t> frame(160);
  // A null path ends the input. The result is 0 if none was running and 1 if one was ended, so a
  // nonzero result is not necessarily an error.
  EXPECT_EQ(0, r.StartFileAsInput(nullptr));  // nothing running
  EXPECT_EQ(-1, r.ReadSamplesFromFile(1, 16000, frame.data(), frame.size()));
  EXPECT_EQ(-1, r.ReStartFileAsInput());
  ASSERT_EQ(0, r.StartFileAsInput(File("a.wav").c_str()));
  ASSERT_EQ(0, r.ReadSamplesFromFile(1, 16000, frame.data(), frame.size()));
  EXPECT_EQ(11, frame[0]);
  // A running input switches to the new file.
  ASSERT_EQ(0, r.StartFileAsInput(File("b.wav").c_str()));
  ASSERT_EQ(0, r.ReadSamplesFromFile(1, 16000, frame.data(), frame.size()));
  EXPECT_EQ(22, frame[0]);
  // Three channels, a rate of 0 and a missing destination are refused while the input stays
  // active.
  EXPECT_EQ(-1, r.ReadSamplesFromFile(3, 16000, frame.data(), frame.size()));
  EXPECT_EQ(-1, r.ReadSamplesFromFile(1, 0, frame.data(), frame.size()));
  EXPECT_EQ(-1, r.ReadSamplesFromFile(1, 16000, nullptr, frame.size()));
  // Ending it: 1, and nothing is read afterwards.
  EXPECT_EQ(1, r.StartFileAsInput(nullptr));
  EXPECT_FALSE(r.FileInputActive());
  EXPECT_EQ(-1, r.ReadSamplesFromFile(1, 16000, frame.data(), frame.size()));
  // A failed open leaves no input, even where one ran.
  ASSERT_EQ(0, r.StartFileAsInput(File("a.wav").c_str()));
  // The running input is given up even though the new file cannot be opened, so a caller can't
  // count on the old one continuing.
  EXPECT_EQ(1, r.StartFileAsInput(File("missing.wav").c_str()));
  EXPECT_FALSE(r.FileInputActive());
  // The file exists but is not audio, which gives the same result as a missing one.
  EXPECT_EQ(1, r.StartFileAsInput("/etc/passwd"));
}

TEST_F(ChEFileRecorderTest, ReStartRewindsTheInput) {
  WriteWav(File("in.wav"), 16000, 1, Ramp(1600));
  ChEFileRecorder r(0);
  ASSERT_EQ(0, r.StartFileAsInput(File("in.wav").c_str()));
  std::vector<int16_t> frame(160);
  // Three frames are read, so the last begins at sample 2 * 160 + 1 = 321. After the restart the
  // ramp begins at 1 again.
  for (int b = 0; b < 3; ++b) ASSERT_EQ(0, r.ReadSamplesFromFile(1, 16000, frame.data(), 160));
  EXPECT_EQ(321, frame[0]);
  EXPECT_EQ(0, r.ReStartFileAsInput());
  ASSERT_EQ(0, r.ReadSamplesFromFile(1, 16000, frame.data(), 160));
  EXPECT_EQ(1, frame[0]);
}

TEST_F(ChEFileRecorderTest, QueryFileSampleRate) {
  WriteWav(File("r.wav"), 44100, 2, std::vector<int16_t>(882, 0));
  ChEFileRecorder r(0);
  // A value that is no real rate, to show that the output is written on success and left alone on
  // failure.
  int rate = -5;
  EXPECT_EQ(0, r.QueryUrlFileSampleRate(File("r.wav").c_str(), rate));
  EXPECT_EQ(44100, rate);
  rate = -5;
  EXPECT_EQ(-1, r.QueryUrlFileSampleRate(File("none.wav").c_str(), rate));
  EXPECT_EQ(-1, r.QueryUrlFileSampleRate(nullptr, rate));
  EXPECT_EQ(-5, rate);
}

TEST_F(ChEFileRecorderTest, CaptureAndPlayoutThreadsMeetUnderTheFileLock) {
  WriteWav(File("in.wav"), 48000, 2, Tone(4800, 48000, 500, 5000, 2));
  ChEFileRecorder r(0);
  // The call recorder stays open for the whole run. Near-end pushes are therefore accepted even
  // while the api thread has the near-end recorder stopped.
  ASSERT_EQ(0, r.StartCallRecording(Rec("call.wav").c_str()));
  ASSERT_EQ(0, r.StartFileAsInput(File("in.wav").c_str()));
  std::atomic<bool> stop{false};
  // Threads count their failures and the main thread checks the sum, since a fatal assertion in a
  // lambda would merely return from that lambda.
  std::atomic<int> failures{0};
  std::thread capture([&] {
    std::vector<int16_t> frame(320);
    for (int i = 0; i < 400; ++i) {
      if (r.ReadSamplesFromFile(1, 32000, frame.data(), frame.size()) != 0) ++failures;
      if (r.PushToNearendBuffer(frame.data(), 320) != kBlock) ++failures;
    }
  });
  std::thread playout([&] {
    const std::vector<int16_t> far(480, 300);
    while (!stop) {
      // The result is not checked here, because this thread pushes as fast as it can and may run
      // far ahead of the capture thread.
      r.PushToFarendBuffer(far.data(), 480);
      r.ProcessBidirectionalRecording();
      std::this_thread::yield();
    }
  });
  std::thread api([&] {
    for (int i = 0; i < 50; ++i) {
      // Three file names are used in turn, so recordings are reopened over earlier ones while the
      // other threads push and process.
      r.StartNearEndRecording(Rec("near" + std::to_string(i % 3) + ".wav").c_str());
      r.ReStartFileAsInput();
      r.StopNearEndRecording();
    }
  });
  // Capture and api end by themselves, but playout loops until stop is set, so it must be joined
  // after that.
  capture.join();
  api.join();
  stop = true;
  playout.join();
  // However the threads were scheduled, either the playout thread paired
  // the near blocks or one is still held: one more far block pairs it.
  const std::vector<int16_t> far(480, 300);
  ASSERT_EQ(kBlock, r.PushToFarendBuffer(far.data(), 480));
  r.ProcessBidirectionalRecording();
  r.StopCallRecording();
  EXPECT_EQ(0, failures.load());
  const std::vector<int16_t> call = Samples(Rec("call.wav"));
  // The length has to be a whole number of blocks: a remainder would mean that a block was written
  // in part while the threads overlapped.
  EXPECT_EQ(0u, call.size() % kBlock);
  EXPECT_GT(call.size(), 0u);
}

}  // namespace
}  // namespace KovraRTC
