// SILK side information and pulses: what the parameter writer puts in a
// payload the parameter reader gives back, for every rate and frame count,
// with pulses large enough to need the low-bit escape.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_tables.h"
#include "tests/media/codecs/silk/silk_packet_builder.h"

namespace {

// Uses EXPECT throughout, so one run reports every field that differs. Only the first `stages`
// entries of NLSFIndices are compared, because RandomFrame fills no more than the codebook's
// nStages.
void ExpectSameIndices(const SKP_Silk_frame_indices& a, const SKP_Silk_frame_indices& b, int stages) {
  EXPECT_EQ(a.sigtype, b.sigtype);
  EXPECT_EQ(a.QuantOffsetType, b.QuantOffsetType);
  for (int k = 0; k < 4; k++) EXPECT_EQ(a.GainsIndices[k], b.GainsIndices[k]);
  for (int s = 0; s < stages; s++) EXPECT_EQ(a.NLSFIndices[s], b.NLSFIndices[s]);
  EXPECT_EQ(a.NLSFInterpCoef_Q2, b.NLSFInterpCoef_Q2);
  // RandomFrame draws the lag, contour and LTP indices only for sigtype 0, so for the other type
  // there is nothing to compare.
  if (a.sigtype == 0) {
    EXPECT_EQ(a.lagIndex, b.lagIndex);
    EXPECT_EQ(a.contourIndex, b.contourIndex);
    EXPECT_EQ(a.PERIndex, b.PERIndex);
    for (int k = 0; k < 4; k++) EXPECT_EQ(a.LTPIndex[k], b.LTPIndex[k]);
    EXPECT_EQ(a.LTP_scaleIndex, b.LTP_scaleIndex);
  }
  EXPECT_EQ(a.Seed, b.Seed);
  // RandomFrame never picks this one. BuildPayload hands the writer a mutable idx, so the expected
  // value is whatever the struct holds after encoding.
  EXPECT_EQ(a.RateLevelIndex, b.RateLevelIndex);
  EXPECT_EQ(a.vadFlag, b.vadFlag);
}

TEST(SilkParams, RandomFramesRoundTripAtEveryRate) {
  for (int fs_kHz : {8, 12, 16, 24}) {
    for (uint32_t seed = 1; seed <= 12; seed++) {
      // The rates are below 100, so each pair of seed and rate gets its own generator seed: seed 3
      // at 16 kHz gives 316.
      std::mt19937 rng(seed * 100 + fs_kHz);
      const int maxPulse = seed % 3 == 0 ? 120 : 8;  // large ones need low bits
      // Seeds 3, 6, 9 and 12 code a single frame with large pulses, which limits the payload size
      // asserted below. The others code one to five frames: seed 4 gives 5, seed 5 gives 1.
      const int nFrames = maxPulse > 8 ? 1 : 1 + static_cast<int>(seed % 5);
      std::vector<silk_test::Frame> frames;
      for (int i = 0; i < nFrames; i++) frames.push_back(silk_test::RandomFrame(rng, fs_kHz, i == 0, maxPulse));
      std::vector<uint8_t> payload = silk_test::BuildPayload(frames, fs_kHz);
      ASSERT_LE(payload.size(), 1024u);

      SKP_Silk_range_coder_state rc;
      SKP_Silk_range_dec_init(&rc, payload.data(), static_cast<int32_t>(payload.size()));
      // Carried from frame to frame and started at 0, as in BuildPayload; resetting it inside the
      // loop would break the match with the writer's state.
      int typeOffsetPrev = 0;
      for (int i = 0; i < nFrames; i++) {
        int fs = fs_kHz;
        // The rate is read once per payload, ahead of the first frame's parameters.
        if (i == 0) {
          fs = SKP_Silk_decode_rate(&rc);
          ASSERT_EQ(fs, fs_kHz);
        }
        SKP_Silk_frame_indices got{};
        std::vector<int32_t> pulses(20 * fs_kHz);
        SKP_Silk_decode_parameters(&rc, &got, fs_kHz, i == 0, &typeOffsetPrev, pulses.data());
        int term = -1;
        // The terminator sits between frames in the stream, so it has to be consumed before the
        // next frame can be read.
        SKP_Silk_range_decoder(&term, &rc, SKP_Silk_FrameTermination_CDF, 1);
        ASSERT_EQ(rc.error, 0) << "rate " << fs_kHz << " seed " << seed << " frame " << i;
        ExpectSameIndices(frames[i].idx, got, SKP_Silk_NLSF_codebook(fs_kHz, got.sigtype)->nStages);
        for (int n = 0; n < 20 * fs_kHz; n++) ASSERT_EQ(pulses[n], frames[i].pulses[n]) << n;
        EXPECT_EQ(term, i + 1 < nFrames ? 1 : 0);
      }
      SKP_Silk_range_coder_check_after_decoding(&rc);
      EXPECT_EQ(rc.error, 0);
    }
  }
}

TEST(SilkParams, ShellCoderRoundTripsEveryLegalBlock) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 2000; trial++) {
    int block[16] = {0};
    // Random block within the shell limits: pairs <= 6, quads <= 8, octets <= 12, all <= 18.
    int total = static_cast<int>(rng() % 19);
    for (int t = 0; t < total; t++) {
      const int i = static_cast<int>(rng() % 16);
      block[i]++;
      auto sum = [&](int a, int n) { int s = 0; for (int k = a; k < a + n; k++) s += block[k]; return s; };
      // Masking the index finds the groups holding it: for i = 5 the pair starts at 4, the quad at
      // 4 and the octet at 0. A pulse that breaks a limit is taken back.
      if (sum(i & ~1, 2) > 6 || sum(i & ~3, 4) > 8 || sum(i & ~7, 8) > 12) block[i]--;
    }
    // Rejected pulses can leave fewer than `total`, so the sum is counted again. The decoder needs
    // it as an argument.
    int n = 0;
    for (int v : block) n += v;
    SKP_Silk_range_coder_state enc;
    SKP_Silk_range_enc_init(&enc);
    if (n > 0) SKP_Silk_shell_encoder(&enc, block);
    int nBytes;
    SKP_Silk_range_coder_get_length(&enc, &nBytes);
    SKP_Silk_range_enc_wrap_up(&enc);
    SKP_Silk_range_coder_state dec;
    SKP_Silk_range_dec_init(&dec, enc.buffer, nBytes);
    int got[16];
    // Also called for n = 0, where nothing was encoded; it must then still fill all of got with
    // zeros.
    SKP_Silk_shell_decoder(got, &dec, n);
    ASSERT_EQ(dec.error, 0);
    for (int i = 0; i < 16; i++) ASSERT_EQ(got[i], block[i]) << trial;
  }
}

TEST(SilkParams, ShellDecoderRefusesMorePulsesThanALevelHolds) {
  // A corrupt count above the block limit must not index past the tables.
  const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  SKP_Silk_range_coder_state dec;
  SKP_Silk_range_dec_init(&dec, bytes, 8);
  int got[16];
  // 19 is one more than the block limit of 18.
  SKP_Silk_shell_decoder(got, &dec, 19);
  EXPECT_EQ(dec.error, SKP_SILK_RANGE_DEC_TABLE);
}

TEST(SilkParams, FirstSymbolAboveRate3IsError7) {
  const uint8_t bytes[4] = {0xFF, 0xFC, 0x00, 0x00};  // inside the reserved symbols
  SKP_Silk_range_coder_state dec;
  SKP_Silk_range_dec_init(&dec, bytes, 4);
  // 0 is none of the valid rates, so the return value alone already tells failure from success.
  EXPECT_EQ(SKP_Silk_decode_rate(&dec), 0);
  EXPECT_EQ(dec.error, SKP_SILK_RANGE_DEC_RATE_INDEX);
}

}  // namespace
