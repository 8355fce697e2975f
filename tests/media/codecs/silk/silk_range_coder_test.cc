// SILK range coder: round trips over seeded random tables and symbols, the
// length rule, the end-of-payload padding and the error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "media/codecs/silk/silk_range_coder.h"

namespace {

// A random cumulative table of n symbols, strictly rising from 0 to 65535.
std::vector<uint16_t> RandomCdf(std::mt19937& rng, int n) {
  // The n - 1 interior cuts plus the two fixed ends give n + 1 entries, and symbol s owns the span
  // from cdf[s] to cdf[s + 1]. A repeated cut is drawn again, because two equal neighbours would
  // leave a symbol of zero width, which no code can represent. For n = 2 there is a single cut
  // between 1 and 65534.
  std::vector<uint32_t> cuts;
  std::uniform_int_distribution<uint32_t> dist(1, 65534);
  while (static_cast<int>(cuts.size()) < n - 1) {
    uint32_t c = dist(rng);
    bool dup = false;
    for (uint32_t x : cuts) dup |= (x == c);
    if (!dup) cuts.push_back(c);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<uint16_t> cdf{0};
  for (uint32_t c : cuts) cdf.push_back(static_cast<uint16_t>(c));
  cdf.push_back(65535);
  return cdf;
}

// Draws a symbol with the table's own probabilities.
int DrawSymbol(std::mt19937& rng, const std::vector<uint16_t>& cdf) {
  // u stops at 65534, one below the last entry, so the search below always ends inside the table.
  // With {0, 20000, 45000, 65535}, u = 19999 gives symbol 0 and u = 20000 gives symbol 1, since
  // each span includes its lower bound but not its upper.
  uint32_t u = std::uniform_int_distribution<uint32_t>(0, 65534)(rng);
  int s = 0;
  while (cdf[s + 1] <= u) s++;
  return s;
}

// Ends the stream and returns a copy of it, so the payload does not depend on the coder record
// afterwards. The byte count comes from the length query, made before the wrap-up fills the unused
// bits of the last byte. Nothing more may be encoded after this.
std::vector<uint8_t> Finish(SKP_Silk_range_coder_state* enc) {
  int nBytes = 0;
  SKP_Silk_range_coder_get_length(enc, &nBytes);
  SKP_Silk_range_enc_wrap_up(enc);
  return std::vector<uint8_t>(enc->buffer, enc->buffer + nBytes);
}

TEST(SilkRangeCoder, RandomTablesRoundTrip) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed);
    // One to seven tables per seed, each with 2 to 31 symbols. All draws come from the seeded
    // generator, so a failing seed can be replayed alone.
    const int nTables = 1 + seed % 7;
    std::vector<std::vector<uint16_t>> tables;
    for (int t = 0; t < nTables; t++) tables.push_back(RandomCdf(rng, 2 + (rng() % 30)));
    // Sometimes skewed, sometimes near uniform, sometimes one-symbol heavy.
    std::vector<int> which, symbols;
    const int n = 1 + static_cast<int>(rng() % 900);
    SKP_Silk_range_coder_state enc;
    SKP_Silk_range_enc_init(&enc);
    for (int i = 0; i < n; i++) {
      int t = static_cast<int>(rng() % nTables);
      // Every fifth seed codes symbol 0 throughout, however improbable its table makes it. The
      // other seeds follow the table's probabilities.
      int s = (seed % 5 == 0) ? 0 : DrawSymbol(rng, tables[t]);
      which.push_back(t);
      symbols.push_back(s);
      SKP_Silk_range_encoder(&enc, s, tables[t].data());
    }
    ASSERT_EQ(enc.error, 0) << "seed " << seed;
    std::vector<uint8_t> payload = Finish(&enc);
    ASSERT_EQ(enc.error, 0);

    SKP_Silk_range_coder_state dec;
    SKP_Silk_range_dec_init(&dec, payload.data(), static_cast<int32_t>(payload.size()));
    for (int i = 0; i < n; i++) {
      int t = which[i];
      // The start index is only where the decoder begins its search. Any symbol index is legal (a
      // table of n symbols has n + 1 entries, hence the modulus), and the decoded symbol must not
      // depend on it.
      int start = static_cast<int>(rng() % (tables[t].size() - 1));
      int got = -1;
      SKP_Silk_range_decoder(&got, &dec, tables[t].data(), start);
      // Stops at the first mismatch: each symbol narrows the state that the next one is decoded
      // from, so later mismatches would say nothing new.
      ASSERT_EQ(got, symbols[i]) << "seed " << seed << " symbol " << i;
    }
    EXPECT_EQ(dec.error, 0);
    int encBytes = 0, decBytes = 0;
    SKP_Silk_range_coder_get_length(&dec, &decBytes);
    // Having decoded the same symbols, the decoder must arrive at the same length as the encoder.
    // That is how the end of the data, and so the start of the padding, can be found without
    // sending a symbol count.
    EXPECT_EQ(decBytes, static_cast<int>(payload.size()));
    (void)encBytes;
    // The check reports through dec.error alone, so the field is read a second time after it.
    SKP_Silk_range_coder_check_after_decoding(&dec);
    EXPECT_EQ(dec.error, 0) << "seed " << seed;
  }
}

