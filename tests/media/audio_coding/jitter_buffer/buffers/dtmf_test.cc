// DTMF events: payload parsing, merging, extrapolation, the wrap, and the
// generated tones checked by multimon-ng and a numpy analysis.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/buffers/dtmf_buffer.h"
#include "media/audio_coding/jitter_buffer/playout/dtmf_tone_generator.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"
#include "tests/support/python_helper.h"

namespace KovraRTC {
namespace {

TEST(DtmfBufferTest, ParseEventTable) {
  struct Case {
    std::vector<uint8_t> payload;
    int result;
    int event_no;
    int volume;
    int duration;
    bool end_bit;
  } cases[] = {
      {{0x05, 0x0A, 0x01, 0x90}, 0, 5, 10, 400, false},
      {{0x0B, 0x8A, 0x03, 0x20}, 0, 11, 10, 800, true},
      {{0x00, 0x3F, 0xFF, 0xFF}, 0, 0, 63, 65535, false},
      {{0x05, 0x0A, 0x01}, DtmfBuffer::kPayloadTooShort, 0, 0, 0, false},
      {{}, DtmfBuffer::kPayloadTooShort, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    DtmfEvent event;
    const uint8_t dummy = 0;
    EXPECT_EQ(DtmfBuffer::ParseEvent(1234, c.payload.empty() ? &dummy : c.payload.data(),
                                     c.payload.size(), &event),
              c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(event.timestamp, 1234u);
    EXPECT_EQ(event.event_no, c.event_no);
    EXPECT_EQ(event.volume, c.volume);
    EXPECT_EQ(event.duration, c.duration);
    EXPECT_EQ(event.end_bit, c.end_bit);
  }
  DtmfEvent event;
  EXPECT_EQ(DtmfBuffer::ParseEvent(0, nullptr, 4, &event), DtmfBuffer::kInvalidPointer);
}

TEST(DtmfBufferTest, InsertRejectsBadParameters) {
  DtmfBuffer buffer(8000);
  EXPECT_EQ(buffer.InsertEvent(DtmfEvent(0, 16, 10, 100, false)),
            DtmfBuffer::kInvalidEventParameters);
  EXPECT_EQ(buffer.InsertEvent(DtmfEvent(0, 1, 37, 100, false)),
            DtmfBuffer::kInvalidEventParameters);
  EXPECT_EQ(buffer.InsertEvent(DtmfEvent(0, 1, 10, 0, false)),
            DtmfBuffer::kInvalidEventParameters);
  EXPECT_EQ(buffer.InsertEvent(DtmfEvent(0, 1, 10, 65536, false)),
            DtmfBuffer::kInvalidEventParameters);
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(buffer.SetSampleRate(44100), DtmfBuffer::kInvalidSampleRate);
}

// RFC 4733 repeats: growing durations, the end bit in the last three.
TEST(DtmfBufferTest, RepeatsMergeIntoOneEvent) {
  const std::vector<std::vector<uint8_t>> packets = {
      {0x05, 0x0A, 0x00, 0xA0}, {0x05, 0x0A, 0x01, 0x40}, {0x05, 0x0A, 0x01, 0xE0},
      {0x05, 0x8A, 0x02, 0x80}, {0x05, 0x8A, 0x02, 0x80}, {0x05, 0x8A, 0x02, 0x80}};
  DtmfBuffer buffer(8000);
  for (const auto& p : packets) {
    DtmfEvent event;
    ASSERT_EQ(DtmfBuffer::ParseEvent(16000, p.data(), p.size(), &event), 0);
    ASSERT_EQ(buffer.InsertEvent(event), 0);
  }
  EXPECT_EQ(buffer.Length(), 1u);
  DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(16000, &out));
  EXPECT_EQ(out.duration, 640);
  EXPECT_TRUE(out.end_bit);
}

TEST(DtmfBufferTest, ExtrapolatesSeventyMillisecondsWithoutEndBit) {
  struct Case {
    int fs;
    uint32_t start;
  } cases[] = {{8000, 1000}, {16000, 1000}, {48000, 1000}, {8000, 0xFFFFFF00u}};
  for (const Case& c : cases) {
    DtmfBuffer buffer(c.fs);
    const int duration = c.fs / 10;  // 100 ms known
    const uint32_t extrapolation = static_cast<uint32_t>(7 * c.fs / 100);
    ASSERT_EQ(buffer.InsertEvent(DtmfEvent(c.start, 3, 10, duration, false)), 0);
    EXPECT_FALSE(buffer.GetEvent(c.start - 1, nullptr)) << c.fs;
    EXPECT_TRUE(buffer.GetEvent(c.start + duration + extrapolation, nullptr)) << c.fs;
    // Past the extrapolation with no next event: played once more, then gone.
    DtmfEvent out;
    EXPECT_TRUE(buffer.GetEvent(c.start + duration + extrapolation + 1, &out));
    EXPECT_EQ(out.event_no, 3);
    EXPECT_FALSE(buffer.GetEvent(c.start + duration + extrapolation + 2, nullptr));
  }
}

TEST(DtmfBufferTest, NextEventCutsTheExtrapolation) {
  DtmfBuffer buffer(8000);
  buffer.InsertEvent(DtmfEvent(1000, 1, 10, 800, false));
  buffer.InsertEvent(DtmfEvent(1900, 2, 10, 800, false));
  DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(1850, &out));
  EXPECT_EQ(out.event_no, 1);
  ASSERT_TRUE(buffer.GetEvent(1950, &out));
  EXPECT_EQ(out.event_no, 2);
  EXPECT_EQ(buffer.Length(), 1u);
}

TEST(DtmfBufferTest, EndBitRemovesEventWhenTheFrameReachesItsEnd) {
  DtmfBuffer buffer(8000);
  buffer.InsertEvent(DtmfEvent(1000, 7, 10, 400, true));
  EXPECT_TRUE(buffer.GetEvent(1000, nullptr));
  EXPECT_EQ(buffer.Length(), 1u);
  EXPECT_TRUE(buffer.GetEvent(1319, nullptr));  // 1319 + 80 < 1400
  EXPECT_EQ(buffer.Length(), 1u);
  EXPECT_TRUE(buffer.GetEvent(1320, nullptr));  // 1320 + 80 reaches the end
  EXPECT_TRUE(buffer.Empty());
}

// One event that starts before the 32-bit wrap and lasts past it.
TEST(DtmfBufferTest, EventSpanningTheTimestampWrap) {
  DtmfBuffer buffer(8000);
  const uint32_t start = 0xFFFFFF00u;
  ASSERT_EQ(buffer.InsertEvent(DtmfEvent(start, 9, 10, 800, true)), 0);
  // A later event that starts after the wrap sorts after it.
  ASSERT_EQ(buffer.InsertEvent(DtmfEvent(0x400, 4, 10, 800, true)), 0);
  DtmfEvent out;
  for (uint32_t k = 0; k < 10; ++k) {
    const uint32_t t = start + 80 * k;  // 0xFFFFFF00 .. 0x1D0
    ASSERT_TRUE(buffer.GetEvent(t, &out)) << std::hex << t;
    EXPECT_EQ(out.event_no, 9) << std::hex << t;
  }
  ASSERT_TRUE(buffer.GetEvent(0x400, &out));
  EXPECT_EQ(out.event_no, 4);
}

TEST(DtmfToneGeneratorTest, TablesAndCodes) {
  // Digit 0 is 941 Hz with 1336 Hz; 1209 Hz with 941 Hz is the star key.
  EXPECT_EQ(DtmfToneGenerator::Coeff1(0, 0), 24219);
  EXPECT_EQ(DtmfToneGenerator::InitValue1(0, 0), 11036);
  EXPECT_EQ(DtmfToneGenerator::Coeff2(0, 10), 19073);
  EXPECT_EQ(DtmfToneGenerator::InitValue2(0, 10), 13323);
  EXPECT_EQ(DtmfToneGenerator::Coeff2(0, 0), 16325);   // 2 cos(2 pi 1336/8000) in Q14
  EXPECT_EQ(DtmfToneGenerator::InitValue2(0, 0), 14206);  // sin(2 pi 1336/8000) in Q14
  EXPECT_EQ(DtmfToneGenerator::Amplitude(0), 16141);
  EXPECT_EQ(DtmfToneGenerator::Amplitude(36), 256);
  DtmfToneGenerator gen;
  AudioMultiVector mono(1), stereo(2);
  EXPECT_EQ(gen.Generate(80, &mono), DtmfToneGenerator::kNotInitialized);
  EXPECT_EQ(gen.Init(8000, 16, 0), DtmfToneGenerator::kParameterError);
  EXPECT_EQ(gen.Init(8000, 1, 37), DtmfToneGenerator::kParameterError);
  EXPECT_FALSE(gen.initialized());
  ASSERT_EQ(gen.Init(8000, 1, 0), 0);
  EXPECT_EQ(gen.Generate(80, &stereo), DtmfToneGenerator::kStereoNotSupported);
  EXPECT_EQ(stereo.Size(), 0u);
  EXPECT_EQ(gen.Generate(-1, &mono), DtmfToneGenerator::kParameterError);
  EXPECT_EQ(gen.Generate(80, &mono), 80);
  EXPECT_EQ(mono.Size(), 80u);
  gen.Reset();
  EXPECT_FALSE(gen.initialized());
}

std::vector<int16_t> Tones(int fs, const std::vector<int>& events, int attenuation) {
  std::vector<int16_t> out;
  const int block = fs / 100;
  DtmfToneGenerator gen;
  for (int e : events) {
    EXPECT_EQ(gen.Init(fs, e, attenuation), 0);
    for (int b = 0; b < 10; ++b) {  // 100 ms tone
      AudioMultiVector v(1);
      EXPECT_EQ(gen.Generate(block, &v), block);
      for (size_t i = 0; i < v.Size(); ++i) out.push_back(v[0][i]);
    }
    out.insert(out.end(), static_cast<size_t>(fs / 10), 0);  // 100 ms gap
  }
  return out;
}

TEST(DtmfToneGeneratorTest, MultimonDecodesTheDigitsAtEveryRate) {
  if (!test::ToolExists("multimon-ng") || !test::ToolExists("sox"))
    GTEST_SKIP() << "multimon-ng or sox not installed";
  for (int fs : {8000, 16000, 32000, 48000}) {
    const std::vector<int16_t> samples = Tones(fs, {1, 5, 9, 11}, 10);
    const std::string raw = test::TempPath(".raw");
    const std::string resampled = test::TempPath(".raw");
    {
      std::ofstream f(raw, std::ios::binary);
      f.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
    }
    int status = 0;
    test::RunCommand("sox -t raw -r " + std::to_string(fs) + " -e signed -b 16 -c 1 -L " + raw +
                         " -t raw -r 22050 -e signed -b 16 -c 1 -L " + resampled,
                     &status);
    ASSERT_EQ(status, 0);
    const std::string out =
        test::RunCommand("multimon-ng -q -t raw -a DTMF " + resampled + " 2>/dev/null", &status);
    remove(raw.c_str());
    remove(resampled.c_str());
    std::string digits;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("DTMF: ", 0) == 0) digits += line.substr(6, 1);
    EXPECT_EQ(digits, "159#") << fs << ": " << out;
  }
}

// Digit 0 and the star key differ only in the high tone.
TEST(DtmfToneGeneratorTest, MultimonTellsZeroFromStar) {
  if (!test::ToolExists("multimon-ng") || !test::ToolExists("sox"))
    GTEST_SKIP() << "multimon-ng or sox not installed";
  const std::vector<int16_t> samples = Tones(8000, {0, 10, 0}, 10);
  const std::string raw = test::TempPath(".raw");
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * 2));
  }
  int status = 0;
  const std::string out = test::RunCommand(
      "sox -t raw -r 8000 -e signed -b 16 -c 1 -L " + raw +
          " -t raw -r 22050 -e signed -b 16 -c 1 -L - | multimon-ng -q -t raw -a DTMF - "
          "2>/dev/null",
      &status);
  remove(raw.c_str());
  std::string digits;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("DTMF: ", 0) == 0) digits += line.substr(6, 1);
  EXPECT_EQ(digits, "0*0") << out;
}

