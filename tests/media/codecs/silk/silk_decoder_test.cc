// SILK decoder: output counts and rates, multi-frame payloads, the error
// codes with their concealment frames, loss fading, the in-band FEC offset,
// redundancy search, table of contents, and random payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"
#include "tests/media/codecs/silk/silk_packet_builder.h"

namespace {

// Drives the decoder through its C interface with payloads built symbol by symbol, so each test
// controls the rate, frame count, terminator and damage. The holder owns the state memory and
// refills its output with a marker value before each call, which lets tests prove how many samples
// were written. Checks then read the returned code, the sample count, the control record and,
// through a cast, the internal state. State persists between calls on one holder, so tests of
// errors and losses first decode good payloads to give concealment something to work from.
class SilkDecoderDecoder {
 public:
  explicit SilkDecoderDecoder(int32_t rate) {
    int32_t size = 0;
    SKP_Silk_SDK_Get_Decoder_Size(&size);
    mem_.resize(static_cast<size_t>(size));
    SKP_Silk_SDK_InitDecoder(mem_.data());
    ctrl_.API_sampleRate = rate;
  }
  // The default len stands for the payload's own size. It is far from -1 so that a test can pass a
  // small negative length, such as -5, through to the decoder.
  int Decode(const std::vector<uint8_t>& payload, int lost = 0, int32_t len = -100000) {
    // 12345 marks untouched samples; the buffer holds the largest output frame, 20 ms at 48 kHz.
    out_.assign(960, 12345);
    n_ = 0;
    const int32_t n = len == -100000 ? static_cast<int32_t>(payload.size()) : len;
    return SKP_Silk_SDK_Decode(mem_.data(), &ctrl_, lost, payload.empty() ? nullptr : payload.data(), n,
                               out_.data(), &n_);
  }
  SKP_SILK_SDK_DecControlStruct ctrl_{};
  std::vector<int16_t> out_;
  int16_t n_ = 0;
  // The view points into mem_, which is sized once in the constructor, so it stays valid as long
  // as the holder does.
  SKP_Silk_decoder_state* state() { return reinterpret_cast<SKP_Silk_decoder_state*>(mem_.data()); }

