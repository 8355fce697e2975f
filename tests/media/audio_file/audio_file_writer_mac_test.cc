/*
 * Encodes PCM blocks with AudioFileWriterMac and has independent tools judge the file. The first
 * test writes a tone, compares the packet count with the samples fed in, then checks format, level
 * and pitch on a decoded copy, and last reads the file back with AudioFileReaderMac. Several
 * checks rely on RunCommand merging stderr into its output, so a tool's complaint makes the
 * comparison fail. The second test covers refused formats and stereo.
 */
#include "media/audio_file/audio_file_writer_mac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/audio_file/audio_file_reader_mac.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::RunCommand;

TEST(AudioFileWriterMacTest, AacLcAt32kHzMonoThatOutsideToolsAccept) {
  kovra_test::ScopedDataDirectory data;
  const int kBlocks = 200;  // 2 s
  std::vector<int16_t> source;
  {
    // The writer lives in this inner scope, so the later checks read the file with the writer
    // gone. Its counters are read after AudioFileClose, when the last packets are out.
    AudioFileWriterMac writer;
    ASSERT_TRUE(writer.AudioFileOpen("call.aac", 32000, 1));
    ASSERT_EQ(writer.size_10ms(), 320);
    std::vector<int16_t> block(320);
    for (int b = 0; b < kBlocks; ++b) {
      for (int i = 0; i < 320; ++i) {
        // At 32000 Hz a 1000 Hz tone has 32 samples per period, ten periods to a block. The
        // running index b * 320 + i keeps the phase continuous across blocks.
        block[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * (b * 320 + i) / 32000.0));
      }
      source.insert(source.end(), block.begin(), block.end());
      writer.AudioFileWrite(block.data());
    }
    writer.AudioFileClose();
    const int64_t packets = writer.packets_written();
    const int64_t covered = packets * 1024;
    // The packets of 1024 samples must hold the whole input plus the encoder's priming, with less
    // than one packet of padding. With a priming of 1024, for example, 64000 + 1024 = 65024
    // samples need 64 packets, which cover 65536, an excess of 512.
    const int64_t expected = kBlocks * 320 + writer.priming_samples();
    EXPECT_GE(covered, expected);
    EXPECT_LT(covered - expected, 1024);

    const std::string counted = RunCommand("ffprobe -v error -count_packets -select_streams a:0 "
                                           "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                           data.Recording("call.aac") + "'");
    EXPECT_EQ(std::stol(counted), packets);
  }
  const std::string file = data.Recording("call.aac");
  const std::string probe = RunCommand(
      "ffprobe -v error -show_entries format=format_name:stream=codec_name,profile,sample_rate,"
      "channels -of default=noprint_wrappers=1 '" + file + "'");
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=32000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
  EXPECT_NE(probe.find("format_name=aac"), std::string::npos) << probe;
  // At this log level ffmpeg prints errors only, so empty output means the whole file decoded
  // without one.
  EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + file + "' -f null -"), "");

  // Level within 1 dB of the source by sox, and the tone where it belongs.
  const std::string decoded = data.File("decoded.wav");
  RunCommand("ffmpeg -v error -y -i '" + file + "' '" + decoded + "'");
  const std::string stat = RunCommand("sox '" + decoded + "' -n stat");
  // sox prints its statistics to stderr, which RunCommand captures. The label is 18 characters
  // long, hence the offset below, and std::stod skips the blanks after it. The figure is relative
  // to full scale: a sine of peak 10000 has an RMS of about 7071, shown as about 0.216.
  const size_t at = stat.find("RMS     amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  const double rms = std::stod(stat.substr(at + 18)) * 32768.0;
  const double source_rms = kovra_test::Rms(source);
  EXPECT_LT(std::fabs(20 * std::log10(rms / source_rms)), 1.0) << rms << " vs " << source_rms;

  // The strongest FFT bin gives the pitch. Two seconds of sound put the bins about 0.5 Hz apart,
  // so the tolerance of 5 Hz is about ten bins; the Hann window keeps leakage from blurring the
  // peak.
  const std::string peak = RunCommand(
      std::string(KOVRA_PYTHON) + " -c \"import sys, numpy, wave; w = wave.open(sys.argv[1]); "
      "x = numpy.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float); "
      "s = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x)))); "
      "print(numpy.argmax(s) * w.getframerate() / len(x))\" '" + decoded + "'");
  EXPECT_NEAR(std::stod(peak), 1000.0, 5.0) << peak;

  // Our own reader takes it back.
  AudioFileReaderMac reader;
  // The writer put the bare name into the recordings folder, but the reader starts from the data
  // directory, so the folder has to be named here.
  ASSERT_TRUE(reader.AudioFileOpen("Recordings/call.aac"));
  EXPECT_EQ(reader.AudioFileSampleRate(), 32000);
  EXPECT_EQ(reader.AudioFileChannels(), 1);
  std::vector<int16_t> back;
  std::vector<int16_t> block(320);
  while (reader.AudioFileRead(block.data())) back.insert(back.end(), block.begin(), block.end());
  long lag = 0;
  // Coding delays the signal, so lags up to 2048 samples either way are tried. The tone repeats
  // every 32 samples and many lags fit, so the lag itself is not checked. Passing it makes
  // BestCorrelation recompute the winner over all samples and not every seventh.
  EXPECT_GT(kovra_test::BestCorrelation(source, back, 2048, 1, &lag), 0.99);
}

// One writer goes through all the refusals and must still open a valid format afterwards.
TEST(AudioFileWriterMacTest, StereoAndRefusedFormats) {
  kovra_test::ScopedDataDirectory data;
  AudioFileWriterMac writer;
  EXPECT_FALSE(writer.AudioFileOpen("x.aac", 32100, 1));
  EXPECT_FALSE(writer.AudioFileOpen("x.aac", 48000, 3));
  EXPECT_FALSE(writer.AudioFileOpen("x.aac", 192000, 1));
  // ReadBytes gives an empty vector for an absent file as well as for an empty one.
  EXPECT_TRUE(kovra_test::ReadBytes(data.Recording("x.aac")).empty());
  ASSERT_TRUE(writer.AudioFileOpen("s.aac", 48000, 2));
  // 10 ms at 48000 Hz is 480 samples per channel, so an interleaved stereo block holds 960.
  std::vector<int16_t> block(960, 100);
  for (int i = 0; i < 10; ++i) writer.AudioFileWrite(block.data());
  writer.AudioFileClose();
  const std::string probe = RunCommand("ffprobe -v error -show_entries stream=channels,sample_rate "
                                       "-of default=noprint_wrappers=1 '" + data.Recording("s.aac") + "'");
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
}

}  // namespace
}  // namespace KovraRTC