TEST(SilkRangeCoder, MultiRoundTrip) {
  std::mt19937 rng(77);
  std::vector<std::vector<uint16_t>> tables;
  for (int t = 0; t < 6; t++) tables.push_back(RandomCdf(rng, 3 + t * 5));
  std::vector<const uint16_t*> ptrs;
  // These pointers refer to the storage of the inner vectors, so the tables must not be changed
  // from here on.
  for (auto& t : tables) ptrs.push_back(t.data());
  SKP_Silk_range_coder_state enc;
  SKP_Silk_range_enc_init(&enc);
  std::vector<std::vector<int>> rows;
  for (int r = 0; r < 50; r++) {
    std::vector<int> row;
    for (int t = 0; t < 6; t++) row.push_back(DrawSymbol(rng, tables[t]));
    SKP_Silk_range_encoder_multi(&enc, row.data(), ptrs.data(), 6);
    rows.push_back(row);
  }
  std::vector<uint8_t> payload = Finish(&enc);
  SKP_Silk_range_coder_state dec;
  SKP_Silk_range_dec_init(&dec, payload.data(), static_cast<int32_t>(payload.size()));
  // Half of each table's symbol count: the tables hold 3, 8, 13, 18, 23 and 28 symbols, giving 1,
  // 4, 6, 9, 11 and 14.
  const int starts[6] = {1, 4, 6, 9, 11, 14};
  for (const auto& row : rows) {
    int got[6];
    SKP_Silk_range_decoder_multi(got, &dec, ptrs.data(), starts, 6);
    for (int t = 0; t < 6; t++) ASSERT_EQ(got[t], row[t]);
  }
  SKP_Silk_range_coder_check_after_decoding(&dec);
  EXPECT_EQ(dec.error, 0);
}

TEST(SilkRangeCoder, FreshCoderIsTwoBitsAndWrapsToOneByteOfPadding) {
  SKP_Silk_range_coder_state enc;
  SKP_Silk_range_enc_init(&enc);
  int nBytes = 0;
  // Even with no symbol coded, two bits are needed to end the stream. They round up to one byte,
  // which leaves six bits of padding.
  EXPECT_EQ(SKP_Silk_range_coder_get_length(&enc, &nBytes), 2);
  EXPECT_EQ(nBytes, 1);
  SKP_Silk_range_enc_wrap_up(&enc);
  EXPECT_EQ(enc.bufferIx, 1);
  EXPECT_EQ(enc.buffer[0] & 0x3F, 0x3F);  // the six unused bits are ones
}

TEST(SilkRangeCoder, LengthGrowsWithTheCodedInformation) {
  // A symbol of probability 1/256 costs about 8 bits.
  const uint16_t cdf[3] = {0, 256, 65535};
  SKP_Silk_range_coder_state enc;
  SKP_Silk_range_enc_init(&enc);
  // Ten symbols at 8 bits make 80. The upper limit allows 4 bits more for ending the stream.
  for (int i = 0; i < 10; i++) SKP_Silk_range_encoder(&enc, 0, cdf);
  int nBytes = 0;
  const int bits = SKP_Silk_range_coder_get_length(&enc, &nBytes);
  EXPECT_GE(bits, 80);
  EXPECT_LE(bits, 84);
}

TEST(SilkRangeCoder, ClearedPaddingBitGivesMinus5) {
  const uint16_t cdf[4] = {0, 20000, 45000, 65535};
  SKP_Silk_range_coder_state enc;
  SKP_Silk_range_enc_init(&enc);
  const int syms[5] = {0, 2, 1, 1, 2};
  for (int s : syms) SKP_Silk_range_encoder(&enc, s, cdf);
  int nBytes = 0;
  const int nBits = SKP_Silk_range_coder_get_length(&enc, &nBytes);
  // A stream that fills its last byte exactly has no padding to damage, and the test would then
  // alter coded data instead.
  ASSERT_NE(nBits & 7, 0) << "the case needs padding bits";
  std::vector<uint8_t> payload = Finish(&enc);
  // Padding takes the low end of the last byte, so with at least one padding bit present, bit 0 is
  // never part of the coded data. The symbols therefore still decode correctly and only the final
  // check can notice the change.
  payload.back() &= static_cast<uint8_t>(~1u);  // lowest padding bit cleared

  SKP_Silk_range_coder_state dec;
  SKP_Silk_range_dec_init(&dec, payload.data(), static_cast<int32_t>(payload.size()));
  for (int s : syms) {
    int got = -1;
    SKP_Silk_range_decoder(&got, &dec, cdf, 1);
    EXPECT_EQ(got, s);
  }
  EXPECT_EQ(dec.error, 0);
  SKP_Silk_range_coder_check_after_decoding(&dec);
  EXPECT_EQ(dec.error, SKP_SILK_RANGE_DEC_PADDING);
}

