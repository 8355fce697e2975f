#include "media/audio_coding/acm2/acm_generic_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_pcm16b.h"

namespace KovraRTC {
namespace acm2 {
namespace {

KovraRtcACMCodecParams Params(const char* name, int freq, int pacsize, int channels, int rate,
                              int pltype = 100) {
  KovraRtcACMCodecParams p;
  std::memset(&p, 0, sizeof(p));
  p.codec_inst.pltype = pltype;
  std::strncpy(p.codec_inst.plname, name, sizeof(p.codec_inst.plname) - 1);
  p.codec_inst.plfreq = freq;
  p.codec_inst.pacsize = pacsize;
  p.codec_inst.channels = channels;
  p.codec_inst.rate = rate;
  p.enable_dtx = false;
  p.enable_vad = false;
  p.vad_mode = VADNormal;
  return p;
}

std::unique_ptr<ACMGenericCodec> MakeCodec(KovraRtcACMCodecParams* p) {
  std::unique_ptr<ACMGenericCodec> c(ACMCodecDB::CreateCodecInstance(p->codec_inst));
  if (c && c->InitEncoder(p, true) < 0) c.reset();
  return c;
}

std::vector<int16_t> Block(int n, double amp, int seed) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; i++)
    v[i] = static_cast<int16_t>(amp * std::sin(0.3 * i + seed) * std::sin(0.011 * i + seed));
  return v;
}

struct Encoded {
  int16_t result;
  int16_t length;
  uint32_t timestamp;
  KovraRtcACMEncodingType type;
  std::vector<uint8_t> payload;
};

Encoded DoEncode(ACMGenericCodec* c) {
  Encoded e;
  std::vector<uint8_t> buf(kMaxPayloadBytes);
  e.result = c->Encode(buf.data(), &e.length, &e.timestamp, &e.type);
  e.payload.assign(buf.begin(), buf.begin() + (e.length > 0 ? e.length : 0));
  return e;
}

TEST(ACMGenericCodecTest, NothingBeforeInitialisation) {
  auto p = Params("L16", 16000, 160, 1, 256000);
  std::unique_ptr<ACMGenericCodec> c(ACMCodecDB::CreateCodecInstance(p.codec_inst));
  ASSERT_NE(nullptr, c);
  std::vector<int16_t> b = Block(160, 1000, 1);
  EXPECT_EQ(-1, c->Add10MsData(0, b.data(), 160, 1));
  EXPECT_FALSE(c->HasFrameToEncode());
  Encoded e = DoEncode(c.get());
  EXPECT_EQ(0, e.result);
  EXPECT_EQ(kNoEncoding, e.type);
}

TEST(ACMGenericCodecTest, WrongBlockLengthIsRefused) {
  auto p = Params("L16", 32000, 320, 1, 512000);
  auto c = MakeCodec(&p);
  ASSERT_NE(nullptr, c);
  std::vector<int16_t> b = Block(320, 1000, 1);
  EXPECT_EQ(-1, c->Add10MsData(0, b.data(), 160, 1));
  EXPECT_FALSE(c->HasFrameToEncode());
  EXPECT_EQ(0, c->Add10MsData(0, b.data(), 320, 1));
  EXPECT_TRUE(c->HasFrameToEncode());
}

TEST(ACMGenericCodecTest, SameTimestampReplacesThePreviousBlock) {
  auto p = Params("L16", 16000, 320, 1, 256000);
  auto c = MakeCodec(&p);
  ASSERT_NE(nullptr, c);
  std::vector<int16_t> a = Block(160, 1000, 1), b = Block(160, 2000, 2), d = Block(160, 500, 3);
  ASSERT_EQ(0, c->Add10MsData(1000, a.data(), 160, 1));
  ASSERT_EQ(0, c->Add10MsData(1000, b.data(), 160, 1));
  EXPECT_EQ(160, c->SamplesLeftToEncode()) << "write index unchanged by the replacement";
  ASSERT_EQ(0, c->Add10MsData(1160, d.data(), 160, 1));
  Encoded e = DoEncode(c.get());
  ASSERT_EQ(640, e.result);
  EXPECT_EQ(1000u, e.timestamp);
  // The payload carries b then d, big-endian.
  EXPECT_EQ(static_cast<uint8_t>(static_cast<uint16_t>(b[0]) >> 8), e.payload[0]);
  EXPECT_EQ(static_cast<uint8_t>(static_cast<uint16_t>(d[0]) >> 8), e.payload[320]);
}

TEST(ACMGenericCodecTest, TwentyMsFrameFromTwoBlocks) {
  auto p = Params("L16", 16000, 320, 1, 256000);
  auto c = MakeCodec(&p);
  ASSERT_NE(nullptr, c);
  std::vector<int16_t> a = Block(160, 1000, 1);
  ASSERT_EQ(0, c->Add10MsData(500, a.data(), 160, 1));
  Encoded e = DoEncode(c.get());
  EXPECT_EQ(0, e.result);
  EXPECT_EQ(kNoEncoding, e.type);
  ASSERT_EQ(0, c->Add10MsData(660, a.data(), 160, 1));
  e = DoEncode(c.get());
  EXPECT_EQ(640, e.result);
  EXPECT_EQ(500u, e.timestamp);
  EXPECT_EQ(kActiveNormalEncoded, e.type);
  EXPECT_FALSE(c->HasFrameToEncode());
  EXPECT_EQ(320, c->SamplesLeftToEncode());
}

TEST(ACMGenericCodecTest, FullBufferDropsTheOldestSamples) {
  // 10 ms frames, never encoded: 47 blocks of 160 fill 7520 samples.
  auto p = Params("L16", 16000, 640, 1, 256000);
  auto c = MakeCodec(&p);
  ASSERT_NE(nullptr, c);
  std::vector<int16_t> b = Block(160, 1000, 1);
  uint32_t ts = 0;
  for (int i = 0; i < 48; i++, ts += 160) ASSERT_EQ(0, c->Add10MsData(ts, b.data(), 160, 1));
  // 7680 stored; make room for 60 short of a block by encoding nothing:
  // the next block drops exactly one block's worth.
  EXPECT_EQ(-160, c->Add10MsData(ts, b.data(), 160, 1));
  EXPECT_EQ(160u, c->EarliestTimestamp()) << "the dropped block's timestamp left too";
}

// Reaches the buffer indexes that whole 10 ms blocks cannot set up.
class ProbePcm16b : public ACMPCM16B {
 public:
  ProbePcm16b() : ACMPCM16B(1) {}
  void SetWriteIndex(int16_t v) { in_audio_ix_write_ = v; }
  int16_t WriteIndex() const { return in_audio_ix_write_; }
  int16_t TimestampCount() const { return in_timestamp_ix_write_; }
};

TEST(ACMGenericCodecTest, PartialDropKeepsTimestamps) {
  // 7580 samples stored (mono, 16 kHz): appending 160 drops the 60 oldest,
  // and (60 x 100) / 16000 = 0 timestamps.
  auto p = Params("L16", 16000, 640, 1, 256000);
  ProbePcm16b c;
  ASSERT_EQ(0, c.InitEncoder(&p, true));
  std::vector<int16_t> b = Block(160, 1000, 1);
  uint32_t ts = 0;
  for (int i = 0; i < 47; i++, ts += 160) ASSERT_EQ(0, c.Add10MsData(ts, b.data(), 160, 1));
  c.SetWriteIndex(7580);
  EXPECT_EQ(-60, c.Add10MsData(ts, b.data(), 160, 1));
  EXPECT_EQ(7680, c.WriteIndex());
  EXPECT_EQ(48, c.TimestampCount());
  EXPECT_EQ(0u, c.EarliestTimestamp());
  Encoded e = DoEncode(&c);
  ASSERT_EQ(1280, e.result);
  EXPECT_EQ(640u, c.EarliestTimestamp()) << "four blocks consumed";
}

TEST(ACMGenericCodecTest, VadBlocksFollowTheFrameLength) {
  struct Case {
    const char* name;
    int freq, pacsize, rate;
    int vad_blocks;
  } cases[] = {{"G722", 16000, 960, 64000, 2},  // 60 ms: 30 + 30
               {"G722", 16000, 640, 64000, 2},  // 40 ms: 20 + 20
               {"G722", 16000, 480, 64000, 1},  // 30 ms: one block
               {"L16", 8000, 80, 128000, 1}};
  for (const Case& k : cases) {
    auto p = Params(k.name, k.freq, k.pacsize, 1, k.rate);
    p.enable_vad = true;
    auto c = MakeCodec(&p);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->VADEnabled());
    std::vector<int16_t> b = Block(k.freq / 100, 8000, 1);
    uint32_t ts = 0;
    while (!c->HasFrameToEncode()) {
      ASSERT_EQ(0, c->Add10MsData(ts, b.data(), static_cast<uint16_t>(k.freq / 100), 1));
      ts += 160;
    }
    Encoded e = DoEncode(c.get());
    EXPECT_GT(e.result, 0);
    int16_t labels[kMaxNumVadBlocks];
    c->VADLabels(labels);
    EXPECT_EQ(1, labels[0]) << k.pacsize;
    EXPECT_EQ(k.vad_blocks == 2 ? 1 : 0, labels[1]) << k.pacsize;
  }
}