// Frequencies from a fine spectrum peak, levels by Goertzel at those peaks.
TEST(DtmfToneGeneratorTest, FrequenciesAndTwistAgainstNumpy) {
  const char* script = R"(
import sys, numpy as np
v = np.loadtxt(sys.argv[1])
fs = v[0]; x = v[1:]
n = 1 << 20
X = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
f = np.arange(len(X)) * fs / n
lo = (f > 600) & (f < 1000); hi = (f > 1100) & (f < 1700)
fl = f[lo][np.argmax(X[lo])]; fh = f[hi][np.argmax(X[hi])]
def goertzel(freq):
    w = 2 * np.pi * freq / fs
    s1 = s2 = 0.0
    for s in x:
        s0 = s + 2 * np.cos(w) * s1 - s2
        s2, s1 = s1, s0
    return np.sqrt(s1 * s1 + s2 * s2 - 2 * np.cos(w) * s1 * s2)
print(fl, fh, 20 * np.log10(goertzel(fh) / goertzel(fl)))
)";
  struct Case {
    int event;
    double low;
    double high;
  } cases[] = {{1, 697, 1209}, {5, 770, 1336}, {9, 852, 1477}, {0, 941, 1336}, {15, 941, 1633}};
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (const Case& c : cases) {
      DtmfToneGenerator gen;
      ASSERT_EQ(gen.Init(fs, c.event, 0), 0);
      AudioMultiVector v(1);
      ASSERT_EQ(gen.Generate(fs / 10, &v), fs / 10);
      std::vector<double> input{static_cast<double>(fs)};
      for (size_t i = 0; i < v.Size(); ++i) input.push_back(v[0][i]);
      bool ok = false;
      const std::vector<double> r = test::RunPython(script, input, &ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(r.size(), 3u);
      EXPECT_NEAR(r[0], c.low, 0.015 * c.low) << fs << " event " << c.event;
      EXPECT_NEAR(r[1], c.high, 0.015 * c.high) << fs << " event " << c.event;
      EXPECT_NEAR(r[2], 3.0, 0.5) << fs << " event " << c.event;
    }
  }
}

}  // namespace
}  // namespace KovraRTC