TEST(SilkRangeCoder, TruncatedPayloadFailsTheFinalCheck) {
  const uint16_t cdf[3] = {0, 1000, 65535};
  SKP_Silk_range_coder_state enc;
  SKP_Silk_range_enc_init(&enc);
  // Symbol 0 has a probability of about 1/65, or roughly 6 bits, so twenty of them fill about 15
  // bytes and the two bytes cut below hold coded data as well as padding.
  for (int i = 0; i < 20; i++) SKP_Silk_range_encoder(&enc, 0, cdf);
  std::vector<uint8_t> payload = Finish(&enc);
  ASSERT_GT(payload.size(), 3u);
  payload.resize(payload.size() - 2);  // bytes past the end read as 0
  SKP_Silk_range_coder_state dec;
  SKP_Silk_range_dec_init(&dec, payload.data(), static_cast<int32_t>(payload.size()));
  // The symbols are decoded only to move the decoder to the end. Their values are not compared,
  // since the missing bytes may change the last ones.
  for (int i = 0; i < 20; i++) {
    int got;
    SKP_Silk_range_decoder(&got, &dec, cdf, 0);
  }
  SKP_Silk_range_coder_check_after_decoding(&dec);
  EXPECT_EQ(dec.error, SKP_SILK_RANGE_DEC_PADDING);
}

TEST(SilkRangeCoder, EncoderOverflowPast1024BytesIsMinus1AndSticky) {
  const uint16_t cdf[3] = {0, 1, 65535};  // symbol 0 costs 16 bits
  SKP_Silk_range_coder_state enc;
  SKP_Silk_range_enc_init(&enc);
  // 511 symbols of 2 bytes each reach 1022 bytes, still within the 1024-byte buffer. The next two
  // would need 1026, so the error must be set by the second of them at the latest.
  for (int i = 0; i < 511; i++) SKP_Silk_range_encoder(&enc, 0, cdf);
  EXPECT_EQ(enc.error, 0);
  EXPECT_EQ(enc.bufferIx, 1022);
  SKP_Silk_range_encoder(&enc, 0, cdf);
  SKP_Silk_range_encoder(&enc, 0, cdf);
  EXPECT_EQ(enc.error, SKP_SILK_RANGE_ENC_OVERFLOW);
  EXPECT_LE(enc.bufferIx, 1024);
  const int ix = enc.bufferIx;
  SKP_Silk_range_encoder(&enc, 1, cdf);
  EXPECT_EQ(enc.bufferIx, ix);
}

TEST(SilkRangeCoder, DecoderInitErrors) {
  struct Case {
    int32_t length;
    int32_t error;
  } cases[] = {{1024, 0}, {1025, SKP_SILK_RANGE_DEC_TOO_LONG}, {-1, SKP_SILK_RANGE_DEC_LENGTH},
               {0, 0}};
  // Longer than the largest length tried, so the 1025 case is refused for its length while the
  // pointer still covers that many bytes.
  std::vector<uint8_t> bytes(1100, 0x55);
  for (const Case& c : cases) {
    SKP_Silk_range_coder_state dec;
    SKP_Silk_range_dec_init(&dec, bytes.data(), c.length);
    EXPECT_EQ(dec.error, c.error) << c.length;
    if (c.error) {
      // In error every symbol decodes as 0 and nothing is read.
      const uint16_t cdf[3] = {0, 30000, 65535};
      // Starts from a value other than 0, so that the 0 expected below proves the decoder wrote
      // its output even in error. The error code must also remain the one set at initialisation.
      int got = 7;
      SKP_Silk_range_decoder(&got, &dec, cdf, 1);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(dec.bufferIx, 0);
      EXPECT_EQ(dec.error, c.error);
    }
  }
}

TEST(SilkRangeCoder, BaseAboveTheTableIsMinus2) {
  // All ones put the base above range × 65535: no symbol contains it.
  const uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint16_t cdf[3] = {0, 30000, 65535};
  SKP_Silk_range_coder_state dec;
  SKP_Silk_range_dec_init(&dec, bytes, 4);
  int got = 5;
  SKP_Silk_range_decoder(&got, &dec, cdf, 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dec.error, SKP_SILK_RANGE_DEC_TABLE);
}

TEST(SilkRangeCoder, EmptyPayloadReadsZeros) {
  SKP_Silk_range_coder_state dec;
  // A null payload is accepted with length 0. The missing bytes count as zeros, which keep the
  // base at the bottom of the range, where symbol 0 lies. A hundred such symbols cost over 110
  // bits, yet running past the end raises no error until the final check.
  SKP_Silk_range_dec_init(&dec, nullptr, 0);
  const uint16_t cdf[3] = {0, 30000, 65535};
  for (int i = 0; i < 100; i++) {
    int got = 9;
    SKP_Silk_range_decoder(&got, &dec, cdf, 1);
    EXPECT_EQ(got, 0);
  }
  EXPECT_EQ(dec.error, 0);
  SKP_Silk_range_coder_check_after_decoding(&dec);
  EXPECT_EQ(dec.error, SKP_SILK_RANGE_DEC_PADDING);
}

}  // namespace
