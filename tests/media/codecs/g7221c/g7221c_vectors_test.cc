// The codec against the ITU-T G.722.1 fixed-point test vectors (14-region
// mode, with frame erasures) and the 28-region set made with the same
// fixed-point definition: bit for bit, encoder and decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/codecs/g7221c/g7221c.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

// Ends in a slash, so file names are appended directly.
const std::string kVectors = std::string(KOVRA_SHARED_DATA_DIR) + "/itu/g7221c/vectors/";
// Command prefix only: the tests append the direction, from-words or to-words, and the paths.
const std::string kConverter =
    std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR + "/tests/media/codecs/g7221c/g192.py";

struct Mode {
  int16_t regions;
  int16_t frame;
};
// Any region count other than the 7 kHz one gets the 14 kHz frame size.
Mode ModeFor(int16_t regions) {
  return regions == g7221c::kNumRegions7k ? Mode{regions, g7221c::kFrameSize7k}
                                          : Mode{regions, g7221c::kFrameSize14k};
}

// Runs the transform and the encoder directly, without the interface layer, and returns the
// frames' words end to end. A last partial frame is dropped.
std::vector<int16_t> Encode(const std::vector<int16_t>& in, int16_t regions, int rate) {
  Mode m = ModeFor(regions);
  int16_t bits = static_cast<int16_t>(rate / 50);
  // history carries samples from one transform call to the next, so it is zeroed once per stream
  // and not per frame. At 24000 bit/s a frame has 480 bits, or 30 words.
  std::vector<int16_t> history(m.frame, 0), coefs(m.frame), words(bits / 16);
  std::vector<int16_t> out;
  for (size_t off = 0; off + m.frame <= in.size(); off += m.frame) {
    // The shift belongs to the coefficients of this frame and must be passed to the encoder
    // together with them.
    int16_t mag_shift = g7221c::samples_to_rmlt_coefs(&in[off], history.data(), coefs.data(), m.frame);
    g7221c::encoder(bits, regions, coefs.data(), mag_shift, words.data());
    out.insert(out.end(), words.begin(), words.end());
  }
  return out;
}

// Decodes whole frames; erased[i] != 0 marks frame i as erased. The output
// is masked to 14 bits as the reference's test output is.
std::vector<int16_t> Decode(const std::vector<int16_t>& stream, int16_t regions, int rate,
                            const std::vector<uint8_t>& erased = {}) {
  Mode m = ModeFor(regions);
  int16_t bits = static_cast<int16_t>(rate / 50);
  size_t words = bits / 16;
  // The random generator state runs on through the stream. Restarting it for each frame would
  // change the values drawn and break the bit-exact match.
  g7221c::Rand_Obj rand_obj;
  g7221c::init_rand_obj(&rand_obj);
  // overlap and old_coefs are decoder memory from the previous frame and start at zero. They must
  // outlive the loop body, as must the two shifts below.
  std::vector<int16_t> overlap(m.frame / 2, 0), old_coefs(m.frame, 0), coefs(m.frame), pcm(m.frame);
  int16_t mag_shift = 0, old_mag_shift = 0;
  std::vector<int16_t> out;
  for (size_t f = 0; (f + 1) * words <= stream.size(); f++) {
    // The bit reader, unlike the other state, is set up afresh for each frame, at word f * words
    // of the stream.
    g7221c::Bit_Obj bit_obj;
    g7221c::init_bit_obj(&bit_obj, &stream[f * words], bits);
    // Frames past the end of the flag list count as good, so the default empty list means no
    // erasures.
    int16_t flag = f < erased.size() ? erased[f] : 0;
    g7221c::decoder(&bit_obj, &rand_obj, regions, coefs.data(), &mag_shift, &old_mag_shift,
                    old_coefs.data(), flag);
    // Also run for erased frames, so that each frame yields its samples and updates the overlap
    // for the next.
    g7221c::rmlt_coefs_to_samples(coefs.data(), overlap.data(), pcm.data(), m.frame, mag_shift);
    // Clears the two lowest bits, which rounds down: 1003 becomes 1000 and -5 becomes -8.
    for (int16_t s : pcm) out.push_back(static_cast<int16_t>(s & 0xFFFC));
  }
  return out;
}

// Gives each test its own scratch directory for the converter's files, so fixed names such as
// in.pak cannot collide between tests.
class G7221cVectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = codec_test::MakeTempDir();
    // A fatal failure in SetUp makes gtest skip the test body, so no test writes to an empty path.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { codec_test::RemoveDir(dir_); }
  std::string dir_;
};

