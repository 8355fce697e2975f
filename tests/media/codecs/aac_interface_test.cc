/*
 * Drives the FDK AAC encoder and decoder through their C interface and checks return codes, stream
 * layout, sound quality and independence between instances. Tone makes interleaved PCM, and
 * EncodeAll turns it into one ADTS byte stream with an encoder it creates and frees itself. The
 * tests then hand such streams to our decoder, to ffprobe and ffmpeg, or compare them byte for
 * byte. Encoder and decoder handles follow the same order throughout: create, init, use, free. The
 * last test takes its packets from a fixture file instead of the encoder.
 */
#include "media/codecs/fdk_aac_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

// n counts samples per channel, so the interleaved result holds n * channels values, the same in
// every channel. The cast does not saturate, so amp has to stay within 32767. At 48000 Hz a 1000
// Hz tone has a period of 48 samples and reaches amp at i = 12.
std::vector<int16_t> Tone(int n, int rate, int channels, double hz, double amp) {
  std::vector<int16_t> v(n * channels);
  for (int i = 0; i < n; i++)
    for (int c = 0; c < channels; c++)
      v[i * channels + c] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / rate));
  return v;
}

// Encodes pcm block by block and joins the payloads. When sizes is not null it gets one byte count
// per block, which lets a caller find the payload borders again. Failures use EXPECT because
// gtest's ASSERT macros need a function returning void.
std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm, int rate, int channels,
                               int object_type, int bit_rate, std::vector<int>* sizes) {
  FDKAACEncInst* enc = nullptr;
  EXPECT_EQ(0, KovraRtcFDKAAC_CreateEncoder(&enc, bit_rate));
  EXPECT_EQ(0, KovraRtcFDKAAC_EncoderInit(enc, object_type, rate, channels));
  std::vector<uint8_t> all;
  // Object type 5 takes 2048 samples per channel in a call, the other types 1024. In stereo that
  // is 4096 samples, the most that LimitsAndErrors lets through in one call.
  const int block = (object_type == 5 ? 2048 : 1024) * channels;
  // A tail shorter than a block is dropped: 48000 mono samples at 1024 a block give 46 calls and
  // leave out the last 896.
  for (size_t off = 0; off + block <= pcm.size(); off += block) {
    uint8_t out[4096];
    int16_t n = KovraRtcFDKAAC_Encode(enc, pcm.data() + off, static_cast<int16_t>(block),
                                      sizeof(out), out);
    EXPECT_GT(n, 0) << "every block gives frames once primed";
    // A negative n would make out + n an invalid end for the insert below. Leaving the loop, not
    // the function, still frees the encoder.
    if (n <= 0) break;
    if (sizes) sizes->push_back(n);
    all.insert(all.end(), out, out + n);
  }
  KovraRtcFDKAAC_FreeEncoder(enc);
  return all;
}

TEST(AacInterfaceTest, LimitsAndErrors) {
  FDKAACEncInst* enc = nullptr;
  ASSERT_EQ(0, KovraRtcFDKAAC_CreateEncoder(&enc, 96000));
  EXPECT_EQ(-1, KovraRtcFDKAAC_EncoderInit(enc, 2, 44000, 1)) << "no ADTS rate index";
  // The instance whose init was just refused is initialised again, so a failed init must leave it
  // usable.
  ASSERT_EQ(0, KovraRtcFDKAAC_EncoderInit(enc, 2, 48000, 1));
  // 5120 is five whole frames of 1024, so the first refusal below can only come from the size
  // limit and not from a partial frame.
  std::vector<int16_t> pcm = Tone(5120, 48000, 1, 1000, 8000);
  uint8_t out[8192];
  EXPECT_EQ(-1, KovraRtcFDKAAC_Encode(enc, pcm.data(), 5120, sizeof(out) / 2, out))
      << "more than 4096 samples";
  EXPECT_EQ(-1, KovraRtcFDKAAC_Encode(enc, pcm.data(), 1000, 4000, out)) << "not whole frames";
  EXPECT_EQ(-1, KovraRtcFDKAAC_Encode(enc, pcm.data(), 1024, 8, out)) << "frame does not fit";
  // The same encoder has to work normally after the three refused calls.
  int16_t n = KovraRtcFDKAAC_Encode(enc, pcm.data(), 1024, 4000, out);
  // An ADTS header without a checksum takes 7 bytes, so a longer result means the frame carries
  // audio data too.
  ASSERT_GT(n, 7);
  EXPECT_EQ(0xFF, out[0]);
  // The upper four bits end the 12-bit sync word begun by 0xFF. The lower four say MPEG-4, layer 0
  // and no checksum.
  EXPECT_EQ(0xF1, out[1]);
  KovraRtcFDKAAC_FreeEncoder(enc);

  FDKAACDecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcFDKAAC_CreateDecoder(&dec, 1));
  ASSERT_EQ(0, KovraRtcFDKAAC_DecoderInit(dec, 0));
  std::vector<int16_t> decoded(4096);
  int16_t type = -1;
  std::vector<uint8_t> big(4097, 0);
  EXPECT_EQ(-1, KovraRtcFDKAAC_Decode(dec, big.data(), 4097, decoded.data(), &type));
  uint8_t garbage[20] = {0x12, 0x34};
  EXPECT_EQ(-1, KovraRtcFDKAAC_Decode(dec, garbage, 20, decoded.data(), &type));
  // A truncated ADTS frame is refused, not read past its end.
  EXPECT_EQ(-1, KovraRtcFDKAAC_Decode(dec, out, static_cast<int16_t>(n - 3), decoded.data(),
                                      &type));
  // The full n bytes decode on the instance that has just refused three inputs, so an error must
  // not block later frames.
  EXPECT_EQ(1024, KovraRtcFDKAAC_Decode(dec, out, n, decoded.data(), &type));
  EXPECT_EQ(0, type);
  KovraRtcFDKAAC_FreeDecoder(dec);
}