 private:
  std::vector<uint8_t> mem_;
};

double SilkDecoderEnergy(const std::vector<int16_t>& x, int n) {
  double e = 0;
  // Squares are summed in double because a few full-scale samples would already overflow 32 bits.
  for (int i = 0; i < n; i++) e += double(x[i]) * x[i];
  return e;
}

TEST(SilkDecoder, VersionAndStateSize) {
  EXPECT_STREQ(SKP_Silk_SDK_get_version(), "1.0.9");
  int32_t size = 0;
  EXPECT_EQ(SKP_Silk_SDK_Get_Decoder_Size(&size), 0);
  EXPECT_GT(size, 0);
  EXPECT_LT(size, 64 * 1024);
}

TEST(SilkDecoder, OneFrameAtTheOutputRates) {
  struct Case {
    int fs_kHz;
    int32_t rate;
    // 20 ms at the output rate, whatever the internal rate: 44100 / 50 = 882.
    int samples;
  } cases[] = {{16, 16000, 320}, {16, 8000, 160}, {8, 8000, 160}, {8, 48000, 960},
               {24, 16000, 320}, {12, 44100, 882}, {24, 24000, 480}};
  for (const Case& c : cases) {
    SilkDecoderDecoder d(c.rate);
    std::vector<uint8_t> p = silk_test::SimplePayload(c.fs_kHz);
    EXPECT_EQ(d.Decode(p), 0) << c.fs_kHz << " -> " << c.rate;
    EXPECT_EQ(d.n_, c.samples);
    EXPECT_EQ(d.ctrl_.frameSize, c.rate / 50);
    EXPECT_EQ(d.ctrl_.framesPerPacket, 1);
    EXPECT_EQ(d.ctrl_.moreInternalDecoderFrames, 0);
    EXPECT_EQ(d.state()->fs_kHz, c.fs_kHz);
    // Nothing written past one output frame.
    for (int i = c.samples; i < 960; i++) ASSERT_EQ(d.out_[i], 12345);
  }
}

TEST(SilkDecoder, RaisingTheInternalRateWritesOneOutputFrameOnly) {
  // 8 kHz output; the payload switches the internal rate from 8 to 24 kHz.
  SilkDecoderDecoder d(8000);
  ASSERT_EQ(d.Decode(silk_test::SimplePayload(8)), 0);
  ASSERT_EQ(d.Decode(silk_test::SimplePayload(24, 2)), 0);
  EXPECT_EQ(d.n_, 160);
  // A 20 ms frame is 480 samples at 24 kHz but 160 at the output rate, so a write sized by the
  // internal rate would overwrite markers here.
  for (int i = 160; i < 960; i++) ASSERT_EQ(d.out_[i], 12345) << i;
}

TEST(SilkDecoder, TwoFramePayloadTakesTwoCalls) {
  std::mt19937 rng(9);
  std::vector<silk_test::Frame> frames{silk_test::RandomFrame(rng, 16, true, 3),
                                       silk_test::RandomFrame(rng, 16, false, 3)};
  std::vector<uint8_t> p = silk_test::BuildPayload(frames, 16);
  SilkDecoderDecoder d(16000);
  EXPECT_EQ(d.Decode(p), 0);
  EXPECT_EQ(d.ctrl_.moreInternalDecoderFrames, 1);
  EXPECT_EQ(d.n_, 320);
  // The same payload is passed again, since the decoder keeps its position in it while
  // moreInternalDecoderFrames is 1.
  EXPECT_EQ(d.Decode(p), 0);
  EXPECT_EQ(d.ctrl_.moreInternalDecoderFrames, 0);
  EXPECT_EQ(d.ctrl_.framesPerPacket, 2);
}

// Bits of a one-frame payload's last byte that only pad it (the range
// coder's unused low bits), found by decoding it.
int PaddingBits(const std::vector<uint8_t>& p) {
  // Symbols must be read in the order they were coded, rate, frame parameters, then terminator,
  // because each one moves the range coder's state for the next.
  SKP_Silk_range_coder_state rc;
  SKP_Silk_range_dec_init(&rc, p.data(), static_cast<int32_t>(p.size()));
  const int fs = SKP_Silk_decode_rate(&rc);
  SKP_Silk_frame_indices idx;
  int type = 0, term = 0;
  // 480 samples hold a 20 ms frame at 24 kHz, the highest internal rate used here.
  std::vector<int32_t> q(480);
  SKP_Silk_decode_parameters(&rc, &idx, fs, 1, &type, q.data());
  SKP_Silk_range_decoder(&term, &rc, SKP_Silk_FrameTermination_CDF, SKP_Silk_FrameTermination_offset);
  int nBytes = 0;
  const int nBits = SKP_Silk_range_coder_get_length(&rc, &nBytes);
  // A coder error gives -1, so the seed search, which asks for more than 0, passes over that
  // payload. Otherwise 40 bytes with 317 bits used would give 3.
  return rc.error ? -1 : static_cast<int>(8 * p.size()) - nBits;
}

TEST(SilkDecoder, ErrorCodesGiveOneConcealmentFrame) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    // Kept apart from the vector's size so that a case can claim a length its payload does not
    // have.
    int32_t length;
    int expect;
  };
  std::vector<uint8_t> good = silk_test::SimplePayload(16);
  // A payload whose last byte has padding bits (that depends on the
  // entropy tables, so the seed is searched), one of them cleared.
  std::vector<uint8_t> padding;
  for (uint32_t seed = 1; seed < 64 && padding.empty(); seed++) {
    std::vector<uint8_t> p = silk_test::SimplePayload(16, seed);
    if (PaddingBits(p) > 0) padding = p;
  }
  // Stops the test here if no seed fits, as back() on an empty vector is undefined.
  ASSERT_FALSE(padding.empty());
  // Padding occupies the low end of the last byte, so with at least one such bit the lowest is
  // padding and no coded symbol changes.
  padding.back() &= 0xFE;
  std::vector<Case> cases = {
      {"1025 bytes", std::vector<uint8_t>(1025, 0x5A), 1025, SKP_SILK_DEC_PAYLOAD_TOO_LARGE},
      {"rate index above 3", {0xFF, 0xFC, 0x00, 0x00, 0x11}, 5, SKP_SILK_DEC_PAYLOAD_ERROR},
      {"negative length", good, -5, SKP_SILK_DEC_PAYLOAD_ERROR},
      {"cleared padding bit", padding, static_cast<int32_t>(padding.size()), SKP_SILK_DEC_PAYLOAD_ERROR},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
       static_cast<int32_t>(good.size() / 2), SKP_SILK_DEC_PAYLOAD_ERROR},
  };
  for (const Case& c : cases) {
    SilkDecoderDecoder d(16000);
    // A good 16 kHz frame first sets the internal rate, so the checks below can tell that the
    // failed payload left it alone.
    ASSERT_EQ(d.Decode(good), 0);
    EXPECT_EQ(d.Decode(c.payload, 0, c.length), c.expect) << c.what;
    EXPECT_EQ(d.n_, 320) << c.what;
    EXPECT_EQ(d.state()->fs_kHz, 16) << c.what;  // the rate stays
    EXPECT_EQ(d.ctrl_.moreInternalDecoderFrames, 0) << c.what;
  }
}