TEST_F(G7221cVectorsTest, SevenKilohertzEncoderMatchesItuBitstreams) {
  std::vector<int16_t> in = codec_test::ReadS16(kVectors + "g722_1_enc_in.pcm");
  // The exact length catches a missing or cut input file before the encoder output is compared.
  ASSERT_EQ(102720u, in.size()) << "ITU vectors missing in " << kVectors;
  for (int rate : {24000, 32000}) {
    SCOPED_TRACE(rate);
    std::vector<int16_t> ours = Encode(in, g7221c::kNumRegions7k, rate);
    std::vector<int16_t> ref =
        codec_test::ReadS16(kVectors + "g722_1_enc_out_" + std::to_string(rate) + ".pak");
    // Stops at a missing reference instead of reporting it as an encoder mismatch.
    ASSERT_FALSE(ref.empty());
    // -1 is the result for no difference.
    EXPECT_EQ(-1, codec_test::FirstDifference(ref, ours));

    // The same stream in G.192 form, through the converter, equals the
    // reference's G.192 file byte for byte.
    std::string pak = dir_ + "/ours.pak", itu = dir_ + "/ours.itu";
    ASSERT_TRUE(codec_test::WriteS16(pak, ours));
    // The word file has no frame marks, so the converter is told the frame length in bits, 480 or
    // 640. The file must be written before this step.
    ASSERT_EQ(0, codec_test::Run(kConverter + " from-words " + pak + " " +
                                 std::to_string(rate / 50) + " " + itu));
    EXPECT_EQ(codec_test::ReadBytes(kVectors + "g722_1_enc_out_" + std::to_string(rate) + ".itu"),
              codec_test::ReadBytes(itu));
  }
}

TEST_F(G7221cVectorsTest, SevenKilohertzDecoderMatchesItuOutput) {
  for (int rate : {24000, 32000}) {
    SCOPED_TRACE(rate);
    std::string r = std::to_string(rate);
    std::string pak = dir_ + "/in.pak", flags = dir_ + "/in.flags";
    // The decoder is fed the reference bitstream, not our encoder's output, so an encoder error
    // cannot affect this test.
    ASSERT_EQ(0, codec_test::Run(kConverter + " to-words " + kVectors + "g722_1_enc_out_" + r +
                                 ".itu " + pak + " " + flags));
    std::vector<int16_t> stream = codec_test::ReadS16(pak);
    std::vector<int16_t> ref = codec_test::ReadS16(kVectors + "g722_1_dec_out_" + r + ".pcm");
    ASSERT_FALSE(ref.empty());
    // No flags are passed on, so each frame is decoded as good.
    EXPECT_EQ(-1, codec_test::FirstDifference(ref, Decode(stream, g7221c::kNumRegions7k, rate)));
  }
}

TEST_F(G7221cVectorsTest, SevenKilohertzDecoderMatchesItuOutputWithErasedFrames) {
  for (int rate : {24000, 32000}) {
    SCOPED_TRACE(rate);
    std::string r = std::to_string(rate);
    std::string pak = dir_ + "/fe.pak", flags = dir_ + "/fe.flags";
    ASSERT_EQ(0, codec_test::Run(kConverter + " to-words " + kVectors + "g722_1_dec_in_" + r +
                                 "_fe.itu " + pak + " " + flags));
    std::vector<int16_t> stream = codec_test::ReadS16(pak);
    // One byte per frame, in stream order, as Decode indexes it by frame number.
    std::vector<uint8_t> erased = codec_test::ReadBytes(flags);
    int erasures = 0;
    for (uint8_t e : erased) erasures += e;
    // Proves that the vector really marks erased frames. Without any, the concealment path would
    // go untested.
    EXPECT_GT(erasures, 0);
    std::vector<int16_t> ref = codec_test::ReadS16(kVectors + "g722_1_dec_out_" + r + "_fe.pcm");
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(-1,
              codec_test::FirstDifference(ref, Decode(stream, g7221c::kNumRegions7k, rate, erased)));
  }
}

TEST_F(G7221cVectorsTest, FourteenKilohertzEncoderAndDecoderMatchReferenceAtEveryRate) {
  std::vector<int16_t> in = codec_test::ReadS16(kVectors + "synth14k_in.pcm");
  // 320000 samples are 500 frames of 640.
  ASSERT_EQ(320000u, in.size());
  for (int rate : {24000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    std::string r = std::to_string(rate);
    std::vector<int16_t> ref_stream = codec_test::ReadS16(kVectors + "synth14k_enc_" + r + ".pak");
    std::vector<int16_t> ref_pcm = codec_test::ReadS16(kVectors + "synth14k_dec_" + r + ".pcm");
    // 500 frames of rate / 800 words: 15000 at 24000 bit/s and 30000 at 48000.
    ASSERT_EQ(500u * rate / 800, ref_stream.size());
    EXPECT_EQ(-1,
              codec_test::FirstDifference(ref_stream, Encode(in, g7221c::kNumRegions14k, rate)));
    // Decodes the reference stream, so the decoder is judged on its own even when the encoder
    // check above fails.
    EXPECT_EQ(-1, codec_test::FirstDifference(ref_pcm,
                                              Decode(ref_stream, g7221c::kNumRegions14k, rate)));
  }
}

// The committed table source is exactly what the generator makes from the
// ITU data files.
TEST(G7221cTablesTest, GeneratorReproducesTheCommittedTables) {
  // The generator prints the whole source file, and that output is compared in memory without
  // touching the committed file.
  std::string made = codec_test::RunOutput(std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                                           "/tools/codec_tables/g7221c/gen_g7221c_tables.py " +
                                           KOVRA_SHARED_DATA_DIR + "/itu/g7221c");
  // Reports a generator that printed nothing separately from one that printed different tables.
  EXPECT_FALSE(made.empty());
  std::vector<uint8_t> committed = codec_test::ReadBytes(std::string(KOVRA_SOURCE_DIR) +
                                                         "/media/codecs/g7221c/g7221c_tables.cc");
  // Compared byte for byte, spacing and comments included, so a change to the generator's output
  // needs the table file regenerated with it.
  EXPECT_EQ(std::string(committed.begin(), committed.end()), made);
}

}  // namespace