TEST(ACMGenericCodecTest, SetVadForcedOffAndDtxImpliesVad) {
  struct Case {
    KovraRtcACMCodecParams p;
    bool expect_vad;
  } cases[] = {{Params("OPUS", 16000, 320, 1, 16000), false},
               {Params("AACLC", 48000, 960, 1, 96000), false},
               {Params("G722_2ch", 16000, 320, 2, 64000), false},
               {Params("L16", 16000, 160, 1, 256000), true}};
  for (Case& k : cases) {
    auto c = MakeCodec(&k.p);
    ASSERT_NE(nullptr, c) << k.p.codec_inst.plname;
    bool dtx = true, vad = false;
    ACMVADMode mode = VADAggr;
    EXPECT_EQ(0, c->SetVAD(&dtx, &vad, &mode)) << k.p.codec_inst.plname;
    EXPECT_EQ(k.expect_vad, dtx);
    EXPECT_EQ(k.expect_vad, vad) << "DTX requested without VAD turns VAD on";
    EXPECT_EQ(k.expect_vad, c->VADEnabled());
    EXPECT_EQ(k.expect_vad, c->DTXEnabled());
  }
  auto p = Params("L16", 16000, 160, 1, 256000);
  auto c = MakeCodec(&p);
  bool dtx = false, vad = true;
  ACMVADMode bad = static_cast<ACMVADMode>(4);
  EXPECT_EQ(-1, c->SetVAD(&dtx, &vad, &bad));
  EXPECT_FALSE(c->VADEnabled());
}

