/*
 * Checks the G.722 codec at two levels: the state functions against ITU vectors and in their
 * packed and 8 kHz modes, and the handle-based interface for its counts, its refusals and its
 * agreement with ffmpeg. Codes or samples go through a codec state built within the test, and the
 * result is compared with a reference by a helper whose -1 means equal in both content and length.
 * Codec state carries from call to call, so a stream must be fed in order to one state. Missing
 * ITU data fails a test, whereas missing prompts or tools skip it.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "media/codecs/g722/g722_enc_dec.h"
#include "media/codecs/g722_interface.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

// The trailing slash matters: ReadVector appends the bare file name directly.
const std::string kG722Vectors =
    std::string(KOVRA_SHARED_DATA_DIR) + "/itu/g722/vectors/";

// Reads the samples and the code files alike as 16-bit words. In the code files a word carries a
// single octet, which is why the callers mask with 0xFF.
std::vector<int16_t> ReadVector(const std::string& name) {
  return codec_test::ReadS16(kG722Vectors + name);
}

// Index of the first difference, or -1.
long G722FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return static_cast<long>(i);
  // Equal up to the shorter length is not yet equal: {1, 2, 3} against {1, 2} gives 2, the index
  // where one side has ended.
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

TEST(G722Test, EncoderReproducesItuCodes) {
  std::vector<int16_t> in = ReadVector("inpsp.bin");
  std::vector<int16_t> cod = ReadVector("codspw.cod");
  ASSERT_FALSE(in.empty()) << "ITU test data missing in " << kG722Vectors;
  // A null state asks init for a new one, which the matching release call gives back. Options 0
  // mean unpacked codes and 16 kHz samples.
  g722_encode_state* s = KovraRtc_g722_encode_init(nullptr, 64000, 0);
  ASSERT_NE(nullptr, s);
  std::vector<uint8_t> out(in.size() / 2);
  // In 10 ms pieces, as the codec is called.
  size_t produced = 0;
  for (size_t off = 0; off < in.size(); off += 160) {
    int n = static_cast<int>(std::min<size_t>(160, in.size() - off));
    // Each call writes behind the bytes of the one before: 160 samples add 80 bytes, so the second
    // piece starts at offset 80.
    produced += KovraRtc_g722_encode(s, out.data() + produced, in.data() + off, n);
  }
  KovraRtc_g722_encode_release(s);
  // The byte total is checked first, as a dropped or extra code would shift everything after it.
  ASSERT_EQ(cod.size(), produced);
  // Widens the bytes to 16 bits so that both sides suit the comparison helper.
  std::vector<int16_t> ours(out.begin(), out.end());
  std::vector<int16_t> ref(cod.size());
  for (size_t i = 0; i < cod.size(); i++) ref[i] = cod[i] & 0xFF;
  EXPECT_EQ(-1, G722FirstDifference(ref, ours));
}

TEST(G722Test, DecoderReproducesItuOutputInEveryMode) {
  std::vector<int16_t> cod = ReadVector("codspw.cod");
  ASSERT_FALSE(cod.empty());
  // The three rates share one code file; a lower rate just carries fewer bits of each code.
  struct Mode {
    int rate;
    int drop_bits;  // low bits of the octet not carried at this rate
    const char* file;
  } modes[] = {{64000, 0, "outsp1.bin"}, {56000, 1, "outsp2.bin"}, {48000, 2, "outsp3.bin"}};
  for (const Mode& m : modes) {
    std::vector<int16_t> ref = ReadVector(m.file);
    // Every mode starts from its own fresh state, as the reference outputs each begin at the start
    // of the signal.
    g722_decode_state* s = KovraRtc_g722_decode_init(nullptr, m.rate, 0);
    ASSERT_NE(nullptr, s);
    std::vector<uint8_t> codes(cod.size());
    // Unpacked codes sit at the low end of the byte. An octet 0xB7 is passed whole at 64000, as
    // 0x5B at 56000 and as 0x2D at 48000.
    for (size_t i = 0; i < cod.size(); i++) codes[i] = (cod[i] & 0xFF) >> m.drop_bits;
    std::vector<int16_t> out(codes.size() * 2);
    int n = KovraRtc_g722_decode(s, out.data(), codes.data(), static_cast<int>(codes.size()));
    KovraRtc_g722_decode_release(s);
    // Trimming to the returned count lets the comparison catch a wrong count too, since unequal
    // lengths count as a difference.
    out.resize(n);
    EXPECT_EQ(-1, G722FirstDifference(ref, out)) << m.file;
  }
}

TEST(G722Test, UniformInterfaceCountsAndOddLengths) {
  G722EncInst* enc = nullptr;
  G722DecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcG722_CreateEncoder(&enc));
  ASSERT_EQ(0, KovraRtcG722_EncoderInit(enc));
  ASSERT_EQ(0, KovraRtcG722_CreateDecoder(&dec));
  ASSERT_EQ(0, KovraRtcG722_DecoderInit(dec));
  // The extra sample backs the odd count tried below, so that call is refused for its count and
  // not for want of data.
  std::vector<int16_t> pcm(321);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<int16_t>(3000 * std::sin(i * 0.2));
  uint8_t bytes[200];
  EXPECT_EQ(160, KovraRtcG722_Encode(enc, pcm.data(), 320, bytes));
  EXPECT_EQ(-1, KovraRtcG722_Encode(enc, pcm.data(), 321, bytes)) << "odd count";
  EXPECT_EQ(-1, KovraRtcG722_Encode(enc, pcm.data(), -2, bytes));
  EXPECT_EQ(0, KovraRtcG722_Encode(enc, pcm.data(), 0, bytes));
  int16_t out[320];
  int16_t type = 0;
  EXPECT_EQ(320, KovraRtcG722_Decode(dec, bytes, 160, out, &type));
  EXPECT_EQ(1, type);
  // A negative length must come back as an error rather than be taken as a huge unsigned size.
  EXPECT_EQ(-1, KovraRtcG722_Decode(dec, bytes, -1, out, &type));
  EXPECT_EQ(0, KovraRtcG722_FreeEncoder(enc));
  EXPECT_EQ(0, KovraRtcG722_FreeDecoder(dec));
}

TEST(G722Test, PackedAndNarrowbandModes) {
  // Packed at 48 kbit/s: two 6-bit codes make one byte and leave 4 bits.
  g722_encode_state* s = KovraRtc_g722_encode_init(nullptr, 48000, G722_PACKED);
  int16_t pcm[8] = {100, 200, -300, 400, 500, -600, 700, 800};
  uint8_t out[8];
  // Four samples make two codes, 12 bits in all: 8 leave as a byte and the other 4 wait in
  // out_bits for the next call.
  EXPECT_EQ(1, KovraRtc_g722_encode(s, out, pcm, 4));
  EXPECT_EQ(4, s->out_bits);
  KovraRtc_g722_encode_init(s, 48000, G722_PACKED);
  // Init was given the existing state here, which restarts it in place. Eight samples make four
  // codes, 24 bits, which fill three bytes exactly.
  EXPECT_EQ(3, KovraRtc_g722_encode(s, out, pcm, 8));
  // Packed is void at 64 kbit/s.
  KovraRtc_g722_encode_init(s, 64000, G722_PACKED);
  // Codes of 8 bits fill their bytes anyway, so eight samples give four bytes with or without the
  // option.
  EXPECT_EQ(4, KovraRtc_g722_encode(s, out, pcm, 8));
  // 8 kHz: one byte per sample with both upper bits set.
  KovraRtc_g722_encode_init(s, 64000, G722_SAMPLE_RATE_8000);
  // ASSERT rather than EXPECT, because the check of the upper bits and the decoder below read all
  // eight bytes.
  ASSERT_EQ(8, KovraRtc_g722_encode(s, out, pcm, 8));
  for (int i = 0; i < 8; i++) EXPECT_EQ(0xC0, out[i] & 0xC0);
  KovraRtc_g722_encode_release(s);
  // The decoder needs the same 8 kHz option: it then yields one sample per byte, which is what dec
  // has room for. Without it eight bytes would give sixteen samples.
  g722_decode_state* d = KovraRtc_g722_decode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
  int16_t dec[8];
  EXPECT_EQ(8, KovraRtc_g722_decode(d, dec, out, 8));
  KovraRtc_g722_decode_release(d);
}

// Every G.722 prompt of the asterisk sound package decodes sample for
// sample as ffmpeg decodes it.
TEST(G722Test, AsteriskPromptsMatchFfmpeg) {
  const std::string sounds = "/usr/share/asterisk/sounds/en_US_f_Allison";
  DIR* dp = opendir(sounds.c_str());
  if (dp == nullptr || !codec_test::HaveTool("ffmpeg")) {
    if (dp) closedir(dp);
    GTEST_SKIP() << "asterisk-core-sounds-en-g722 or ffmpeg missing";
  }
  closedir(dp);
  std::string dir = codec_test::MakeTempDir();
  // Sorting fixes the order, so a prompt keeps the same output number from run to run as long as
  // the package does not change.
  std::string list = codec_test::RunOutput("find '" + sounds + "' -name '*.g722' | sort");
  std::vector<std::string> files;
  for (size_t p = 0; p < list.size();) {
    size_t nl = list.find('\n', p);
    if (nl == std::string::npos) nl = list.size();
    if (nl > p) files.push_back(list.substr(p, nl - p));
    p = nl + 1;
  }
  // ffmpeg decodes them in batches, many inputs and outputs per process.
  const size_t kBatch = 64;
  for (size_t b = 0; b < files.size(); b += kBatch) {
    std::string cmd = "ffmpeg -nostdin -loglevel error";
    size_t end = std::min(files.size(), b + kBatch);
    for (size_t i = b; i < end; i++) cmd += " -f g722 -i '" + files[i] + "'";
    // Input numbers restart at 0 in each ffmpeg process, hence i - b, while i + 1 keeps the output
    // names unique over all batches.
    for (size_t i = b; i < end; i++)
      cmd += " -map " + std::to_string(i - b) + " -f s16le -acodec pcm_s16le '" + dir +
             "/out_" + std::to_string(i + 1) + ".raw'";
    ASSERT_EQ(0, codec_test::Run(cmd)) << "ffmpeg batch " << b;
  }
  size_t pos = 0;
  int index = 0;
  int checked = 0;
  long samples = 0;
  for (; pos < files.size(); pos++) {
    const std::string& file = files[pos];
    index++;
    std::vector<uint8_t> codes = codec_test::ReadBytes(file);
    std::vector<int16_t> ref =
        codec_test::ReadS16(dir + "/out_" + std::to_string(index) + ".raw");
    G722DecInst* dec = nullptr;
    ASSERT_EQ(0, KovraRtcG722_CreateDecoder(&dec));
    ASSERT_EQ(0, KovraRtcG722_DecoderInit(dec));
    std::vector<int16_t> ours;
    int16_t buf[320];
    int16_t type;
    for (size_t off = 0; off < codes.size(); off += 160) {
      int16_t n = static_cast<int16_t>(std::min<size_t>(160, codes.size() - off));
      int16_t got = KovraRtcG722_Decode(dec, codes.data() + off, n, buf, &type);
      // Checks the count before the append, which trusts got as the number of valid samples in
      // buf.
      ASSERT_EQ(2 * n, got);
      ours.insert(ours.end(), buf, buf + got);
    }
    KovraRtcG722_FreeDecoder(dec);
    // If one stream is merely shorter, the index returned is its length. That is why the message
    // below tests the index against both sizes and prints 0 for the side that has ended.
    long diff = G722FirstDifference(ref, ours);
    if (diff >= 0) {
      ADD_FAILURE() << file << ": first difference at sample " << diff << " (ours "
                    << (diff < static_cast<long>(ours.size()) ? ours[diff] : 0) << ", ffmpeg "
                    << (diff < static_cast<long>(ref.size()) ? ref[diff] : 0) << ")";
    }
    checked++;
    samples += static_cast<long>(ours.size());
  }
  // Makes sure the comparison really ran over a large set and did not pass on a nearly empty
  // directory.
  EXPECT_GT(checked, 500);
  RecordProperty("samples", static_cast<int>(samples));
  codec_test::RemoveDir(dir);
}

// ffmpeg decodes our codes of espeak-ng speech as our decoder does.
TEST(G722Test, FfmpegDecodesOurSpeechCodes) {
  if (!codec_test::HaveTool("espeak-ng") || !codec_test::HaveTool("ffmpeg"))
    GTEST_SKIP() << "espeak-ng or ffmpeg missing";
  std::string dir = codec_test::MakeTempDir();
  std::vector<int16_t> speech =
      codec_test::Speech(dir, "The quick brown fox jumps over the lazy dog.", 16000);
  // Requires more than a second of speech at 16 kHz, which also keeps the size minus 22 used at
  // the end from wrapping below zero.
  ASSERT_GT(speech.size(), 16000u);
  // Integer division drops the incomplete last frame, as the loop always encodes 320 samples.
  speech.resize(speech.size() / 320 * 320);
  G722EncInst* enc = nullptr;
  G722DecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcG722_CreateEncoder(&enc));
  ASSERT_EQ(0, KovraRtcG722_EncoderInit(enc));
  ASSERT_EQ(0, KovraRtcG722_CreateDecoder(&dec));
  ASSERT_EQ(0, KovraRtcG722_DecoderInit(dec));
  std::vector<uint8_t> codes;
  std::vector<int16_t> ours;
  for (size_t off = 0; off < speech.size(); off += 320) {
    uint8_t b[160];
    int16_t pcm[320];
    int16_t type;
    ASSERT_EQ(160, KovraRtcG722_Encode(enc, speech.data() + off, 320, b));
    // The same bytes go to our decoder at once and to ffmpeg later, so both sides decode identical
    // input.
    codes.insert(codes.end(), b, b + 160);
    ASSERT_EQ(320, KovraRtcG722_Decode(dec, b, 160, pcm, &type));
    ours.insert(ours.end(), pcm, pcm + 320);
  }
  KovraRtcG722_FreeEncoder(enc);
  KovraRtcG722_FreeDecoder(dec);
  ASSERT_TRUE(codec_test::WriteBytes(dir + "/ours.g722", codes.data(), codes.size()));
  ASSERT_EQ(0, codec_test::Run("ffmpeg -nostdin -loglevel error -f g722 -i '" + dir +
                               "/ours.g722' -f s16le -acodec pcm_s16le '" + dir + "/ff.raw'"));
  std::vector<int16_t> ff = codec_test::ReadS16(dir + "/ff.raw");
  EXPECT_EQ(-1, G722FirstDifference(ff, ours));
  // And the codec keeps the speech: the decoded signal follows the input
  // (the QMF pair delays it by 22 samples).
  EXPECT_GT(codec_test::SnrDb(speech, ours, 22, speech.size() - 22), 15.0);
  codec_test::RemoveDir(dir);
}

}  // namespace