TEST(SilkDecoder, OutputRateOutsideTheRangeIsMinus10) {
  // One step outside each end of the accepted range, 8000 to 48000 Hz.
  for (int32_t rate : {7999, 48001}) {
    SilkDecoderDecoder d(rate);
    d.n_ = 77;
    EXPECT_EQ(d.Decode(silk_test::SimplePayload(16)), SKP_SILK_DEC_INVALID_SAMPLING_FREQUENCY);
    EXPECT_EQ(d.n_, 0);
    for (int i = 0; i < 960; i++) ASSERT_EQ(d.out_[i], 12345);  // nothing written
    EXPECT_EQ(d.ctrl_.frameSize, 0);  // the record is not updated
  }
}

// The output high-pass at every internal rate: a constant input (a DC offset,
// down to a single step) settles to exactly 0, a 20 Hz corner passes the
// voice band, and the filter holds its state across calls.
TEST(SilkDecoder, OutputHighPassRemovesDcAndPassesTheVoiceBand) {
  // The order must match the rows of the coefficient tables, which are indexed by r.
  const int rates[4] = {8, 12, 16, 24};
  for (int r = 0; r < 4; r++) {
    const int fs = 1000 * rates[r];
    for (int16_t dc : {int16_t(1), int16_t(-1), int16_t(3000), int16_t(-20000)}) {
      // S is cleared once per signal and then carried through the 20 ms calls; clearing it per
      // call would restart the settling each time.
      int64_t S[2] = {0, 0};
      std::vector<int16_t> x(static_cast<size_t>(fs), dc), y(x.size());
      for (size_t off = 0; off < x.size(); off += static_cast<size_t>(fs / 50))
        SKP_Silk_biquad_alt(&x[off], SKP_Silk_Dec_HP_B_Q28[r], SKP_Silk_Dec_HP_A_Q28[r], S, &y[off], fs / 50);
      // Only the last 100 ms of the one-second signal must be zero, which leaves 900 ms to settle.
      for (size_t i = x.size() - static_cast<size_t>(fs / 10); i < x.size(); i++)
        ASSERT_EQ(y[i], 0) << fs << " Hz, DC " << dc << ", sample " << i;
    }
    for (double f : {10.0, 150.0, 1000.0}) {
      int64_t S[2] = {0, 0};
      std::vector<int16_t> x(static_cast<size_t>(fs)), y(x.size());
      for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * f * i / fs)));
      SKP_Silk_biquad_alt(x.data(), SKP_Silk_Dec_HP_B_Q28[r], SKP_Silk_Dec_HP_A_Q28[r], S, y.data(), fs);
      double ex = 0, ey = 0;
      // The first half is left out to exclude the start-up transient. The remaining half second
      // holds whole cycles of each tone, 5 at 10 Hz and 75 at 150 Hz, so the energy ratio is not
      // skewed by a partial cycle.
      for (size_t i = x.size() / 2; i < x.size(); i++) {
        ex += double(x[i]) * x[i];
        ey += double(y[i]) * y[i];
      }
      const double db = 10 * std::log10(ey / ex);
      // Of the three tones only 10 Hz lies below the corner and must be attenuated; the other two
      // may change by no more than 0.1 dB.
      if (f < 20) {
        EXPECT_LT(db, -5.0) << fs << " Hz, tone " << f;
      } else {
        EXPECT_NEAR(db, 0.0, 0.1) << fs << " Hz, tone " << f;
      }
    }
  }
}

