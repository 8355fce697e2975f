// The uniform G.722 interface: its counts and refusals, every G.722 prompt
// of the asterisk sound package decoded as ffmpeg decodes it, and ffmpeg
// decoding our codes of speech as we do.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "media/codecs/g722_interface.h"
#include "tests/media/codecs/codec_test_util.h"

namespace {

// The sizes follow G.722's rate: two 16 kHz samples become one code byte, so 320 samples give 160
// bytes and 160 bytes decode back to 320 samples. Refused calls return -1.
TEST(G722Test, UniformInterfaceCountsAndOddLengths) {
  G722EncInst* enc = nullptr;
  G722DecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcG722_CreateEncoder(&enc));
  ASSERT_EQ(0, KovraRtcG722_EncoderInit(enc));
  ASSERT_EQ(0, KovraRtcG722_CreateDecoder(&dec));
  ASSERT_EQ(0, KovraRtcG722_DecoderInit(dec));
  // One sample more than a frame, so the refused call with 321 still names a count the vector
  // really holds.
  std::vector<int16_t> pcm(321);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<int16_t>(3000 * std::sin(i * 0.2));
  uint8_t bytes[200];
  EXPECT_EQ(160, KovraRtcG722_Encode(enc, pcm.data(), 320, bytes));
  EXPECT_EQ(-1, KovraRtcG722_Encode(enc, pcm.data(), 321, bytes)) << "odd count";
  EXPECT_EQ(-1, KovraRtcG722_Encode(enc, pcm.data(), -2, bytes));
  // An empty input is not an error: the result is 0, distinct from the -1 of the refused counts.
  EXPECT_EQ(0, KovraRtcG722_Encode(enc, pcm.data(), 0, bytes));
  int16_t out[320];
  int16_t type = 0;
  EXPECT_EQ(320, KovraRtcG722_Decode(dec, bytes, 160, out, &type));
  EXPECT_EQ(1, type);
  EXPECT_EQ(-1, KovraRtcG722_Decode(dec, bytes, -1, out, &type));
  EXPECT_EQ(0, KovraRtcG722_FreeEncoder(enc));
  EXPECT_EQ(0, KovraRtcG722_FreeDecoder(dec));
}

// Every G.722 prompt of the asterisk sound package decodes sample for
// sample as ffmpeg decodes it.
TEST(G722Test, AsteriskPromptsMatchFfmpeg) {
  const std::string sounds = "/usr/share/asterisk/sounds/en_US_f_Allison";
  DIR* dp = opendir(sounds.c_str());
  if (dp == nullptr || !codec_test::HaveTool("ffmpeg")) {
    // GTEST_SKIP returns from the test at once, so a directory opened while ffmpeg is missing has
    // to be closed first.
    if (dp) closedir(dp);
    GTEST_SKIP() << "asterisk-core-sounds-en-g722 or ffmpeg missing";
  }
  // The handle only served to probe that the directory exists; the listing itself comes from find.
  closedir(dp);
  std::string dir = codec_test::MakeTempDir();
  std::string list = codec_test::RunOutput("find '" + sounds + "' -name '*.g722' | sort");
  std::vector<std::string> files;
  // Splits the listing at newlines. A last line without one ends at the end of the text, and empty
  // lines are dropped.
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
    // The -map number counts inputs within this process, the file name counts over all prompts.
    // For i = 64 in the second batch that is "-map 0" written to out_65.raw.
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
    // Raised before use because the output names start at 1: files[0] belongs to out_1.raw.
    index++;
    std::vector<uint8_t> codes = codec_test::ReadBytes(file);
    std::vector<int16_t> ref =
        codec_test::ReadS16(dir + "/out_" + std::to_string(index) + ".raw");
    // A new decoder for each prompt, since its adaptive state would otherwise carry over from the
    // prompt before, while ffmpeg starts each input afresh.
    G722DecInst* dec = nullptr;
    ASSERT_EQ(0, KovraRtcG722_CreateDecoder(&dec));
    ASSERT_EQ(0, KovraRtcG722_DecoderInit(dec));
    std::vector<int16_t> ours;
    int16_t buf[320];
    int16_t type;
    for (size_t off = 0; off < codes.size(); off += 160) {
      // The last piece may be short: 400 codes are decoded as 160, 160 and 80, giving 320, 320 and
      // 160 samples.
      int16_t n = static_cast<int16_t>(std::min<size_t>(160, codes.size() - off));
      int16_t got = KovraRtcG722_Decode(dec, codes.data() + off, n, buf, &type);
      ASSERT_EQ(2 * n, got);
      ours.insert(ours.end(), buf, buf + got);
    }
    KovraRtcG722_FreeDecoder(dec);
    long diff = codec_test::FirstDifference(ref, ours);
    if (diff >= 0) {
      // ADD_FAILURE does not leave the test, so the remaining prompts are still compared.
      ADD_FAILURE() << file << ": first difference at sample " << diff << " (ours "
                    << (diff < static_cast<long>(ours.size()) ? ours[diff] : 0) << ", ffmpeg "
                    << (diff < static_cast<long>(ref.size()) ? ref[diff] : 0) << ")";
    }
    checked++;
    samples += static_cast<long>(ours.size());
  }
  // With an empty listing both loops would run zero times and nothing would fail; this bound
  // catches that.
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
  ASSERT_GT(speech.size(), 16000u);
  // Cuts the tail to whole 320-sample pieces, so 50000 samples become 49920 and the last encode
  // call stays inside the vector.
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
    codes.insert(codes.end(), b, b + 160);
    // Encoder and decoder each keep their state from piece to piece, so the loop handles one
    // continuous stream.
    ASSERT_EQ(320, KovraRtcG722_Decode(dec, b, 160, pcm, &type));
    ours.insert(ours.end(), pcm, pcm + 320);
  }
  KovraRtcG722_FreeEncoder(enc);
  KovraRtcG722_FreeDecoder(dec);
  ASSERT_TRUE(codec_test::WriteBytes(dir + "/ours.g722", codes.data(), codes.size()));
  ASSERT_EQ(0, codec_test::Run("ffmpeg -nostdin -loglevel error -f g722 -i '" + dir +
                               "/ours.g722' -f s16le -acodec pcm_s16le '" + dir + "/ff.raw'"));
  std::vector<int16_t> ff = codec_test::ReadS16(dir + "/ff.raw");
  // ffmpeg reads the codes as one file while our decoder got them in pieces of 160, so equality
  // also shows that piece borders leave no trace.
  EXPECT_EQ(-1, codec_test::FirstDifference(ff, ours));
  // And the codec keeps the speech: the decoded signal follows the input
  // (the QMF pair delays it by 22 samples).
  EXPECT_GT(codec_test::SnrDb(speech, ours, 22, speech.size() - 22), 15.0);
  codec_test::RemoveDir(dir);
}

}  // namespace