TEST(ACMGenericCodecTest, DtxSendsSidsAndEmptyFrames) {
  auto p = Params("L16", 16000, 320, 1, 256000);
  p.enable_dtx = true;
  auto c = MakeCodec(&p);
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(c->DTXEnabled());
  ASSERT_TRUE(c->VADEnabled());
  uint32_t ts = 0;
  auto frame = [&](bool speech) {
    for (int k = 0; k < 2; k++) {
      std::vector<int16_t> b = speech ? Block(160, 9000, static_cast<int>(ts)) : std::vector<int16_t>(160, 0);
      EXPECT_EQ(0, c->Add10MsData(ts, b.data(), 160, 1));
      ts += 160;
    }
    return DoEncode(c.get());
  };
  for (int i = 0; i < 20; i++) {
    Encoded e = frame(true);
    EXPECT_EQ(kActiveNormalEncoded, e.type);
    EXPECT_EQ(640, e.length);
  }
  // Past the detector's hangover, silence goes to the comfort-noise encoder.
  std::vector<Encoded> silent;
  for (int i = 0; i < 40; i++) silent.push_back(frame(false));
  size_t first_cn = 0;
  while (first_cn < silent.size() && silent[first_cn].type != kPassiveDTXWB) first_cn++;
  ASSERT_LT(first_cn, silent.size());
  EXPECT_EQ(9, silent[first_cn].length) << "SID of 8 parameters and the level";
  int sids = 1;
  int last_sid = static_cast<int>(first_cn);
  for (size_t i = first_cn + 1; i < silent.size(); i++) {
    if (silent[i].type == kPassiveDTXWB) {
      EXPECT_EQ(9, silent[i].length);
      EXPECT_GE(static_cast<int>(i) - last_sid, 5) << "at most one SID per 100 ms";
      last_sid = static_cast<int>(i);
      sids++;
    } else {
      EXPECT_EQ(kNoEncoding, silent[i].type);
      EXPECT_EQ(1, silent[i].length) << "a 1-byte empty frame between SIDs";
    }
  }
  EXPECT_GE(sids, 3);
  Encoded e = frame(true);
  EXPECT_EQ(kActiveNormalEncoded, e.type);
  EXPECT_EQ(640, e.length);
}

TEST(ACMGenericCodecTest, BitRateAndParams) {
  auto p = Params("G722", 16000, 320, 1, 64000);
  auto c = MakeCodec(&p);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, c->SetBitRate(64000));
  EXPECT_EQ(-1, c->SetBitRate(48000));
  KovraRtcACMCodecParams out;
  EXPECT_EQ(0, c->EncoderParams(&out));
  EXPECT_STREQ("G722", out.codec_inst.plname);
  c->DestructEncoder();
  EXPECT_EQ(-1, c->EncoderParams(&out));
  EXPECT_EQ(-1, out.codec_inst.pltype);
}

TEST(ACMGenericCodecTest, ComfortNoiseRowsCannotSend) {
  for (int freq : {8000, 16000, 32000}) {
    auto p = Params("CN", freq, freq / 50, 1, 0);
    std::unique_ptr<ACMGenericCodec> c(ACMCodecDB::CreateCodecInstance(p.codec_inst));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(-1, c->InitEncoder(&p, true));
    EXPECT_FALSE(c->EncoderInitialized());
  }
}

}  // namespace
}  // namespace acm2
}  // namespace KovraRTC