TEST(SilkDecoder, LossesConcealAndFade) {
  SilkDecoderDecoder d(16000);
  std::mt19937 rng(3);
  // Voiced frames with strong pulses build up a periodic signal first.
  for (int i = 0; i < 8; i++) {
    std::vector<silk_test::Frame> fr{silk_test::RandomFrame(rng, 16, true, 6, 0)};
    fr[0].idx.GainsIndices[0] = 40;
    for (int k = 1; k < 4; k++) fr[0].idx.GainsIndices[k] = 4;  // steady level
    fr[0].idx.vadFlag = 1;  // speech: comfort noise learns nothing from it
    fr[0].idx.PERIndex = 0;
    for (int k = 0; k < 4; k++) fr[0].idx.LTPIndex[k] = 5;
    ASSERT_EQ(d.Decode(silk_test::BuildPayload(fr, 16)), 0);
  }
  // The last good frame is the baseline, so even the first concealed frame may not be louder than
  // the speech before it.
  double prev = SilkDecoderEnergy(d.out_, 320);
  ASSERT_GT(prev, 0);
  double first = -1;
  for (int loss = 0; loss < 10; loss++) {
    EXPECT_EQ(d.Decode({}, 1), 0);
    EXPECT_EQ(d.n_, 320);
    const double e = SilkDecoderEnergy(d.out_, 320);
    if (first < 0) first = e;
    // The slight margin allows a rise of 0.01 percent between frames, so a level that merely holds
    // still passes.
    EXPECT_LE(e, prev * 1.0001) << "loss " << loss;
    prev = e;
  }
  // Ten losses must bring the energy below a tenth of the first concealed frame's, a fall of more
  // than 10 dB.
  EXPECT_LT(prev, first * 0.1);
}

TEST(SilkDecoder, ConcealmentBeforeAnyPayload) {
  SilkDecoderDecoder d(8000);
  // With no earlier payload to set a rate or a signal, the decoder must still succeed and fill 20
  // ms, 160 samples at 8 kHz.
  EXPECT_EQ(d.Decode({}, 1), 0);
  EXPECT_EQ(d.n_, 160);
}

TEST(SilkDecoder, InBandFecOffsetFollowsTheTerminators) {
  SilkDecoderDecoder d(16000);
  // Active payload ending with code 2 (redundancy for the previous packet).
  ASSERT_EQ(d.Decode(silk_test::SimplePayload(16, 1, 1, 2, {0x12, 0x34})), 0);
  EXPECT_EQ(d.ctrl_.inBandFECOffset, 1);
  for (int i = 1; i <= 11; i++) {
    ASSERT_EQ(d.Decode(silk_test::SimplePayload(16, 1 + i, 1, 0)), 0);
    // The offset outlives its packet: it holds through ten payloads without redundancy and drops
    // to 0 at the eleventh.
    EXPECT_EQ(d.ctrl_.inBandFECOffset, i <= 10 ? 1 : 0) << "payload " << i;
  }
  ASSERT_EQ(d.Decode(silk_test::SimplePayload(16, 50, 1, 3, {0x01})), 0);
  // Terminator 3 means the copy belongs to the packet two back, so the offset becomes 2 at once.
  EXPECT_EQ(d.ctrl_.inBandFECOffset, 2);
}