// Row 21/22 style streams pass ffprobe as AAC LC at 48 kHz with the right
// channel count; a 1 kHz sox tone decodes in ffmpeg at 25 dB SNR or better.
TEST(AacInterfaceTest, FfprobeAndFfmpegAcceptOurStreams) {
  if (!codec_test::HaveTool("ffprobe") || !codec_test::HaveTool("sox"))
    GTEST_SKIP() << "ffmpeg or sox missing";
  std::string dir = codec_test::MakeTempDir();
  for (int channels = 1; channels <= 2; channels++) {
    const std::string raw = dir + "/tone.raw";
    ASSERT_EQ(0, codec_test::Run("sox -n -r 48000 -c " + std::to_string(channels) +
                                 " -e signed -b 16 -L -t raw '" + raw +
                                 "' synth 1.0 sine 1000 gain -6"));
    std::vector<int16_t> pcm = codec_test::ReadS16(raw);
    std::vector<uint8_t> adts = EncodeAll(pcm, 48000, channels, 2, 96000 * channels, nullptr);
    const std::string aac = dir + "/out.aac";
    ASSERT_TRUE(codec_test::WriteBytes(aac, adts.data(), adts.size()));
    std::string probe = codec_test::RunOutput(
        "ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of "
        "default=nw=1 '" + aac + "'");
    EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
    EXPECT_NE(std::string::npos, probe.find("profile=LC")) << probe;
    EXPECT_NE(std::string::npos, probe.find("sample_rate=48000")) << probe;
    EXPECT_NE(std::string::npos, probe.find("channels=" + std::to_string(channels))) << probe;
    const std::string dec = dir + "/dec.raw";
    ASSERT_EQ(0, codec_test::Run("ffmpeg -nostdin -loglevel error -y -i '" + aac +
                                 "' -f s16le -acodec pcm_s16le '" + dec + "'"));
    std::vector<int16_t> out = codec_test::ReadS16(dec);
    // The search below reads out up to index 13694 * channels plus the channel count. Half of one
    // second is 24000 samples per channel, so this check keeps those reads in bounds.
    ASSERT_GT(out.size(), pcm.size() / 2);
    // Find the codec delay by cross-correlation over the first channel.
    int best = 0;
    // Lower than any sum the loop can reach, so lag 0 is always taken as the first candidate.
    double best_corr = -1e30;
    for (int lag = 0; lag < 4096; lag++) {
      double c = 0;
      for (int i = 0; i < 4800; i++)
        c += double(pcm[(i + 4800) * channels]) * out[(i + 4800 + lag) * channels];
      // The tone repeats every 48 samples, and so do the correlation peaks. The lag found is
      // therefore one that is in phase, which is enough for the SNR, and need not be the true
      // delay.
      if (c > best_corr) {
        best_corr = c;
        best = lag;
      }
    }
    // Skips 4800 samples at the start and leaves 7200 at the end, more than the largest lag of
    // 4095. One second of input leaves 36000 samples per channel to compare.
    const size_t n = (pcm.size() / channels - 12000);
    std::vector<int16_t> ref(pcm.begin() + 4800 * channels, pcm.begin() + (4800 + n) * channels);
    // SnrDb counts interleaved values, so both offset and length are multiplied by the channel
    // count. Only out is shifted, as ref already starts at sample 4800.
    double snr = codec_test::SnrDb(ref, out, (4800 + best) * channels, n * channels);
    EXPECT_GE(snr, 25.0) << "channels " << channels << " lag " << best;
  }
  codec_test::RemoveDir(dir);
}