TEST(SilkDecoder, RedundancySearch) {
  // The redundant copy is a complete payload in its own right, carried behind the terminator of
  // another one.
  const std::vector<uint8_t> lbrr = silk_test::SimplePayload(16, 77);
  std::vector<uint8_t> p2 = silk_test::SimplePayload(16, 5, 1, 2, lbrr);
  std::vector<uint8_t> p3 = silk_test::SimplePayload(16, 5, 1, 3, lbrr);
  std::vector<uint8_t> p0 = silk_test::SimplePayload(16, 5, 1, 0);
  struct Case {
    const std::vector<uint8_t>* payload;
    int offset;
    // A copy is found only when the offset asked for matches the terminator: 2 goes with offset 1
    // and 3 with offset 2. Offsets 0 and 3 match neither.
    bool found;
  } cases[] = {{&p2, 1, true}, {&p2, 2, false}, {&p3, 2, true}, {&p3, 1, false},
               {&p2, 0, false}, {&p2, 3, false}, {&p0, 1, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out(1024);
    // Starting at -1 shows that the search itself writes the 0 when nothing is found.
    int16_t n = -1;
    SKP_Silk_SDK_search_for_LBRR(c.payload->data(), static_cast<int32_t>(c.payload->size()), c.offset,
                                 out.data(), &n);
    if (c.found) {
      ASSERT_EQ(n, static_cast<int16_t>(lbrr.size()));
      EXPECT_TRUE(std::equal(lbrr.begin(), lbrr.end(), out.begin()));
    } else {
      EXPECT_EQ(n, 0) << "offset " << c.offset;
    }
  }
  // The copy decodes as a payload of its own.
  SilkDecoderDecoder d(16000);
  EXPECT_EQ(d.Decode(lbrr), 0);
}

TEST(SilkDecoder, TableOfContents) {
  std::mt19937 rng(4);
  std::vector<silk_test::Frame> frames;
  for (int i = 0; i < 3; i++) frames.push_back(silk_test::RandomFrame(rng, 12, i == 0, 3));
  std::vector<uint8_t> p = silk_test::BuildPayload(frames, 12, 2, {0xAA, 0xBB});
  SKP_Silk_TOC_struct toc;
  SKP_Silk_SDK_get_TOC(p.data(), static_cast<int32_t>(p.size()), &toc);
  EXPECT_EQ(toc.corrupt, 0);
  EXPECT_EQ(toc.framesInPacket, 3);
  EXPECT_EQ(toc.fs_kHz, 12);
  // The payload was built with terminator 2, which is reported here as 1, the distance in packets
  // to the frame the copy replaces.
  EXPECT_EQ(toc.inbandLBRR, 1);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(toc.vadFlags[i], frames[i].idx.vadFlag);
    EXPECT_EQ(toc.sigtypeFlags[i], frames[i].idx.sigtype);
  }
  // A payload that ends on the more-frames code, a sixth frame, garbage.
  std::vector<uint8_t> more = silk_test::BuildPayload(frames, 12, 1);
  std::vector<silk_test::Frame> six;
  for (int i = 0; i < 6; i++) six.push_back(silk_test::RandomFrame(rng, 8, i == 0, 1));
  std::vector<uint8_t> sixp = silk_test::BuildPayload(six, 8);
  const std::vector<uint8_t> bad = {0xFF, 0xFC, 0, 0};
  const std::vector<uint8_t>* cases[] = {&more, &sixp, &bad};
  for (const std::vector<uint8_t>* q : cases) {
    // toc is reused on purpose: it still holds the three frames of the good payload, so a count of
    // 0 shows that a corrupt payload clears it.
    SKP_Silk_SDK_get_TOC(q->data(), static_cast<int32_t>(q->size()), &toc);
    EXPECT_EQ(toc.corrupt, 1);
    EXPECT_EQ(toc.framesInPacket, 0);
  }
}

TEST(SilkDecoder, RandomPayloadsAlwaysGiveOneFrame) {
  // The fixed seed makes a failing payload reproducible.
  std::mt19937 rng(2024);
  // One decoder serves all 3000 payloads, so whatever state a damaged one leaves behind is carried
  // into the next call, even when frames of the former were still pending.
  SilkDecoderDecoder d(16000);
  for (int i = 0; i < 3000; i++) {
    // Lengths run from 0 to 199; a length of 0 reaches the decoder as a null pointer.
    std::vector<uint8_t> p(rng() % 200);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    // About one call in ten is flagged as lost although it comes with a payload.
    const int ret = d.Decode(p, static_cast<int>(rng() % 10 == 0));
    EXPECT_TRUE(ret == 0 || ret == SKP_SILK_DEC_PAYLOAD_ERROR || ret == SKP_SILK_DEC_PAYLOAD_TOO_LARGE) << ret;
    // The count must be one 20 ms frame whether the call succeeded, failed or concealed, so a
    // caller's playback never runs short.
    ASSERT_EQ(d.n_, 320);
    for (int k = 320; k < 960; k++) ASSERT_EQ(d.out_[k], 12345);
  }
}

}  // namespace