// Every ADTS frame of a payload is decoded: an HE-AAC-row payload holds two
// LC frames and decodes to 2048 samples per channel.
TEST(AacInterfaceTest, DecoderTakesEveryFrameOfAPayload) {
  std::vector<int16_t> pcm = Tone(2048 * 4, 48000, 2, 500, 6000);
  std::vector<int> sizes;
  std::vector<uint8_t> stream = EncodeAll(pcm, 48000, 2, 5, 64000, &sizes);
  // Must stop the test on failure, since sizes[0] and sizes[1] are used as lengths and offsets
  // below.
  ASSERT_EQ(4u, sizes.size());
  FDKAACDecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcFDKAAC_CreateDecoder(&dec, 1));
  ASSERT_EQ(0, KovraRtcFDKAAC_DecoderInit(dec, 0));
  std::vector<int16_t> out(4096);
  int16_t type;
  // The return value counts samples per channel: stereo fills all 4096 slots of out but gives
  // 2048.
  EXPECT_EQ(2048, KovraRtcFDKAAC_Decode(dec, stream.data(), static_cast<int16_t>(sizes[0]),
                                        out.data(), &type));
  // Mixed down to mono the same payload fills only 2048 samples.
  ASSERT_EQ(0, KovraRtcFDKAAC_DecoderInit(dec, 1));
  EXPECT_EQ(2048, KovraRtcFDKAAC_Decode(dec, stream.data() + sizes[0],
                                        static_cast<int16_t>(sizes[1]), out.data(), &type));
  KovraRtcFDKAAC_FreeDecoder(dec);
}

// Encoders keep their buffers per instance: two on two threads give the
// bytes each gives alone.
TEST(AacInterfaceTest, TwoEncodersOnTwoThreadsMatchAlone) {
  // The two signals differ in pitch, level and channel count, so data leaking from one encoder to
  // the other would change the bytes.
  std::vector<int16_t> a = Tone(1024 * 40, 48000, 1, 700, 9000);
  std::vector<int16_t> b = Tone(1024 * 40, 48000, 2, 1300, 7000);
  std::vector<uint8_t> alone_a = EncodeAll(a, 48000, 1, 2, 96000, nullptr);
  std::vector<uint8_t> alone_b = EncodeAll(b, 48000, 2, 2, 192000, nullptr);
  // Repeated so that the threads get several chances to overlap in different ways.
  for (int round = 0; round < 3; round++) {
    std::vector<uint8_t> ta, tb;
    std::thread t1([&] { ta = EncodeAll(a, 48000, 1, 2, 96000, nullptr); });
    std::thread t2([&] { tb = EncodeAll(b, 48000, 2, 2, 192000, nullptr); });
    // Both joins must come before the comparisons, because the threads write ta and tb through
    // references.
    t1.join();
    t2.join();
    EXPECT_EQ(alone_a, ta);
    EXPECT_EQ(alone_b, tb);
  }
}

}  // namespace

// The fuzzer's minimised input (a control byte, then packets of a two-byte
// length and their bytes): ADTS frames whose stream announces more channels
// than a decoded frame's plain pointer slots hold. Mixed down to mono, every
// channel is read through the frame's extended pointers; kept as they are,
// frames of more than two channels are refused.
TEST(AacInterfaceTest, FuzzFindingStreamOfManyChannels) {
  const std::string fixture =
      std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/fuzz/audio_decoders/aac_many_channels.bin";
  FILE* f = std::fopen(fixture.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> input(4096);
  input.resize(std::fread(input.data(), 1, input.size(), f));
  std::fclose(f);
  // The least useful input is the control byte, a two-byte length and one byte of data.
  ASSERT_GT(input.size(), 3u);
  for (int16_t mono : {1, 0}) {
    SCOPED_TRACE(mono);
    FDKAACDecInst* dec = nullptr;
    ASSERT_EQ(KovraRtcFDKAAC_CreateDecoder(&dec, 1), 0);
    KovraRtcFDKAAC_DecoderInit(dec, mono);
    std::vector<int16_t> out(2048 * 8);
    size_t pos = 1;
    int packets = 0;
    while (pos + 2 <= input.size()) {
      // The length is little-endian, so bytes 0x2C 0x01 mean 300. It is cut to what is left in the
      // input, which keeps a last packet with too large a length inside the buffer.
      const size_t len = std::min<size_t>(input[pos] | (input[pos + 1] << 8), input.size() - pos - 2);
      pos += 2;
      int16_t type = -1;
      const int16_t n = KovraRtcFDKAAC_Decode(dec, input.data() + pos, static_cast<int16_t>(len),
                                              out.data(), &type);
      // Only an upper bound, because a refused packet returning -1 is a valid outcome here.
      EXPECT_LE(n, 2048);
      pos += len;
      packets++;
    }
    // Guards against a pass in which the loop decoded nothing.
    EXPECT_GT(packets, 0);
    KovraRtcFDKAAC_FreeDecoder(dec);
  }
}
